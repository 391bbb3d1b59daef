// UTF-8 inside the programs, UTF-16 at every Windows call.
#pragma once

#ifdef _WIN32
#include <string>

namespace platform {

// Invalid sequences become U+FFFD rather than cutting the text.
std::wstring widen(const std::string& utf8);
std::string narrow(const std::wstring& utf16);
// The text of a Windows error code, without its line end.
std::string windowsErrorText(unsigned long code);

} // namespace platform
#endif
