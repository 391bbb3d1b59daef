#include "proto/shell_quote.h"

#include "platform/process.h"

#include <regex>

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
    for (char c : shellQuote(path)) {
        if (c == '\\' || c == '`' || c == '$' || c == '"') inner += '\\';
        inner += c;
    }
    return "\"`cygpath -a " + inner + "`\"";
}

bool isPlainNumber(const std::string& text) {
    static const std::regex number(R"([+-]?([0-9]+\.?[0-9]*|\.[0-9]+)([eE][+-]?[0-9]+)?)");
    return std::regex_match(text, number);
}

std::string numberArgument(const std::string& text) {
    return isPlainNumber(text) ? text : shellQuote(text);
}

std::string commandLineForm(const std::string& commandText) {
    return platform::quoteArgument(commandText);
}
