// aimkit: the readings of the window tools from the command line, from the
// same code, with the same texts and numbers.
#include "console/command.h"
#include "platform/console.h"
#include "platform/memory.h"
#include "solve/solver_engine.h"

#include <iostream>

int main(int argc, char** argv) {
    platform::useLargePages();
    platform::onConsoleInterrupt(requestInterrupt);
    Output out(std::cout, std::cerr);
    const int status = runAimkit(platform::programArguments(argc, argv), out);
    // The solver's index files may still be opening on their thread (a
    // picture refused at staging ends the command at once): that ends before
    // any exit handler runs.
    finishSolverEngine();
    return status;
}
