// The drift analysis against a tracking mount with a known axis error
// (tests/mount_model): exact orientations, so only the mathematics is tested.
#include "drift/drift_analysis.h"
#include "drift/drift_table.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "polar/astro_calcul.h"
#include "polar/exiftool.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <random>
#include <tuple>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {
// A picture of a series drifting 2"/min in R.A. and 31.3"/min in Dec. at
// Dec. 20 (of date), `minutes` after 03:00 UTC on 15 December 2026.
TrackedPicture drifting(double minutes, const std::string& name = "p.jpg") {
    TrackedPicture p;
    p.fileName = name;
    p.dec = 20 * DEG + minutes * 31.3 / 3600 * DEG;
    p.ra = 80 * DEG + minutes * 2.0 / 3600 * DEG / std::cos(20 * DEG);
    p.rotation = 10 * DEG + minutes * 0.1 / 60 * DEG;
    p.utc = platform::encodeDateTime(2026, 12, 15, 3, 0, 0) + minutes * MINUTE;
    p.time = p.utc;
    return p;
}
bool anyNumberLike(const std::vector<std::string>& lines, const std::string& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
} // namespace

// What a series cannot tell is said in words, never given as a number: one
// picture, pictures of one instant, two pictures (no uncertainty).
TEST(DriftRates, WhatCannotBeToldIsSaid) {
    const std::string pm = "\xC2\xB1";
    const struct {
        const char* what;
        std::vector<double> minutes;
        bool ratesKnown, errorsKnown;
        const char* reason;
    } cases[] = {
        {"one picture", {0}, false, false, "one picture tells no drift"},
        {"one time stamp", {5, 5, 5, 5}, false, false, "same shooting time"},
        {"two pictures", {0, 5}, true, false, "two pictures tell no uncertainty"},
        {"three pictures", {0, 5, 10}, true, true, ""},
    };
    for (const auto& c : cases) {
        DriftSeries series(true);
        for (double m : c.minutes)
            series.add(drifting(m));
        const DriftRates r = series.rates();
        EXPECT_EQ(r.ratesKnown, c.ratesKnown) << c.what;
        EXPECT_EQ(r.errorsKnown, c.errorsKnown) << c.what;
        if (*c.reason)
            EXPECT_NE(r.reason.find(c.reason), std::string::npos) << c.what << ": " << r.reason;
        else
            EXPECT_EQ(r.reason, "") << c.what;
        const auto axis = series.axisError(45 * DEG, 6 * DEG);
        const auto lines = driftSummaryLines(r, axis);
        ASSERT_GE(lines.size(), 4u) << c.what; // the window shows four lines of rates
        std::string all;
        for (const auto& l : lines)
            all += l + "\n";
        EXPECT_EQ(anyNumberLike(lines, pm), c.errorsKnown) << c.what << "\n" << all;
        EXPECT_EQ(anyNumberLike(lines, "0.00 "), false) << c.what << "\n" << all;
        if (!c.ratesKnown) {
            EXPECT_NE(lines[1].find("cannot be told"), std::string::npos) << all;
            if (axis) {
                EXPECT_FALSE(axis->azArcmin || axis->altArcmin) << c.what;
                EXPECT_NE(axis->note.find("cannot be told"), std::string::npos) << axis->note;
            }
        } else {
            EXPECT_NEAR(r.dec.slope, 31.3, 1e-6) << c.what;
            ASSERT_TRUE(axis);
            EXPECT_EQ(axis->uncertaintyKnown, c.errorsKnown) << c.what;
        }
    }
}

