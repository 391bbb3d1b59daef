// A window program's smoke run: starts it (its command line as given), waits
// until it idles in its event loop, asks it to quit as a session end does
// (WM_QUIT to its main thread: Qt's event loop then quits as from the
// window's close; asked again until it ends), and exits with the program's
// own exit status; 124 when it does not idle or end within a minute each,
// 125 when it cannot start.
//   closewindow PROGRAM [ARGS...]
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: closewindow PROGRAM [ARGS...]\n");
        return 2;
    }
    std::wstring line;
    for (int i = 1; i < argc; ++i)
        line += (i > 1 ? L" \"" : L"\"") + std::wstring(argv[i]) + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi)) {
        std::fprintf(stderr, "closewindow: cannot start (error %lu)\n", ::GetLastError());
        return 125;
    }
    ::CloseHandle(pi.hThread);
    int status = 124;
    if (::WaitForInputIdle(pi.hProcess, 60000) != 0) {
        std::fprintf(stderr, "closewindow: the program did not reach its event loop\n");
        ::TerminateProcess(pi.hProcess, 124);
    } else {
        // Asked again until it ends: the program may idle in a loop of its
        // start-up (where Qt lets WM_QUIT pass, its main loop not yet
        // running) or not have its message queue yet.
        DWORD waited = 0;
        for (; waited < 60000; waited += 200) {
            ::PostThreadMessageW(pi.dwThreadId, WM_QUIT, 0, 0);
            if (::WaitForSingleObject(pi.hProcess, 200) == WAIT_OBJECT_0) break;
        }
        if (waited < 60000) {
            DWORD code = 0;
            ::GetExitCodeProcess(pi.hProcess, &code);
            status = static_cast<int>(code);
        } else {
            std::fprintf(stderr, "closewindow: the program did not end\n");
            ::TerminateProcess(pi.hProcess, 124);
        }
    }
    ::CloseHandle(pi.hProcess);
    return status;
}
