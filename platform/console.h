// What a console program needs of its platform: its arguments as UTF-8,
// UTF-8 on the console, and a word when the user interrupts it.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The program's arguments in UTF-8 (on Windows read from the UTF-16
// command line, so names in any script arrive whole).
std::vector<std::string> programArguments(int argc, char** argv);

#ifdef _WIN32
// cmd.exe leaves wildcards to the program: an argument with * or ? in its
// last part (no Windows file name holds them) becomes the files it matches,
// sorted by name; one that matches nothing stays as typed.
std::vector<std::string> expandWildcards(const std::string& argument);
#endif

// Ctrl-C, Ctrl-Break and closing the console (SIGINT, SIGTERM and SIGHUP on
// POSIX) call `handler`, which may only set a flag: on POSIX it runs in a
// signal handler, on Windows on a thread of its own.
void onConsoleInterrupt(void (*handler)());

} // namespace platform
