#include "drift/drift_analysis.h"

#include "alignment/ground_axis.h"
#include "drift/drift_table.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <limits>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;
constexpr double ARCSEC = PI / 648000, ARCMIN = PI / 10800;
// The sky's turn, radians per minute of time.
constexpr double SIDEREAL_PER_MINUTE = 2 * PI * 1.00273790935 / 1440;

Rate fit(const std::vector<double>& t, const std::vector<double>& v) {
    Rate r;
    const std::size_t n = t.size();
    if (n < 2) return r;
    double mt = 0, mv = 0;
    for (std::size_t i = 0; i < n; ++i)
        mt += t[i], mv += v[i];
    mt /= n, mv /= n;
    double stt = 0, stv = 0;
    for (std::size_t i = 0; i < n; ++i)
        stt += (t[i] - mt) * (t[i] - mt), stv += (t[i] - mt) * (v[i] - mv);
    if (stt <= 0) return r;
    r.slope = stv / stt;
    double ss = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double e = v[i] - (mv + r.slope * (t[i] - mt));
        ss += e * e;
    }
    r.scatter = std::sqrt(ss / n);
    if (n > 2) r.error = std::sqrt(ss / (n - 2) / stt);
    return r;
}

std::string arcmin(double v) {
    return formatFixed(std::fabs(v), 1) + "'";
}

using V3 = Vec3;
using M3 = Mat3;
V3 scaled(double k, const V3& a) {
    return {k * a[0], k * a[1], k * a[2]};
}

// The rotation vector (axis times angle) of a rotation matrix.
V3 rotationVector(const M3& r) {
    const V3 v = {r[2][1] - r[1][2], r[0][2] - r[2][0], r[1][0] - r[0][1]};
    const double angle = std::acos(std::clamp((r[0][0] + r[1][1] + r[2][2] - 1) / 2, -1.0, 1.0));
    const double s = std::sin(angle);
    return s < 1e-12 ? scaled(0.5, v) : scaled(angle / (2 * s), v);
}

// Below this share of the sky's rate a mount is taken not to be tracking.
constexpr double kLeastTrackingRate = 0.5;

// One-sided 95 % points of Student's t (a two-sided 90 % interval), for the
// few degrees of freedom a short series leaves.
double studentT90(int dof) {
    static const double table[] = {6.314, 2.920, 2.353, 2.132, 2.015, 1.943, 1.895,
                                   1.860, 1.833, 1.812, 1.796, 1.782, 1.771, 1.761,
                                   1.753, 1.746, 1.740, 1.734, 1.729, 1.725};
    if (dof < 1) return std::numeric_limits<double>::infinity();
    if (dof <= 20) return table[dof - 1];
    return 1.645 + (1.725 - 1.645) * 20.0 / dof;
}

// Azimuth and altitude errors (radians) of an axis (equatorial of date) at a
// sidereal time: from the pole in use, azimuth positive to the right of it
// for someone facing it, altitude positive above it.
// The axis's error on the ground: its azimuth from the pole in use (from
// north through east), its altitude above the pole's.
void axisErrorOnGround(const V3& m, double latitude, double& az, double& alt) {
    double azimuth, altitude;
    horizonAngles(m, azimuth, altitude);
    alt = altitude - std::fabs(latitude);
    az = std::remainder(azimuth - (latitude >= 0 ? 0 : PI), 2 * PI);
}

} // namespace