// Summer time ends inside a series (Europe, 25 October 2026, 03:00 CEST is
// 02:00 CET): the pictures carry their offsets, and every duration and rate
// follows the instants, not the wall clock.
TEST(DriftSeries, ClockChangeInsideASeries) {
    ::setenv("TZ", "Europe/Berlin", 1);
    ::tzset();
    const struct {
        const char *date, *offset;
    } shots[] = {{"2026:10:25 02:58:00", "+02:00"}, {"2026:10:25 02:59:00", "+02:00"},
                 {"2026:10:25 02:00:00", "+01:00"}, {"2026:10:25 02:01:00", "+01:00"},
                 {"2026:10:25 02:02:00", "+01:00"}, {"2026:10:25 02:03:00", "+01:00"}};
    DriftSeries series(true);
    std::vector<TrackedPicture> table;
    for (std::size_t i = 0; i < std::size(shots); ++i) {
        const ShootingTime when = shootingTimeFromAnswer(
            {std::string("Date/Time Original              : ") + shots[i].date,
             std::string("Offset Time Original            : ") + shots[i].offset},
            "p.jpg");
        TrackedPicture p = drifting(static_cast<double>(i)); // one minute apart
        p.exifTime = when.text;
        p.time = when.time;
        p.utc = when.utc;
        series.add(p);
        table.push_back(p);
    }
    const DriftRates r = series.rates();
    EXPECT_NEAR(r.spanMinutes, 5.0, 1e-6);
    EXPECT_NEAR(r.dec.slope, 31.3, 0.01);
    EXPECT_NEAR(r.ra.slope, 2.0, 0.01);
    EXPECT_NE(driftSummaryLines(r, std::nullopt)[0].find("6 pictures over 5.0 min"),
              std::string::npos);
    // The table's Duration of the last picture: five minutes, not -3480 s.
    const std::string line = driftLine(table.back(), table.front());
    std::vector<std::string> f;
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos)
        f.push_back(line.substr(start, tab - start)), start = tab + 1;
    ASSERT_GE(f.size(), 6u);
    EXPECT_NEAR(std::stod(f[5]), 300.0, 1e-3) << line;
    EXPECT_EQ(f[1], "2026:10:25 02:03:00"); // the picture's own text, as the table asks
    // Without offsets the computer's zone rules place each time: outside the
    // repeated hour that is exact too.
    const ShootingTime summer =
        shootingTimeFromAnswer({"Date/Time Original : 2026:10:25 01:30:00"}, "p.jpg");
    const ShootingTime winter =
        shootingTimeFromAnswer({"Date/Time Original : 2026:10:25 03:30:00"}, "p.jpg");
    EXPECT_NEAR((winter.utc - summer.utc) * 1440, 180.0, 1e-6);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// Pictures given out of shooting order (reversed, or as a file dialog lists
// them) are analysed in time order; the table keeps the given order.
TEST(DriftSeries, AnalysedInShootingOrder) {
    std::vector<TrackedPicture> inOrder;
    for (int i = 0; i < 200; ++i)
        inOrder.push_back(drifting(i * 5.0 / 199, "p" + std::to_string(i) + ".jpg"));
    auto reversed = inOrder;
    std::reverse(reversed.begin(), reversed.end());
    auto shuffled = inOrder;
    std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(11));
    for (const auto* given : {&inOrder, &reversed, &shuffled}) {
        DriftSeries series(true);
        for (const auto& p : *given)
            series.add(p);
        const DriftRates r = series.rates();
        EXPECT_NEAR(r.spanMinutes, 5.0, 1e-6);
        EXPECT_NEAR(r.dec.slope, 31.3, 1e-6);
        EXPECT_NEAR(r.ra.slope, 2.0, 1e-6);
        EXPECT_NEAR(r.dec.scatter, 0, 1e-6);
        const auto& s = series.samples();
        ASSERT_EQ(s.size(), 200u);
        EXPECT_EQ(s.front().minutes, 0);
        for (std::size_t i = 1; i < s.size(); ++i)
            EXPECT_GT(s[i].minutes, s[i - 1].minutes) << i;
        EXPECT_NE(driftSummaryLines(r, std::nullopt)[0].find("200 pictures over 5.0 min"),
                  std::string::npos);
    }
    // The table: durations from the first picture given, so a reversed series
    // counts down.
    const std::string line = driftLine(reversed.back(), reversed.front());
    std::vector<std::string> f;
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos)
        f.push_back(line.substr(start, tab - start)), start = tab + 1;
    ASSERT_GE(f.size(), 6u);
    EXPECT_NEAR(std::stod(f[5]), -300.0, 1e-3) << line;
}

