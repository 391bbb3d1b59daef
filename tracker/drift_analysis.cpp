#include "tracker/drift_analysis.h"

#include "polar/astro_calcul.h"
#include "proto/numbers.h"
#include "tracker/drift_table.h"

#include <algorithm>
#include <cmath>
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

std::vector<std::string> driftSummaryLines(const DriftRates& r,
                                           const std::optional<DriftAxisError>& axis) {
    const std::string pm = " \xC2\xB1 ";
    auto rate = [&](const char* what, const Rate& x, const char* unit, const char* scatterUnit) {
        if (!r.ratesKnown) return std::string(what) + "cannot be told";
        if (!r.errorsKnown) return std::string(what) + formatFixed(x.slope, 2) + unit;
        return std::string(what) + formatFixed(x.slope, 2) + pm + formatFixed(x.error, 2) + unit +
               ", scatter " + formatFixed(x.scatter, 2) + scatterUnit;
    };
    Rate rotation = r.rotation;
    rotation.scatter /= 60; // arc-minutes, not per hour
    std::string count = std::to_string(r.pictures) + (r.pictures == 1 ? " picture" : " pictures");
    if (r.ratesKnown) count += " over " + formatFixed(r.spanMinutes, 1) + " min";
    if (!r.reason.empty()) count += ": " + r.reason;
    std::vector<std::string> lines = {count, rate("R.A. (on the sky): ", r.ra, "\"/min", "\""),
                                      rate("Dec.: ", r.dec, "\"/min", "\""),
                                      rate("Rotation: ", rotation, "'/h", "'")};
    if (!axis) return lines;
    auto uncertainty = [&](double u) { return axis->uncertaintyKnown ? pm + arcmin(u) : ""; };
    if (axis->azArcmin) {
        const double az = *axis->azArcmin;
        lines.push_back("Axis " + arcmin(az) + uncertainty(axis->azUncertainty) +
                        (az >= 0 ? " right" : " left") + " of the pole: move it " +
                        (az >= 0 ? "left" : "right"));
    } else {
        lines.push_back(r.ratesKnown ? "Axis azimuth: cannot be told at this pointing"
                                     : "Axis azimuth: cannot be told");
    }
    if (axis->altArcmin) {
        const double alt = *axis->altArcmin;
        lines.push_back("Axis " + arcmin(alt) + uncertainty(axis->altUncertainty) +
                        (alt >= 0 ? " above" : " below") +
                        " the pole: " + (alt >= 0 ? "lower" : "raise") + " it");
    } else {
        lines.push_back(r.ratesKnown ? "Axis altitude: cannot be told at this pointing"
                                     : "Axis altitude: cannot be told");
    }
    lines.push_back("(" + axis->note + ")");
    return lines;
}

void DriftSeries::add(const TrackedPicture& p) {
    double ra = p.ra, dec = p.dec;
    const double utc = p.instant();
    if (!raOfDate_) J2000TOJNOW(p.ra, p.dec, utc, ra, dec);
    // In shooting-time order; pictures of one instant keep the order given.
    auto at = std::upper_bound(pointings_.begin(), pointings_.end(), utc,
                               [](double t, const Pointing& q) { return t < q.utc; });
    pointings_.insert(at, {ra, dec, p.rotation, utc});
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

std::optional<DriftAxisError> DriftSeries::axisError(double latitude, double longitude) const {
    if (pointings_.size() < 2) return std::nullopt;
    // The pointing at the middle of the series.
    const double middle = (pointings_.front().utc + pointings_.back().utc) / 2;
    const Pointing* at = &pointings_.front();
    for (const auto& p : pointings_)
        if (std::fabs(p.utc - middle) < std::fabs(at->utc - middle)) at = &p;
    const double hourAngle = localSiderealTimeWithOffset(at->utc, longitude, 0) * 2 * PI - at->ra;
    return axisErrorFromDrift(rates(), at->dec, hourAngle, latitude);
}
