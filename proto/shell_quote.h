// Quoting of paths and values for the command texts run in the solver shell.
#pragma once

#include <string>

// Single-quotes a text for the shell so that every character is literal.
std::string shellQuote(const std::string& text);

// "`cygpath -a PATH`": the path quoted so that it reaches cygpath literally
// through the backquote substitution and the double quotes around it.
std::string cygpathExpression(const std::string& path);

// True for a plain decimal number such as 25, -0.5 or 1e3.
bool isPlainNumber(const std::string& text);

// A value pasted into a command text: as it stands when it is a plain number,
// shell-quoted otherwise, so it can never run a command.
std::string numberArgument(const std::string& text);

// The command-line form of a command text: enclosed in double quotes, each
// double quote written as backslash-quote (backslashes before a quote doubled).
std::string commandLineForm(const std::string& commandText);

// The characters of `path` that solve-field's own quoting of the paths it
// hands its helpers does not survive ($, backquotes, brackets, glob and
// redirection characters, quotes and backslashes, control characters), each
// once, in order; empty for a path it takes as it is (blanks, and ~ or #
// inside a path, are fine).
std::string shellSpecialCharacters(const std::string& path);
