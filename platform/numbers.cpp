/*
 * Turns text into numbers and back with std::from_chars and std::to_chars. Both parsers trim
 * surrounding blanks, then accept the text only when the conversion uses up everything left.
 */
#include "platform/numbers.h"

#include <charconv>
#include <cmath>

namespace {
std::string trimBlanks(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}
} // namespace

double parseNumber(const std::string& text) {
    std::string t = trimBlanks(text);
    const char* first = t.data();
    const char* last = first + t.size();
    if (first != last && *first == '+') ++first;
    double value = 0;
    // Parsing stops at the first unusable character: "1.5x" gives 1.5 with ptr short of last and
    // is refused below, as are "inf" and "nan".
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || ptr != last || !std::isfinite(value))
        throw NumberError("\"" + text + "\" is not a valid floating point value");
    return value;
}

long long parseInteger(const std::string& text) {
    std::string t = trimBlanks(text);
    const char* first = t.data();
    const char* last = first + t.size();
    if (first != last && *first == '+') ++first;
    long long value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (first == last || ec != std::errc() || ptr != last)
        throw NumberError("\"" + text + "\" is not a valid integer value");
    return value;
}

std::string formatFixed(double value, int decimals) {
    // The largest double has 309 digits before the point, so with sign and point up to 201
    // decimals fit.
    char buf[512];
    auto [ptr, ec] =
        std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) return "nan";
    return std::string(buf, ptr);
}
