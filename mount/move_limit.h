// A sync or slew that moves the mount's idea of where it points, or the mount
// itself, by more than a limit is most often a mistake: a picture of another
// night, a wrong site or clock, a typo in the target. The tools ask before
// making one (the windows) or need --force (aimkit).
#pragma once

#include <string>

inline constexpr double kMoveLimitDegrees = 10;

// The question for a move of `degrees` from where the mount says it points,
// when it is farther than `limitDegrees`; empty when it is not. `what` names
// the move: "The sync", "The slew".
std::string largeMoveWords(const std::string& what, double degrees,
                           double limitDegrees = kMoveLimitDegrees);
