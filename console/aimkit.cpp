// aimkit: the readings of the window tools from the command line, from the
// same code, with the same texts and numbers.
#include "console/command.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/memory.h"

#include <iostream>

int main(int argc, char** argv) {
    platform::useLargePages();
    platform::onConsoleInterrupt(requestInterrupt);
    // While a child runs: an interrupt ends it (its process group with it)
    // and the command, within a pump slice.
    platform::setEventPump([] {
        if (interruptRequested()) throw Interrupted{};
    });
    Output out(std::cout, std::cerr);
    return runAimkit(platform::programArguments(argc, argv), out);
}