namespace {
// A tracking series of the mount model as the solver reads it: J2000
// centres and rotations, each picture's centre off by `centreArcsec` per
// coordinate and its rotation by `rotationArcsec` (1-sigma), the mount's
// periodic error of `periodicArcsec` over eight minutes, its rate `rate`
// times the sky's.
DriftSeries trackedSeries(Mount mount, double t0, int pictures, double everyMinutes,
                          std::mt19937* rng = nullptr, double centreArcsec = 0,
                          double rotationArcsec = 0, double periodicArcsec = 0, double rate = 1) {
    DriftSeries series(false);
    const double sign = trackingSign(mount.site);
    std::normal_distribution<double> unit(0, 1);
    double turned = 0;
    for (int i = 0; i < pictures; ++i) {
        const double minutes = i * everyMinutes;
        const double want = sign * (rate * SIDEREAL_DEG_PER_MINUTE * minutes +
                                    periodicArcsec / 3600 * std::sin(2 * PI * minutes / 8));
        mount.turn(want - turned);
        turned = want;
        // Pictures of the real sky: the stars at their observed places.
        const CameraView v = skyViewAt(mount, t0 + minutes * MINUTE);
        TrackedPicture p;
        p.ra = v.raDeg * DEG;
        p.dec = v.decDeg * DEG;
        p.rotation = v.rotationDeg * DEG;
        if (rng) {
            p.ra += unit(*rng) * centreArcsec / 3600 * DEG / std::cos(p.dec);
            p.dec += unit(*rng) * centreArcsec / 3600 * DEG;
            p.rotation += unit(*rng) * rotationArcsec / 3600 * DEG;
        }
        p.time = p.utc = v.dayCount;
        series.add(p);
    }
    return series;
}
} // namespace

// Large axis errors are read exactly: the mount's rigid turn, not a drift
// linearised in the error. An axis 8 degrees off in azimuth (and none in
// altitude), and the like, within 1 % of the error at several pointings.
TEST(DriftAxisError, LargeErrorsWithinOnePercent) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const double t0 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    struct Case {
        ModelSite site;
        double errAz, errAlt, hourAngleDeg, decDeg;
    } cases[] = {{{45, 6}, 480, 0, -30, 20},     {{45, 6}, 480, 0, 40, 60},
                 {{45, 6}, 0, 480, 10, 0},       {{45, 6}, -300, 300, -60, 30},
                 {{-35, 149}, 480, 0, -35, -20}, {{-35, 149}, -200, -400, 45, -50},
                 {{52, -1}, 30, -20, 0, 40},     {{52, -1}, 2, 1, -50, 10}};
    for (const auto& c : cases) {
        double az, alt;
        horizontalOf(c.hourAngleDeg * DEG, c.decDeg * DEG, c.site.latitude * DEG, az, alt);
        const Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, az, alt);
        const DriftSeries series = trackedSeries(mount, t0, 10, 3);
        const auto e = series.axisError(c.site.latitude * DEG, c.site.longitude * DEG);
        ASSERT_TRUE(e && e->azArcmin && e->altArcmin);
        const double total = std::hypot(c.errAz, c.errAlt);
        const std::string where = std::to_string(c.site.latitude) + " H " +
                                  std::to_string(c.hourAngleDeg) + " d " + std::to_string(c.decDeg);
        // 1 % of the error, and never finer than the sidereal-time and
        // precession approximations allow (a few tenths of an arc-minute).
        const double tolerance = std::max(0.01 * total, 0.3);
        EXPECT_NEAR(*e->azArcmin, c.errAz, tolerance) << where;
        EXPECT_NEAR(*e->altArcmin, c.errAlt, tolerance) << where;
        EXPECT_TRUE(e->uncertaintyKnown);
        if (&c == &cases[0]) {
            std::printf("axis 480' off in azimuth, 0' in altitude: read %.1f' and %.1f'\n",
                        *e->azArcmin, *e->altArcmin);
        }
        // Noise-free pictures: the scatter, and so the uncertainty, is tiny.
        EXPECT_LT(e->azUncertainty, 0.1) << where;
        EXPECT_LT(e->altUncertainty, 0.1) << where;
    }
}

