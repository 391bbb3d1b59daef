// The commands of aimkit, one file each; commands() lists them in this order.
#pragma once

#include "console/command.h"

Command pointCommand();
Command poleCommand();
Command axisCommand();
Command trackCommand();
Command watchCommand();
Command setupCommand();
Command simulateCommand();
Command mountCommand();
Command syncCommand();
Command centerCommand();
Command captureCommand();
