/*
 * Keeps one replaceable function for processEvents to run; while none is set, the call does
 * nothing.
 */
#include "platform/events.h"

namespace platform {

namespace {
std::function<void()>& pumpSlot() {
    static std::function<void()> pump;
    return pump;
}
} // namespace

void setEventPump(std::function<void()> pump) {
    pumpSlot() = std::move(pump);
}

void processEvents() {
    if (pumpSlot()) pumpSlot()();
}

} // namespace platform
