/*
 * Builds and checks pieces of shell command text. shellQuote is the base: cygpathExpression adds a
 * second layer of escaping over it, and numberArgument falls back on it for whatever isPlainNumber
 * refuses.
 */
#include "proto/shell_quote.h"

#include "platform/process.h"

// A quote cannot be escaped inside single quotes, so each one closes the text, adds an escaped
// quote and opens it again: it's becomes 'it'\''s'.
std::string shellQuote(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string cygpathExpression(const std::string& path) {
    // Inside `...` the shell first removes a backslash before \, ` and $
    // (and before " within double quotes); escape those for that first pass.
    std::string inner;
    // For a$b the quoted form 'a$b' becomes 'a\$b'; the backquote pass removes the backslash and
    // the single quotes then keep the $ literal.
    for (char c : shellQuote(path)) {
        if (c == '\\' || c == '`' || c == '$' || c == '"') inner += '\\';
        inner += c;
    }
    return "\"`cygpath -a " + inner + "`\"";
}

bool isPlainNumber(const std::string& text) {
    // [+-]?(digits[.digits?] | .digits)([eE][+-]?digits)?, scanned once: a
    // regular-expression engine recurses per character and overflows the
    // stack on a long field.
    std::size_t i = 0, n = text.size();
    // Moves i past a run of digits and returns its length, 0 when there is none.
    auto digits = [&] {
        std::size_t start = i;
        while (i < n && text[i] >= '0' && text[i] <= '9')
            ++i;
        return i - start;
    };
    if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t whole = digits();
    std::size_t fraction = 0;
    if (i < n && text[i] == '.') {
        ++i;
        fraction = digits();
    }
    // Accepts 5. and .5 but refuses a lone point, a lone sign and an empty text.
    if (whole == 0 && fraction == 0) return false;
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (digits() == 0) return false;
    }
    // Anything left over, even a blank, makes it no number.
    return i == n;
}

std::string numberArgument(const std::string& text) {
    return isPlainNumber(text) ? text : shellQuote(text);
}

std::string commandLineForm(const std::string& commandText) {
    return platform::quoteArgument(commandText);
}

std::string shellSpecialCharacters(const std::string& path) {
#ifdef _WIN32
    static const std::string special = "$`()[]{}*?!<>|&;'\""; // \ separates folders
#else
    static const std::string special = "$`()[]{}*?!<>|&;'\"\\";
#endif
    std::string found;
    for (char c : path) {
        const bool bad = special.find(c) != std::string::npos ||
                         (static_cast<unsigned char>(c) < 0x20 && c != 0) || c == 0x7F;
        if (bad && found.find(c) == std::string::npos) found += c;
    }
    return found;
}
