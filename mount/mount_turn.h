// "Turn the mount for me": between the two pictures of a polar alignment the
// mount turns about its R.A. axis by a chosen angle (the declination kept),
// and at the end it turns back to where it was. The turn is a slew to the
// position of date the turn leads to; the window pumps its events while it
// waits, so Esc or closing the window stops it (abort sent).
#pragma once

#include "mount/mount_link.h"

#include <optional>
#include <string>

class MountTurn {
  public:
    static constexpr double kDefaultAngle = 60;             // degrees: 60-90 reads best
    static constexpr double kMinAngle = 5, kMaxAngle = 120; // what a mount turns safely

    // Throws std::invalid_argument when the angle is outside kMinAngle..kMaxAngle
    // (either sign: a negative angle turns the other way).
    MountTurn(MountLink& mount, double angleDegrees,
              MountLink::Seconds slewLimit = MountLink::Seconds(180));

    // After the first picture: remembers where the mount points and turns it.
    MountStatus turn(const MountLink::StopRequest& stop = {},
                     const MountLink::Progress& progress = {});
    // At the end: back to where turn() found it (nothing when it never turned).
    std::optional<MountStatus> turnBack(const MountLink::StopRequest& stop = {},
                                        const MountLink::Progress& progress = {});
    bool turned() const { return start_.has_value(); }
    double angle() const { return angle_; }
    // What the mount does now, in words ("turning 30° in R.A.", ...).
    const std::string& said() const { return said_; }

    // The position a turn by `angleDegrees` leads to (radians, of date).
    static void turnedPosition(double ra, double dec, double angleDegrees, double& toRa,
                               double& toDec);

  private:
    MountLink& mount_;
    double angle_;
    MountLink::Seconds limit_;
    std::optional<MountStatus> start_;
    std::string said_;
};