DriftRates fitRates(const std::vector<DriftSample>& samples) {
    std::vector<double> t, ra, dec, rot;
    for (const auto& s : samples) {
        t.push_back(s.minutes);
        ra.push_back(s.raArcsec);
        dec.push_back(s.decArcsec);
        rot.push_back(s.rotationArcmin * 60); // per hour below
    }
    DriftRates r;
    r.pictures = static_cast<int>(samples.size());
    double first = 0, last = 0;
    if (!samples.empty()) {
        first = *std::min_element(t.begin(), t.end());
        last = *std::max_element(t.begin(), t.end());
    }
    r.spanMinutes = last - first;
    if (samples.size() < 2) {
        r.ratesKnown = r.errorsKnown = false;
        r.reason = samples.empty() ? "no picture solved" : "one picture tells no drift";
        return r;
    }
    if (last == first) {
        r.ratesKnown = r.errorsKnown = false;
        r.reason = "all pictures have the same shooting time: no rate can be told";
        return r;
    }
    r.ra = fit(t, ra);
    r.dec = fit(t, dec);
    r.rotation = fit(t, rot); // arc-minutes per hour: (arcmin * 60) per minute
    r.errorsKnown = samples.size() > 2;
    if (!r.errorsKnown) r.reason = "two pictures tell no uncertainty (three or more do)";
    return r;
}

// A mount tracking about an axis e (small, perpendicular to the pole) away
// from the pole sees the sky turn about -e at the sidereal rate w. In the
// frame x (equator on the meridian), y (east point), z (pole), with the
// error e = a x + b y (a: towards the zenith, b: towards the east, on the
// sky), a star at hour angle H and declination d drifts by
//     dDec/dt        = w (a sin H + b cos H)
//     dRA cos(d)/dt  = w sin d (a cos H - b sin H)   (plus the mount's rate errors)
// and the field's position angle (the solver's orientation, north taken at
// the field's centre, so the convergence of the meridians is in it) by
//     dPA/dt         = w (a cos H - b sin H) / cos d
// which a turn about the pole (a rate error) leaves alone. So the Dec. drift
// and the field rotation give a and b anywhere:
//     a = D sin H + R cos H,   b = D cos H - R sin H,
// with D = (dDec/dt)/w and R = (dPA/dt) cos d / w. Without a rotation rate
// (two pictures) the Dec. drift alone tells b on the meridian and a near the
// horizon (the classic drift method).
DriftAxisError axisErrorFromDrift(const DriftRates& rates, double dec, double hourAngle,
                                  double latitude) {
    DriftAxisError e;
    if (!rates.ratesKnown) {
        e.uncertaintyKnown = false;
        e.note = "the axis cannot be told: " + rates.reason;
        return e;
    }
    e.uncertaintyKnown = rates.errorsKnown && rates.pictures >= 3;
    const double w = SIDEREAL_PER_MINUTE;
    const double D = rates.dec.slope * ARCSEC / w, sD = rates.dec.error * ARCSEC / w;
    const double sinH = std::sin(hourAngle), cosH = std::cos(hourAngle);
    const double cosd = std::cos(dec);
    // In the south the mount turns about the axis aimed at the south pole:
    // towards the zenith is the same x, and azimuth grows to the west.
    const double cosLat = std::cos(latitude);
    const double altSign = latitude >= 0 ? 1 : -1;
    auto toArcmin = [](double radians) { return radians / ARCMIN; };
    if (rates.pictures >= 3) {
        const double turnPerMinute = rates.rotation.slope * ARCMIN / 60;
        const double R = turnPerMinute * cosd / w;
        const double sR = rates.rotation.error * ARCMIN / 60 * std::fabs(cosd) / w;
        const double a = D * sinH + R * cosH, b = D * cosH - R * sinH;
        const double sa = std::hypot(sD * sinH, sR * cosH), sb = std::hypot(sD * cosH, sR * sinH);
        e.altArcmin = toArcmin(altSign * a);
        e.azArcmin = toArcmin(b / cosLat);
        e.altUncertainty = toArcmin(sa);
        e.azUncertainty = toArcmin(sb / cosLat);
        e.note = "from the Dec. drift and the field rotation (the R.A. drift also carries the "
                 "mount's tracking errors)";
        return e;
    }
    // Two pictures give no rotation rate to trust: the Dec. drift alone.
    e.note = "from the Dec. drift alone (three pictures or more add the rotation)";
    if (std::fabs(sinH) < 0.34 * std::fabs(cosH)) {
        e.azArcmin = toArcmin(D / cosH / cosLat);
        e.azUncertainty = toArcmin(sD / std::fabs(cosH) / cosLat);
        e.note += "; the altitude cannot be told near the meridian";
    } else if (std::fabs(cosH) < 0.34 * std::fabs(sinH)) {
        e.altArcmin = toArcmin(altSign * D / sinH);
        e.altUncertainty = toArcmin(sD / std::fabs(sinH));
        e.note += "; the azimuth cannot be told this far from the meridian";
    } else {
        e.note += "; neither component can be told here (point near the meridian or the "
                  "horizon)";
    }
    return e;
}

