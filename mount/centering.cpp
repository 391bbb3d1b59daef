/*
 * Brings a target to the centre of the camera's picture by repeated slew, picture, solve and sync,
 * and reads the coordinates a user types. The target is kept in J2000, but the mount is commanded
 * and compared in coordinates of date, so run() converts at each step with the time of that
 * moment. Each try that ends is stored and handed to onTry; faults of the mount leave run() as
 * exceptions.
 */
#include "mount/centering.h"

#include "alignment/alignment.h"
#include "platform/clock.h"
#include "polar/astro_calcul.h"

#include <cmath>
#include <numbers>
#include <sstream>

namespace {

constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;

std::string arcminutes(double degrees) {
    std::ostringstream o;
    o.precision(degrees * 60 < 10 ? 2 : 1);
    o << std::fixed << degrees * 60 << "'";
    return o.str();
}

// "12.5", "12:30", "12:30:00", "-0:30:00": the value in units of its first field.
std::optional<double> sexagesimal(const std::string& text) {
    if (text.empty()) return std::nullopt;
    std::string t = text;
    bool negative = false;
    // The sign is taken off first and put back at the end: in "-0:30:00" the first field is zero
    // and would lose it, giving +0.5 instead of -0.5.
    if (t[0] == '-' || t[0] == '+') negative = t[0] == '-', t = t.substr(1);
    double value = 0, unit = 1;
    std::istringstream in(t);
    in.imbue(std::locale::classic());
    for (int field = 0; field < 3 && in.good(); ++field) {
        double v;
        // Later fields must be below 60, while the first has no limit here: the callers check the
        // range in degrees.
        if (!(in >> v) || v < 0 || (field > 0 && v >= 60)) return std::nullopt;
        value += v * unit;
        unit /= 60;
        if (in.peek() == ':')
            in.get();
        else
            break;
    }
    std::string rest;
    if (in >> rest) return std::nullopt;
    return negative ? -value : value;
}

} // namespace

double offsetDegrees(double ra1, double dec1, double ra2, double dec2) {
    return angularSeparation(ra1, dec1, ra2, dec2) / DEG;
}

std::optional<double> parseRightAscension(const std::string& text) {
    auto v = sexagesimal(text);
    if (!v) return std::nullopt;
    // A colon means hours: "05:34:31.9" is 5.57553 h, times 15 is 83.633 degrees. Without one,
    // "83.633" is already degrees. "24:00:00" gives 360 and is refused.
    const double degrees = text.find(':') != std::string::npos ? *v * 15 : *v;
    if (degrees < 0 || degrees >= 360) return std::nullopt;
    return degrees * DEG;
}

std::optional<double> parseDeclination(const std::string& text) {
    auto v = sexagesimal(text);
    if (!v || std::fabs(*v) > 90) return std::nullopt;
    return *v * DEG;
}

Centering::Centering(MountLink& mount, Solver& solver, SolveOptions options, CenterRequest request)
    : mount_(mount), solver_(solver), options_(std::move(options)), request_(request) {}

void Centering::targetOfDate(double& ra, double& dec) const {
    mountPositionOfDate(request_.ra2000, request_.dec2000, platform::nowLocal(), ra, dec);
}

void Centering::slewToTarget(const MountLink::StopRequest& stop, const Told& told) {
    double ra, dec;
    // Worked out anew for each slew, since the position of date depends on the time.
    targetOfDate(ra, dec);
    if (told) told("slewing to R.A. " + RATOSTR(ra) + " Dec. " + DECTOSTR(dec) + " (of date)");
    slewAndWait(mount_, ra, dec, request_.slewLimit, stop);
    if (told) told("the mount has stopped at the target; waiting for the next picture");
}

bool Centering::run(const NextPicture& nextPicture,
                    const std::function<void(const CenterTry&)>& onTry,
                    const MountLink::StopRequest& stop, const Told& told) {
    tries_.clear();
    slewToTarget(stop, told);
    // Stays 0 until a picture has solved; from then on its scale is the hint for the next ones,
    // also after a try that fails.
    double lastScale = 0;
    for (int n = 1; n <= request_.tries; ++n) {
        CenterTry t;
        t.number = n;
        t.picture = nextPicture();
        // Where the mount says it points is the hint: the picture is near it.
        const MountStatus where = mount_.status();
        SolveHint hint;
        hint.position = true;
        // The solver's hint is in J2000, the mount's report of date.
        j2000OfMountPosition(where.ra, where.dec, platform::nowLocal(), hint.ra, hint.dec);
        hint.radiusDegrees = 10;
        hint.scale = lastScale;
        SolveOptions options = options_;
        options.hint = hint;
        SolvedPicture solved;
        const SolveOutcome outcome = solver_.solve(t.picture, options, false, nullptr, solved);
        if (outcome.status == SolveStatus::Cancelled) throw MountStopped("stopped while solving");
        t.solved = outcome.solved();
        if (!t.solved) {
            t.message = outcome.message + (outcome.cause.empty() ? "" : ": " + outcome.cause);
            tries_.push_back(t);
            if (onTry) onTry(t);
            continue; // the mount stays where it is: the next picture is the next try
        }
        lastScale = solved.field.scale;
        mountPositionOfDate(solved.field.ra, solved.field.dec, platform::nowLocal(), t.ra, t.dec);
        double ra, dec;
        targetOfDate(ra, dec);
        t.offset = offsetDegrees(t.ra, t.dec, ra, dec);
        t.centred = t.offset <= request_.tolerance;
        // The last try is not followed by a sync and a slew, as no picture would be left to check
        // them. With 3 tries there are at most 3 slews and 2 syncs.
        if (t.centred || n == request_.tries) {
            tries_.push_back(t);
            if (onTry) onTry(t);
            if (t.centred) return true;
            break;
        }
        if (told)
            told("the picture is " + arcminutes(t.offset) +
                 " from the target: syncing the mount to it and slewing again");
        // The sync must come before the slew: the mount first learns where it really points, so
        // the same target now leads it elsewhere. The try is stored before the slew, so it is kept
        // when the slew throws.
        mount_.sync(t.ra, t.dec);
        t.synced = true;
        tries_.push_back(t);
        if (onTry) onTry(t);
        slewToTarget(stop, told);
    }
    return false;
}
