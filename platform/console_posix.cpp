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
}

} // namespace platform
