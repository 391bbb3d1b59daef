// The drift analysis against a tracking mount with a known axis error
// (tests/mount_model): exact orientations, so only the mathematics is tested.
#include "mount_model.h"
#include "platform/clock.h"
#include "polar/astro_calcul.h"
#include "tracker/drift_analysis.h"
#include "tracker/drift_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
constexpr double MINUTE = 1.0 / 1440;
constexpr double SIDEREAL_DEG_PER_MINUTE = 360 * 1.00273790935 / 1440;

void horizontalOf(double H, double d, double phi, double& az, double& alt) {
    horizontalOfEquatorial(H, d, phi, az, alt);
}

struct Series {
    std::vector<DriftSample> samples;
    double dec = 0, hourAngle = 0; // of date, at the middle
};

// A tracking series: the mount turns with the sky between pictures.
Series track(Mount mount, double t0, int pictures, double everyMinutes, double trackSign,
             double rate = 1) {
    Series s;
    CameraView first = viewAt(mount, t0);
    for (int i = 0; i < pictures; ++i) {
        const double t = t0 + i * everyMinutes * MINUTE;
        if (i > 0) mount.turn(trackSign * rate * SIDEREAL_DEG_PER_MINUTE * everyMinutes);
        CameraView v = viewAt(mount, t);
        DriftSample d;
        d.minutes = i * everyMinutes;
        d.raArcsec = wrappedDifference(v.raDeg * DEG, first.raDeg * DEG) *
                     std::cos(first.decDeg * DEG) / DEG * 3600;
        d.decArcsec = (v.decDeg - first.decDeg) * 3600;
        d.rotationArcmin = std::remainder(v.rotationDeg - first.rotationDeg, 360) * 60;
        s.samples.push_back(d);
        if (i == pictures / 2) {
            double raNow, decNow;
            J2000TOJNOW(v.raDeg * DEG, v.decDeg * DEG, t, raNow, decNow);
            s.dec = decNow;
            s.hourAngle = meanSiderealTime(t, mount.site.longitude) - raNow;
        }
    }
    return s;
}

double trackingSign(const ModelSite& site) {
    return trackingDegreesPerMinute(site) > 0 ? 1 : -1;
}

} // namespace

TEST(DriftRates, LeastSquaresSlopesErrorsAndScatter) {
    std::vector<DriftSample> s;
    for (int i = 0; i < 5; ++i) // 2"/min in R.A., -1"/min in Dec., 6'/h turning, noise +/-0.5"
        s.push_back({i * 2.0, i * 4.0 + (i % 2 ? 0.5 : -0.5), -i * 2.0, i * 0.2});
    DriftRates r = fitRates(s);
    EXPECT_NEAR(r.ra.slope, 2.0, 0.1);
    EXPECT_GT(r.ra.error, 0);
    EXPECT_NEAR(r.ra.scatter, 0.5, 0.1);
    EXPECT_NEAR(r.dec.slope, -1.0, 1e-12);
    EXPECT_NEAR(r.dec.scatter, 0, 1e-12);
    EXPECT_NEAR(r.rotation.slope, 6.0, 1e-9);
    EXPECT_EQ(r.pictures, 5);
    EXPECT_EQ(fitRates({s[0]}).ra.slope, 0); // one picture: no rate yet
}

// Known axis errors, read back from tracking series at several pointings,
// in both hemispheres: within 10 % or 1'.
TEST(DriftAxisError, TheModelsErrorAtSeveralPointings) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    struct Case {
        ModelSite site;
        double errAz, errAlt, hourAngleDeg, decDeg;
    };
    const std::vector<Case> cases = {{{45, 6}, 40, -25, -30, 20},  {{45, 6}, -30, 35, 40, -10},
                                     {{45, 6}, 25, 30, 5, 50},     {{-35, 149}, 40, -25, -35, -20},
                                     {{-35, 149}, -30, 20, 45, 0}, {{-35, 149}, 20, 35, 10, -55}};
    const double t0 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    for (const auto& c : cases) {
        const double sign = trackingSign(c.site);
        double az, alt;
        horizontalOf(c.hourAngleDeg * DEG, c.decDeg * DEG, c.site.latitude * DEG, az, alt);
        Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, az, alt);
        // A mount that also runs 0.3 % fast: the R.A. drift carries it, the
        // reading does not.
        for (double rate : {1.0, 1.003}) {
            Series s = track(mount, t0, 7, 5, sign, rate);
            DriftRates rates = fitRates(s.samples);
            DriftAxisError e = axisErrorFromDrift(rates, s.dec, s.hourAngle, c.site.latitude * DEG);
            ASSERT_TRUE(e.azArcmin && e.altArcmin) << e.note;
            const std::string where = std::to_string(c.site.latitude) + " H " +
                                      std::to_string(c.hourAngleDeg) + " d " +
                                      std::to_string(c.decDeg) + " rate " + std::to_string(rate);
            EXPECT_NEAR(*e.azArcmin, c.errAz, std::max(1.0, 0.1 * std::fabs(c.errAz))) << where;
            EXPECT_NEAR(*e.altArcmin, c.errAlt, std::max(1.0, 0.1 * std::fabs(c.errAlt))) << where;
        }
    }
}

// Two pictures give no rotation rate: the Dec. drift alone tells the
// azimuth on the meridian, the altitude near the horizon, neither between.
TEST(DriftAxisError, TwoPicturesOnlyWhatTheDecDriftTells) {
    DriftRates r;
    r.pictures = 2;
    r.dec.slope = 3;
    DriftAxisError onMeridian = axisErrorFromDrift(r, 20 * DEG, 5 * DEG, 45 * DEG);
    EXPECT_TRUE(onMeridian.azArcmin.has_value());
    EXPECT_FALSE(onMeridian.altArcmin.has_value());
    DriftAxisError east = axisErrorFromDrift(r, 20 * DEG, -85 * DEG, 45 * DEG);
    EXPECT_FALSE(east.azArcmin.has_value());
    EXPECT_TRUE(east.altArcmin.has_value());
    DriftAxisError between = axisErrorFromDrift(r, 20 * DEG, 45 * DEG, 45 * DEG);
    EXPECT_FALSE(between.azArcmin || between.altArcmin);
    EXPECT_NE(between.note.find("neither component can be told"), std::string::npos);
}