namespace {
constexpr const char* kThreeNeeded = " (uncertainty: three pictures or more tell it)";
const std::string kPlusMinus = " \xC2\xB1 ";
} // namespace

std::vector<std::string> driftRateLines(const DriftRates& r) {
    auto rate = [&](const char* what, const Rate& x, const char* unit, const char* scatterUnit) {
        if (!r.ratesKnown) return std::string(what) + "cannot be told";
        if (!r.errorsKnown)
            return std::string(what) + formatFixed(x.slope, 2) + unit + kThreeNeeded;
        return std::string(what) + formatFixed(x.slope, 2) + kPlusMinus + formatFixed(x.error, 2) +
               unit + ", scatter " + formatFixed(x.scatter, 2) + scatterUnit;
    };
    Rate rotation = r.rotation;
    rotation.scatter /= 60; // arc-minutes, not per hour
    std::string count = std::to_string(r.pictures) + (r.pictures == 1 ? " picture" : " pictures");
    if (r.ratesKnown) count += " over " + formatFixed(r.spanMinutes, 1) + " min";
    if (!r.reason.empty()) count += ": " + r.reason;
    return {count, rate("R.A. (on the sky): ", r.ra, "\"/min", "\""),
            rate("Dec.: ", r.dec, "\"/min", "\""), rate("Rotation: ", rotation, "'/h", "'")};
}

std::vector<std::string> driftAxisLines(const DriftRates& r, const DriftAxisError& axis) {
    // Where a rate is known but no uncertainty, the place of the uncertainty
    // says what would tell it.
    auto uncertainty = [&](double u) {
        return axis.uncertaintyKnown ? kPlusMinus + arcmin(u)
               : r.ratesKnown        ? std::string(kThreeNeeded)
                                     : std::string();
    };
    // Not this pointing: the series shows no axis at all.
    const bool noAxis = axis.note.rfind("the axis cannot be told", 0) == 0;
    std::vector<std::string> lines;
    if (axis.azArcmin) {
        const double az = *axis.azArcmin;
        lines.push_back("Axis " + arcmin(az) + uncertainty(axis.azUncertainty) +
                        (az >= 0 ? " right" : " left") + " of the pole: move it " +
                        (az >= 0 ? "left" : "right"));
    } else {
        lines.push_back(r.ratesKnown && !noAxis ? "Axis azimuth: cannot be told at this pointing"
                                                : "Axis azimuth: cannot be told");
    }
    if (axis.altArcmin) {
        const double alt = *axis.altArcmin;
        lines.push_back("Axis " + arcmin(alt) + uncertainty(axis.altUncertainty) +
                        (alt >= 0 ? " above" : " below") +
                        " the pole: " + (alt >= 0 ? "lower" : "raise") + " it");
    } else {
        lines.push_back(r.ratesKnown && !noAxis ? "Axis altitude: cannot be told at this pointing"
                                                : "Axis altitude: cannot be told");
    }
    lines.push_back("(" + axis.note + ")");
    return lines;
}

std::vector<std::string> driftSummaryLines(const DriftRates& r,
                                           const std::optional<DriftAxisError>& axis) {
    std::vector<std::string> lines = driftRateLines(r);
    if (axis)
        for (auto& l : driftAxisLines(r, *axis))
            lines.push_back(std::move(l));
    return lines;
}

