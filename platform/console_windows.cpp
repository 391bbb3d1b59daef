#include "platform/console.h"
#include "platform/process.h"
#include "platform/unicode.h"

#include <windows.h>

#include <algorithm>

namespace platform {

namespace {
void (*interruptHandler)() = nullptr;

BOOL WINAPI onControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        if (interruptHandler) interruptHandler();
        // After a close event Windows ends the process when this returns:
        // give the main loop time to stop the solver and finish its file.
        if (event == CTRL_CLOSE_EVENT) ::Sleep(2000);
        return TRUE;
    default:
        return FALSE;
    }
}
} // namespace

std::vector<std::string> expandWildcards(const std::string& argument) {
    const auto cut = argument.find_last_of("\\/");
    const std::string folder = cut == std::string::npos ? "" : argument.substr(0, cut + 1);
    if (argument.find_first_of("*?", folder.size()) == std::string::npos ||
        folder.find_first_of("*?") != std::string::npos)
        return {argument};
    std::vector<std::string> names;
    WIN32_FIND_DATAW found{};
    HANDLE h = ::FindFirstFileW(widen(argument).c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(folder + narrow(found.cFileName));
        } while (::FindNextFileW(h, &found));
        ::FindClose(h);
    }
    if (names.empty()) return {argument};
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> programArguments(int, char**) {
    ::SetConsoleOutputCP(CP_UTF8);
    // Split by the C runtime's own rules, which the programs' callers quote for.
    std::vector<std::string> out;
    for (const auto& a : splitCommandLine(narrow(::GetCommandLineW()))) {
        if (out.empty()) {
            out.push_back(a); // the program
            continue;
        }
        for (auto& e : expandWildcards(a))
            out.push_back(std::move(e));
    }
    return out;
}

void onConsoleInterrupt(void (*handler)()) {
    interruptHandler = handler;
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

} // namespace platform
