// The event pump: the core calls processEvents() while it waits on a child,
// and the window tools install the call that handles pending window events.
#pragma once

#include <functional>

namespace platform {

void setEventPump(std::function<void()> pump);
void processEvents();

} // namespace platform