std::string driftSummaryPath(const std::string& table) {
    const std::filesystem::path p = platform::fsPath(table);
    return platform::pathText(p.parent_path() /
                              platform::fsPath(platform::pathText(p.stem()) + "-summary.txt"));
}

bool writeDriftSummary(const std::string& table, const std::vector<std::string>& lines,
                       std::string& error) {
    std::string text;
    for (const auto& l : lines)
        text += l + "\r\n";
    return platform::replaceFile(driftSummaryPath(table), text, error);
}

void DriftSeries::add(const TrackedPicture& p) {
    double ra = p.ra, dec = p.dec;
    const double utc = p.instant();
    if (!raOfDate_) J2000TOJNOW(p.ra, p.dec, utc, ra, dec);
    // In shooting-time order; pictures of one instant keep the order given.
    auto at = std::upper_bound(pointings_.begin(), pointings_.end(), utc,
                               [](double t, const Pointing& q) { return t < q.utc; });
    double raCatalogue = p.ra, decCatalogue = p.dec;
    if (raOfDate_) jnowToJ2000(p.ra, p.dec, utc, raCatalogue, decCatalogue);
    pointings_.insert(at, {ra, dec, p.rotation, utc, raCatalogue, decCatalogue});
    const Pointing& first = pointings_.front();
    samples_.clear();
    for (const auto& q : pointings_) {
        DriftSample s;
        s.minutes = (q.utc - first.utc) * 1440;
        s.raArcsec =
            static_cast<double>(wrappedDifference(q.ra, first.ra)) * std::cos(first.dec) / ARCSEC;
        s.decArcsec = (q.dec - first.dec) / ARCSEC;
        s.rotationArcmin =
            static_cast<double>(wrappedDifference(q.rotation, first.rotation)) / ARCMIN;
        samples_.push_back(s);
    }
}