// The uncertainty of the axis error, against series of noisy pictures
// (centres good to a few arc-seconds, rotations to some 15", a periodic
// error): the truth inside the stated interval in most cases, the interval
// not many times the actual error.
TEST(DriftAxisError, UncertaintyCoversTheTruth) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    std::mt19937 rng(29);
    const double t0 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    struct Case {
        ModelSite site;
        double errAz, errAlt, hourAngleDeg, decDeg;
    } cases[] = {{{45, 6}, 40, -25, -30, 20},  {{45, 6}, -30, 35, 40, -10},
                 {{45, 6}, 480, 0, 5, 50},     {{-35, 149}, 40, -25, -35, -20},
                 {{-35, 149}, -30, 20, 45, 0}, {{-35, 149}, 20, 35, 10, -55},
                 {{52, -1}, 5, -3, -60, 30},   {{30, 100}, -90, 60, 20, 10}};
    int inside = 0, count = 0;
    std::vector<double> ratios;
    for (const auto& c : cases)
        for (const int pictures : {4, 8, 15})
            for (int repeat = 0; repeat < 3; ++repeat) {
                double az, alt;
                horizontalOf(c.hourAngleDeg * DEG, c.decDeg * DEG, c.site.latitude * DEG, az, alt);
                const Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, az, alt);
                const DriftSeries series =
                    trackedSeries(mount, t0 + repeat * 0.1, pictures, 30.0 / pictures, &rng, 3, 15,
                                  repeat == 2 ? 20 : 0);
                const auto e = series.axisError(c.site.latitude * DEG, c.site.longitude * DEG);
                ASSERT_TRUE(e && e->azArcmin && e->altArcmin && e->uncertaintyKnown);
                for (const auto& [found, truth, stated] :
                     {std::tuple{*e->azArcmin, c.errAz, e->azUncertainty},
                      std::tuple{*e->altArcmin, c.errAlt, e->altUncertainty}}) {
                    ++count;
                    inside += std::fabs(found - truth) <= stated;
                    ratios.push_back(stated / std::max(std::fabs(found - truth), 1e-6));
                }
            }
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    const double coverage = double(inside) / count, median = ratios[ratios.size() / 2];
    std::printf("drift axis error: %d components, truth inside the stated interval in %.0f%% "
                "(90%% meant), median stated/actual %.2f\n",
                count, 100 * coverage, median);
    EXPECT_GE(count, 20);
    EXPECT_GE(coverage, 0.8);
    EXPECT_LE(coverage, 0.98);
    EXPECT_GE(median, 1.0);
    EXPECT_LE(median, 4.0);
}

// Two pictures tell rates and (at some pointings) an axis component, but no
// uncertainty: where it would stand, the summary says three pictures tell it.
TEST(DriftRates, TwoPicturesSayThreeTellTheUncertainty) {
    DriftSeries series(true);
    series.add(drifting(0));
    series.add(drifting(5));
    const DriftRates r = series.rates();
    DriftAxisError axis = axisErrorFromDrift(r, 20 * DEG, 5 * DEG, 45 * DEG);
    ASSERT_TRUE(axis.azArcmin.has_value());
    const auto lines = driftSummaryLines(r, axis);
    const std::string three = "three pictures or more tell it";
    for (std::size_t i = 1; i < 4; ++i) // the rates
        EXPECT_NE(lines[i].find(three), std::string::npos) << lines[i];
    EXPECT_NE(lines[4].find(three), std::string::npos) << lines[4]; // the azimuth
    EXPECT_EQ(lines[5].find(three), std::string::npos) << lines[5]; // no altitude: no uncertainty
    // With three pictures every uncertainty is a number.
    series.add(drifting(10));
    for (const auto& l : driftSummaryLines(series.rates(), series.axisError(45 * DEG, 6 * DEG)))
        EXPECT_EQ(l.find(three), std::string::npos) << l;
}

