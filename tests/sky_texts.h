// Reads the tools' angle texts back, for tests that compare them with a truth.
#pragma once

#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>

// "5h 34mn 24.120s" in degrees.
inline double raTextDegrees(const std::string& text) {
    int h = 0, m = 0;
    double s = 0;
    std::sscanf(text.c_str(), "%dh %dmn %lfs", &h, &m, &s);
    return (h * 3600 + m * 60 + s) / 240.0;
}
// "-5° 24' 1.000\"" in degrees.
inline double decTextDegrees(const std::string& text) {
    int d = 0, m = 0;
    double s = 0;
    bool negative = !text.empty() && text[0] == '-';
    std::sscanf(text.c_str() + (negative ? 1 : 0), "%d\xC2\xB0 %d' %lf", &d, &m, &s);
    double v = d + m / 60.0 + s / 3600.0;
    return negative ? -v : v;
}
// "-12.5'" in arc-minutes.
inline double arcminTextValue(const std::string& text) {
    return std::stod(text);
}
