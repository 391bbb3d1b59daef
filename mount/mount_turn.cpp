/*
 * Turns the mount in right ascension from a remembered start and later slews it back there. The
 * first turn() stores the start, turnBack() uses and then clears it, and both leave a sentence in
 * said_ for the caller to show.
 */
#include "mount/mount_turn.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace {
constexpr double PI = std::numbers::pi;

std::string degreesText(double d) {
    const long whole = std::lround(d);
    // A whole angle prints without decimals: 60 gives "60°", 60.5 gives "60.500000°".
    return std::fabs(d - whole) < 1e-9 ? std::to_string(whole) + "\xC2\xB0"
                                       : std::to_string(d) + "\xC2\xB0";
}
} // namespace

MountTurn::MountTurn(MountLink& mount, double angleDegrees, MountLink::Seconds slewLimit)
    : mount_(mount), angle_(angleDegrees), limit_(slewLimit) {
    // Written as a negated condition so that NaN, which fails both comparisons, is refused too.
    if (!(std::fabs(angleDegrees) >= kMinAngle && std::fabs(angleDegrees) <= kMaxAngle))
        throw std::invalid_argument(
            "the turn must be from 5\xC2\xB0 to 120\xC2\xB0 either way, not " +
            degreesText(angleDegrees));
}

void MountTurn::turnedPosition(double ra, double dec, double angleDegrees, double& toRa,
                               double& toDec) {
    // Adding two full circles keeps fmod's argument positive for a negative turn: 0.5 rad turned
    // by -60° gives 12.019, then 5.736.
    toRa = std::fmod(ra + angleDegrees * PI / 180 + 4 * PI, 2 * PI);
    toDec = dec;
}

MountStatus MountTurn::turn(const MountLink::StopRequest& stop,
                            const MountLink::Progress& progress) {
    const MountStatus from = mount_.status();
    // Set once, so a repeated turn() aims at the same target instead of adding angles.
    if (!start_) start_ = from;
    double ra, dec;
    turnedPosition(start_->ra, start_->dec, angle_, ra, dec);
    said_ = "turning the mount " + degreesText(angle_) + " in R.A.";
    const MountStatus at = slewAndWait(mount_, ra, dec, limit_, stop, progress);
    said_ = "turned " + degreesText(angle_) + " in R.A.; waiting for the second picture";
    return at;
}

std::optional<MountStatus> MountTurn::turnBack(const MountLink::StopRequest& stop,
                                               const MountLink::Progress& progress) {
    if (!start_) return std::nullopt;
    said_ = "turning the mount back";
    const MountStatus at = slewAndWait(mount_, start_->ra, start_->dec, limit_, stop, progress);
    // Cleared only after the slew succeeds; if it throws, turnBack() can be tried again.
    start_.reset();
    said_ = "turned back";
    return at;
}
