// Centring a target with a camera on the mount: slew, take the next picture,
// solve it with the mount's position as the hint, sync the mount to where the
// picture really points, slew again, until the picture's centre is within the
// tolerance of the target or the tries are spent. aimkit center and skyaim's
// "Center..." both run one.
#pragma once

#include "mount/mount_link.h"
#include "readings/solver.h"

#include <functional>
#include <optional>
#include <string>

struct CenterRequest {
    double ra2000 = 0, dec2000 = 0; // the target, J2000, radians
    double tolerance = 1.0 / 60;    // degrees
    int tries = 3;
    MountLink::Seconds slewLimit = MountLink::Seconds(180);
};

// One picture of the run and what came of it.
struct CenterTry {
    int number = 0; // from 1
    std::string picture;
    bool solved = false;
    std::string message;    // why it did not solve
    double ra = 0, dec = 0; // the picture's centre, of date, radians
    double offset = 0;      // from the target, degrees
    bool centred = false;   // within the tolerance: the run ends here
    bool synced = false;    // the mount was told where it points, then slewed again
};

class Centering {
  public:
    // The next complete picture once the mount has stopped (the caller's
    // folder or dialog); throws to end the run.
    using NextPicture = std::function<std::string()>;
    using Told = std::function<void(const std::string&)>;

    Centering(MountLink& mount, Solver& solver, SolveOptions options, CenterRequest request);
    // The run; each try is handed to onTry as soon as it is known; true when
    // centred. Mount faults are thrown as MountError (abort sent where it
    // could be); the tries made until then stay in tries().
    bool run(const NextPicture& nextPicture, const std::function<void(const CenterTry&)>& onTry,
             const MountLink::StopRequest& stop = {}, const Told& told = {});
    const std::vector<CenterTry>& tries() const { return tries_; }
    // The target of date at the moment (radians).
    void targetOfDate(double& ra, double& dec) const;

  private:
    void slewToTarget(const MountLink::StopRequest& stop, const Told& told);

    MountLink& mount_;
    Solver& solver_;
    SolveOptions options_;
    CenterRequest request_;
    std::vector<CenterTry> tries_;
};

// The angle between two positions (degrees).
double offsetDegrees(double ra1, double dec1, double ra2, double dec2);
// A right ascension or declination typed by the user: degrees ("83.63"), or
// with colons hours:minutes:seconds for R.A. ("05:34:31.9") and
// degrees:minutes:seconds for Dec. ("-05:23:28"). Radians; nullopt when it is
// not one (or out of range).
std::optional<double> parseRightAscension(const std::string& text);
std::optional<double> parseDeclination(const std::string& text);
