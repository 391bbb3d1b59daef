#include "platform/console.h"

#include <csignal>

namespace platform {

namespace {
void (*interruptHandler)() = nullptr;
extern "C" void onSignal(int) {
    if (interruptHandler) interruptHandler();
}
} // namespace

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void onConsoleInterrupt(void (*handler)()) {
    interruptHandler = handler;
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    // The terminal or the ssh session closed: the same as Ctrl-C, so a
    // moving mount gets its abort before the program ends.
    std::signal(SIGHUP, onSignal);
}

} // namespace platform