// The rate the mount followed the sky at is told; a mount that does not
// track (it turns with the ground alone) shows no axis, and says so.
TEST(DriftAxisError, ARateOffOrNoTracking) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    const double t0 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    double az, alt;
    horizontalOf(-30 * DEG, 20 * DEG, 45 * DEG, az, alt);
    const Mount mount = Mount::aligned({45, 6}, 40, -25, az, alt);
    const auto fast =
        trackedSeries(mount, t0, 8, 3, nullptr, 0, 0, 0, 1.003).axisError(45 * DEG, 6 * DEG);
    ASSERT_TRUE(fast && fast->azArcmin && fast->altArcmin);
    EXPECT_NEAR(*fast->azArcmin, 40, 0.3);
    EXPECT_NEAR(*fast->altArcmin, -25, 0.3);
    EXPECT_NE(fast->note.find("followed the sky at 100.30 %"), std::string::npos) << fast->note;
    for (const double rate : {0.0, 0.2}) {
        const DriftSeries still = trackedSeries(mount, t0, 8, 3, nullptr, 0, 0, 0, rate);
        const auto e = still.axisError(45 * DEG, 6 * DEG);
        ASSERT_TRUE(e);
        EXPECT_FALSE(e->azArcmin || e->altArcmin) << rate;
        EXPECT_NE(e->note.find("is it tracking?"), std::string::npos) << e->note;
        const auto lines = driftSummaryLines(still.rates(), e);
        for (const auto& l : lines)
            EXPECT_EQ(l.find("at this pointing"), std::string::npos) << l;
    }
}

// The result file has one writer: a second one, in this process or another,
// is refused before it cuts anything, and the first one's lines stay whole.
TEST(DriftFileWriters, ASecondWriterIsRefusedAndTheFirstTableStaysWhole) {
    testsupport::TempDir dir{"aimkit-writers"};
    const std::string path = (dir.path() / "table.txt").string();
    auto secondWriterError = [&] {
        try {
            TDriftFile second(path);
        } catch (const WriteError& e) {
            return std::string(e.what());
        }
        return std::string("accepted");
    };
    {
        TDriftFile first(path);
        first.writeLine(driftHeader());
        EXPECT_NE(secondWriterError().find("another program is writing it"), std::string::npos)
            << secondWriterError();
        first.writeLine("a.jpg");
        first.close();
    }
    EXPECT_EQ(testsupport::readFile(path), driftHeader() + "\r\na.jpg\r\n");

    // Another process holding the table open for writing.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        TDriftFile held(path);
        held.writeLine(driftHeader());
        char c = 1;
        (void)!::write(ready[1], &c, 1);
        (void)!::read(done[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    EXPECT_NE(secondWriterError().find("another program is writing it"), std::string::npos);
    ASSERT_EQ(::write(done[1], &c, 1), 1);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(secondWriterError(), "accepted"); // its writer has ended
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

// Without a question asked (aimkit), a name that holds anything but an
// earlier drift table is never written over: a picture, the user's notes;
// a FIFO is no table for anyone (and would block its writer).
TEST(DriftFileWriters, OnlyAnEmptyFileOrAnEarlierTableIsReplaced) {
    testsupport::TempDir dir{"aimkit-replace"};
    struct Case {
        const char* name;
        std::string content; // what the file holds beforehand
        const char* refusal; // nullptr: replaced by the new table
    };
    const std::vector<Case> cases = {
        {"empty.txt", "", nullptr},
        {"earlier.txt", driftHeader() + "\r\nold.jpg\t...\r\n", nullptr},
        {"picture.jpg", std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF", "holds something else"},
        {"notes.txt", "Filename of my notes", "holds something else"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir.path() / c.name).string();
        std::ofstream(path, std::ios::binary) << c.content;
        try {
            refuseReplacingOtherThanATable(path);
            TDriftFile table(path);
            table.writeLine(driftHeader());
            table.close();
            EXPECT_EQ(c.refusal, nullptr);
            EXPECT_EQ(testsupport::readFile(path), driftHeader() + "\r\n");
        } catch (const WriteError& e) {
            ASSERT_NE(c.refusal, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
            EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
            EXPECT_EQ(testsupport::readFile(path), c.content);
        }
    }
    const std::string fifo = (dir.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    try {
        TDriftFile table(fifo);
        ADD_FAILURE() << "a FIFO was taken as the table";
    } catch (const WriteError& e) {
        EXPECT_NE(std::string(e.what()).find("not a regular file"), std::string::npos) << e.what();
    }
}
