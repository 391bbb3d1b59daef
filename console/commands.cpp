#include "console/commands.h"

// A new command: its file, and one line here.
const std::vector<Command>& commands() {
    static const std::vector<Command> all = {pointCommand(),    poleCommand(),   axisCommand(),
                                             trackCommand(),    watchCommand(),  setupCommand(),
                                             simulateCommand(), mountCommand(),  syncCommand(),
                                             centerCommand(),   captureCommand()};
    return all;
}
