#include "platform/console.h"
#include "platform/process.h"
#include "platform/unicode.h"

#include <windows.h>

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

std::vector<std::string> programArguments(int, char**) {
    // Split by the C runtime's own rules, which the programs' callers quote for.
    ::SetConsoleOutputCP(CP_UTF8);
    return splitCommandLine(narrow(::GetCommandLineW()));
}

void onConsoleInterrupt(void (*handler)()) {
    interruptHandler = handler;
    ::SetConsoleCtrlHandler(onControl, TRUE);
}

} // namespace platform
