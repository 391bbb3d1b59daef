// aimkit: the readings of the window tools from the command line, from the
// same code, with the same texts and numbers.
#include "console/command.h"
#include "platform/console.h"
#include "platform/memory.h"

#include <iostream>

int main(int argc, char** argv) {
    platform::useLargePages();
    platform::onConsoleInterrupt(requestInterrupt);
    Output out(std::cout, std::cerr);
    return runAimkit(platform::programArguments(argc, argv), out);
}
