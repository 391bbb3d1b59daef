// Numbers as text, always with "." whatever the process locale.
#pragma once

#include <stdexcept>
#include <string>

struct NumberError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A decimal number with "." as separator, blanks around it ignored.
// Throws NumberError naming the text when it is not one.
double parseNumber(const std::string& text);
// Same for a whole number (blanks around it ignored).
long long parseInteger(const std::string& text);

// printf's "%.Nf": fixed notation with N decimals.
std::string formatFixed(double value, int decimals);
