/*
 * Words the question put to the user when a move is larger than the limit; a move exactly at the
 * limit gives an empty string.
 */
#include "mount/move_limit.h"

#include "platform/numbers.h"

std::string largeMoveWords(const std::string& what, double degrees, double limitDegrees) {
    if (!(degrees > limitDegrees)) return {};
    return what + " moves the mount's position by " + formatFixed(degrees, 1) +
           "\xC2\xB0, more than " + formatFixed(limitDegrees, 0) +
           "\xC2\xB0: a picture of another part of the sky, or a wrong time or site?";
}