// A tracking mount turns its camera about its own axis m, fixed to the
// ground, while the ground turns about the pole. With O_i the camera's
// orientation on the sky (of date) at picture i and t_i the sky's turn since
// the first picture, the turn left once the ground's is taken out,
//     E_i = Rz(-t_i) O_i O_0^T,
// is a turn about m by k t_i (k: the mount's rate against the sky's), for
// any size of error: so the rotation vectors of E_i lie along m and grow
// with t_i. A straight line through them by least squares (each component,
// with a constant for the first picture's own error) gives m and, from the
// scatter about it, m's uncertainty; the mount's periodic error turns about m
// itself and leaves its direction alone.
std::optional<DriftAxisError> DriftSeries::rigidAxisError(double latitude, double longitude) const {
    const std::size_t n = pointings_.size();
    const DriftRates r = rates();
    if (n < 3 || !r.ratesKnown) return std::nullopt;
    // Each picture's camera on the ground, through the sky it saw (standard
    // air): a tracking mount turns it about the mount's own axis there.
    const GroundPlace place{latitude, longitude, 0};
    auto onGround = [&](const Pointing& p) {
        return cameraOnGround(cameraOnSky(p.raCatalogue, p.decCatalogue, p.rotation),
                              ObservedSky(place, p.utc, Air{}));
    };
    const Pointing& first = pointings_.front();
    const M3 back = transposed(onGround(first));
    std::vector<double> t;
    std::vector<V3> v;
    for (const Pointing& p : pointings_) {
        t.push_back((p.utc - first.utc) * 2 * PI * 1.00273790935);
        v.push_back(rotationVector(onGround(p) * back));
    }
    double mt = 0;
    V3 mv{};
    for (std::size_t i = 0; i < n; ++i) {
        mt += t[i] / n;
        for (int c = 0; c < 3; ++c)
            mv[c] += v[i][c] / n;
    }
    double stt = 0;
    V3 u{};
    for (std::size_t i = 0; i < n; ++i) {
        stt += (t[i] - mt) * (t[i] - mt);
        for (int c = 0; c < 3; ++c)
            u[c] += (t[i] - mt) * (v[i][c] - mv[c]);
    }
    if (!(stt > 0)) return std::nullopt;
    u = scaled(1 / stt, u);
    // |u| is the mount's rate against the sky's. A mount that does not
    // follow the sky stands still on the ground: it shows no axis of its own.
    const double rate = std::sqrt(dot(u, u));
    if (rate < kLeastTrackingRate) {
        DriftAxisError e;
        e.uncertaintyKnown = false;
        e.note = "the axis cannot be told: the mount turned at " + formatFixed(rate * 100, 0) +
                 " % of the sky's rate (is it tracking?)";
        return e;
    }
    // The scatter about the line, 3 x 3, and the slope's covariance from it.
    M3 scatter{};
    for (std::size_t i = 0; i < n; ++i) {
        V3 e;
        for (int c = 0; c < 3; ++c)
            e[c] = v[i][c] - mv[c] - u[c] * (t[i] - mt);
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
                scatter[a][b] += e[a] * e[b] / double(n - 2) / stt;
    }
    // The end of the axis at the pole in use.
    V3 m = normalized(u);
    if (dot(m, truePole(place)) < 0) m = scaled(-1, m);
    double az, alt;
    axisErrorOnGround(m, latitude, az, alt);
    // Each component's deviation: its change along two directions square to
    // m, against m's covariance there (the slope's, over its length).
    const V3 e1 = normalized(std::fabs(m[2]) < 0.9 ? cross({0, 0, 1}, m) : cross({1, 0, 0}, m));
    const V3 e2 = cross(m, e1);
    const double len2 = dot(u, u);
    const double c11 = dot(e1, scatter * e1) / len2, c12 = dot(e1, scatter * e2) / len2,
                 c22 = dot(e2, scatter * e2) / len2;
    const double h = 1e-6;
    double az1, alt1, az2, alt2;
    axisErrorOnGround(normalized({m[0] + h * e1[0], m[1] + h * e1[1], m[2] + h * e1[2]}), latitude,
                      az1, alt1);
    axisErrorOnGround(normalized({m[0] + h * e2[0], m[1] + h * e2[1], m[2] + h * e2[2]}), latitude,
                      az2, alt2);
    auto deviation = [&](double g1, double g2) {
        return std::sqrt(std::max(0.0, g1 * g1 * c11 + 2 * g1 * g2 * c12 + g2 * g2 * c22));
    };
    const double k = studentT90(static_cast<int>(n) - 2);
    DriftAxisError e;
    e.azArcmin = az / ARCMIN;
    e.altArcmin = alt / ARCMIN;
    e.azUncertainty =
        k *
        deviation((std::remainder(az1 - az, 2 * PI)) / h, (std::remainder(az2 - az, 2 * PI)) / h) /
        ARCMIN;
    e.altUncertainty = k * deviation((alt1 - alt) / h, (alt2 - alt) / h) / ARCMIN;
    e.uncertaintyKnown = true;
    e.note = "from the field's whole turn on the ground between the pictures; "
             "\xC2\xB1 holds the truth 9 times in 10; the mount followed the sky at " +
             formatFixed(rate * 100, 2) + " %";
    return e;
}

std::optional<DriftAxisError> DriftSeries::axisError(double latitude, double longitude) const {
    if (pointings_.size() < 2) return std::nullopt;
    if (auto rigid = rigidAxisError(latitude, longitude)) return rigid;
    // The pointing at the middle of the series.
    const double middle = (pointings_.front().utc + pointings_.back().utc) / 2;
    const Pointing* at = &pointings_.front();
    for (const auto& p : pointings_)
        if (std::fabs(p.utc - middle) < std::fabs(at->utc - middle)) at = &p;
    const double hourAngle = localSiderealTimeWithOffset(at->utc, longitude, 0) * 2 * PI - at->ra;
    return axisErrorFromDrift(rates(), at->dec, hourAngle, latitude);
}
