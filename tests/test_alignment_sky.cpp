// The alignment readings on the real sky: pictures as a real camera on a
// real mount takes them (stars at their observed places: precession-nutation,
// aberration, refraction at 10 degrees C and 1010 hPa), the mount's axis
// known on the ground, in both hemispheres and low in the sky.
#include "alignment/alignment.h"
#include "alignment/site_check.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
constexpr double ARCMIN = DEG / 60;
constexpr double MINUTE = 1.0 / 1440;

// The solution a solver gives of the mount's picture of the real sky.
PictureSolution shotOf(const Mount& mount, double utc, const Air& air = {}) {
    const CameraView v = skyViewAt(mount, utc, air);
    PictureSolution p{v.raDeg * DEG, v.decDeg * DEG, v.rotationDeg * DEG, v.dayCount};
    p.utc = v.dayCount; // the tests run in UTC
    return p;
}

Vec3 onGround(const Vec& h) {
    return {h.x, -h.y, h.z};
}

Site siteOf(const ModelSite& s) {
    return {s.latitude * DEG, s.longitude * DEG};
}

// A two-picture reading of the mount, turned by `turn` degrees between.
struct Reading {
    SecondReading second;
    AxisChain chain;
};
Reading readMount(Mount mount, const Site& site, double t1, double turn = 60) {
    Reading r;
    r.chain.first(shotOf(mount, t1));
    mount.turn(turn);
    r.second = r.chain.second(shotOf(mount, t1 + 2 * MINUTE), site);
    return r;
}

const ModelSite kSites[] = {{45, 6}, {-33, 151}, {20, -70}};

class AlignmentOnTheSky : public testsupport::UtcTest {
  protected:
    const double t1 = platform::encodeDateTime(2026, 12, 15, 22, 0, 0);
};
} // namespace

// On the true pole the reading says so; on the pole the air shows, with
// "aim at the seen pole", too: the refraction is in the pictures, and is
// counted once.
TEST_F(AlignmentOnTheSky, AMountOnThePoleReadsAligned) {
    for (const ModelSite& s : kSites) {
        for (bool seenPole : {false, true}) {
            Site site = siteOf(s);
            site.seenPole = seenPole;
            const double raised = seenPole ? poleRefraction(site) / ARCMIN : 0;
            const Mount mount = Mount::aligned(s, 0, raised, s.latitude > 0 ? 30 : 210, 30);
            const Reading r = readMount(mount, site, t1);
            const Advice a = adviceFor(r.second.corrections, site.latitude);
            EXPECT_LT(a.totalArcmin, 0.2) << s.latitude << " seen pole " << seenPole;
            EXPECT_TRUE(a.done) << a.total;
        }
    }
}

// Errors read as they are: 25' east and 18' low, near the pole or with
// pictures near Dec. +30 (an alignment anywhere in the sky).
TEST_F(AlignmentOnTheSky, AnAxisOffThePoleReadsItsError) {
    for (const ModelSite& s : kSites) {
        const double east = s.latitude > 0 ? 25 : -25; // the model counts to the right
        struct Camera {
            double az, alt;
        };
        // Near the pole, and near Dec. +30 on the meridian's side of the sky.
        const Camera near{s.latitude > 0 ? 20.0 : 200.0, std::fabs(s.latitude) + 10};
        const Camera dec30{s.latitude > 25 ? 160.0 : 20.0,
                           90 - std::fabs(s.latitude - 30) - (s.latitude > 25 ? 5 : 0)};
        for (const Camera& c : {near, dec30}) {
            const Mount mount = Mount::aligned(s, east, -18, c.az, c.alt);
            const Reading r = readMount(mount, siteOf(s), t1);
            const Advice a = adviceFor(r.second.corrections, s.latitude * DEG);
            const double tolerance = &c == &near ? 0.2 : 0.25;
            EXPECT_NEAR(a.azimuthArcmin, -25, tolerance) << s.latitude << " " << c.alt;
            EXPECT_NEAR(a.altitudeArcmin, 18, tolerance) << s.latitude << " " << c.alt;
            EXPECT_LT(angleBetween(r.chain.axisOnGround, onGround(mount.axis)) / ARCMIN, tolerance)
                << s.latitude << " " << c.alt;
        }
    }
}

// Far off the pole the moves are still exact: the azimuth in azimuth's own
// degrees, read in degrees and minutes; following them puts the axis on the
// pole.
TEST_F(AlignmentOnTheSky, LargeErrorsGetExactMoves) {
    for (const ModelSite& s : kSites) {
        const double west = s.latitude > 0 ? -180 : 180; // 3 degrees west
        Mount mount = Mount::aligned(s, west, 120, s.latitude > 0 ? 30 : 210, 35);
        const Site site = siteOf(s);
        const Reading r = readMount(mount, site, t1);
        const Advice a = adviceFor(r.second.corrections, site.latitude);
        EXPECT_NEAR(a.azimuthArcmin, 180, 0.2) << s.latitude;
        EXPECT_NEAR(a.altitudeArcmin, -120, 0.2) << s.latitude;
        EXPECT_NE(a.azimuth.find("3\xC2\xB0 00.0' east"), std::string::npos) << a.azimuth;
        EXPECT_NE(a.altitude.find("lower 2\xC2\xB0 00.0'"), std::string::npos) << a.altitude;
        // The adjusters as told: the azimuth, then the altitude.
        mount.adjustAzimuth(s.latitude > 0 ? a.azimuthArcmin : -a.azimuthArcmin);
        mount.adjustAltitude(a.altitudeArcmin);
        const Vec pole = horizontal(s.latitude > 0 ? 0 : 180, std::fabs(s.latitude));
        EXPECT_LT(angleBetweenDeg(mount.axis, pole) * 60, 0.2) << s.latitude;
    }
}

// The adjustment readings carry the axis on the ground, an hour on, and the
// target is where the camera points once the adjusters have moved.
TEST_F(AlignmentOnTheSky, AdjustmentsAndTheTargetFollowTheMount) {
    for (const ModelSite& s : kSites) {
        const Site site = siteOf(s);
        Mount mount = Mount::aligned(s, s.latitude > 0 ? 40 : -40, 30, s.latitude > 0 ? 30 : 210,
                                     std::fabs(s.latitude) + 5);
        AxisChain chain;
        chain.first(shotOf(mount, t1));
        mount.turn(70);
        const SecondReading second = chain.second(shotOf(mount, t1 + 2 * MINUTE), site);
        // The target: the camera after the moves, seen among the stars.
        Mount moved = mount;
        const Advice a = adviceFor(second.corrections, site.latitude);
        moved.adjustAzimuth(s.latitude > 0 ? a.azimuthArcmin : -a.azimuthArcmin);
        moved.adjustAltitude(a.altitudeArcmin);
        const PictureSolution aimed = shotOf(moved, t1 + 2 * MINUTE);
        EXPECT_LT(
            angularSeparation(aimed.ra, aimed.dec, second.raTargetSeen, second.decTargetSeen) /
                ARCMIN,
            0.2)
            << s.latitude;
        mount.adjustAzimuth(-10);
        mount.adjustAltitude(-12);
        const AdjustReading r = chain.adjust(shotOf(mount, t1 + 62 * MINUTE), site);
        EXPECT_LT(angleBetween(chain.axisOnGround, onGround(mount.axis)) / ARCMIN, 0.2)
            << s.latitude;
        EXPECT_NEAR(adviceFor(r.corrections, site.latitude).totalArcmin,
                    angleBetweenDeg(mount.axis,
                                    horizontal(s.latitude > 0 ? 0 : 180, std::fabs(s.latitude))) *
                        60,
                    0.2);
    }
}

// The stated radius holds the true axis about 9 times in 10, over readings
// whose solves, shooting times, air and mount are all a little off: star
// positions (centres 5", rotations 15"), times in whole seconds and a clock
// up to a minute off, the air 10 degrees and 20 hPa from the standard, and a
// mount that bends 0.1' as it turns.
TEST_F(AlignmentOnTheSky, TheStatedRadiusHoldsTheTrueAxisNineTimesInTen) {
    std::mt19937 random(7);
    std::normal_distribution<double> normal(0, 1);
    std::uniform_real_distribution<double> unit(0, 1);
    const double centre = 5.0 / 3600 * DEG, rotation = 15.0 / 3600 * DEG;
    auto solve = [&](const Mount& m, double utc, double clock, const Air& air) {
        const double shot = utc + unit(random) / 86400; // the camera writes whole seconds
        PictureSolution p = shotOf(m, shot, air);
        p.ra += normal(random) * centre / std::cos(p.dec);
        p.dec += normal(random) * centre;
        p.rotation += normal(random) * rotation;
        p.time = p.utc = utc + clock;
        p.error = {centre, rotation, 0.29 / 86400};
        return p;
    };
    int held = 0, readings = 0;
    for (int i = 0; readings < 90; ++i) {
        const ModelSite& s = kSites[i % 3];
        const Site site = siteOf(s);
        const Air air{10 + 10 * normal(random), 1010 + 20 * normal(random), 0.5};
        const double clock = 30 * normal(random) / 86400;
        const double north = s.latitude > 0 ? 1 : -1;
        Mount mount = Mount::aligned(s, 60 * normal(random), 60 * normal(random),
                                     (north > 0 ? 0 : 180) + 40 * normal(random),
                                     std::fabs(s.latitude) + 10 * normal(random));
        const Vec trueAxis = mount.axis;
        // The turn bends the mount a little: it turns about an axis just off its own.
        Mount turned = mount;
        turned.axis = rotateAbout(mount.axis, horizontal(unit(random) * 360, 0),
                                  0.1 / 60 * std::hypot(normal(random), normal(random)));
        turned.turn(40 + 40 * unit(random));
        // Pictures are taken of the sky, not of the trees at the horizon.
        if (std::asin(mount.boresight.z) < 15 * DEG || std::asin(turned.boresight.z) < 15 * DEG)
            continue;
        AxisChain chain;
        chain.first(solve(mount, t1, clock, air));
        const SecondReading r = chain.second(solve(turned, t1 + 2 * MINUTE, clock, air), site);
        const double off = angleBetween(chain.axisOnGround, onGround(trueAxis)) / ARCMIN;
        ++readings;
        if (off <= r.axisUncertaintyArcmin) ++held;
    }
    const double coverage = double(held) / readings;
    EXPECT_GE(coverage, 0.8) << held << " of " << readings;
    EXPECT_LE(coverage, 0.98) << held << " of " << readings << ": a radius far too wide";
}

// A third picture turned about the axis (the adjusters untouched) is a
// reading of its own of the same axis: taken in, the ± narrows; a mount
// that bends as it turns is said so, and the ± then holds the true axis.
TEST_F(AlignmentOnTheSky, AThirdTurnReadsTheAxisAgainAndShowsAMountThatBends) {
    for (const ModelSite& s : kSites) {
        for (double bendArcmin : {0.0, 2.0}) {
            const Site site = siteOf(s);
            Mount mount = Mount::aligned(s, s.latitude > 0 ? 20 : -20, -15,
                                         s.latitude > 0 ? 30 : 210, std::fabs(s.latitude) + 15);
            const Vec trueAxis = mount.axis;
            AxisChain chain;
            chain.first(shotOf(mount, t1));
            mount.turn(45);
            const SecondReading second = chain.second(shotOf(mount, t1 + 2 * MINUTE), site);
            // The next turn bends it: it turns about an axis a little off.
            Mount bent = mount;
            bent.axis = rotateAbout(mount.axis, horizontal(90, 0), bendArcmin / 60);
            bent.turn(-90);
            const AdjustReading third = chain.adjust(shotOf(bent, t1 + 4 * MINUTE), site);
            const double off = angleBetween(chain.axisOnGround, onGround(trueAxis)) / ARCMIN;
            const std::string which = std::to_string(s.latitude) + " bent " +
                                      std::to_string(bendArcmin) + ": " + third.warning;
            if (bendArcmin == 0) {
                EXPECT_EQ(third.warning, "") << which;
                EXPECT_LT(off, 0.2) << which;
                EXPECT_LT(third.axisUncertaintyArcmin, second.axisUncertaintyArcmin) << which;
            } else {
                EXPECT_NE(third.warning.find("the mount bends as it turns"), std::string::npos)
                    << which;
                EXPECT_LE(off, third.axisUncertaintyArcmin) << which << " off " << off;
            }
        }
    }
}

// Pictures of a southern mount (latitude -33) read with the latitude's sign
// lost: their fields, near the pole, lie below that site's horizon, the doubt
// names the sign, and the advice it would have given is reversed (why none is
// given). A longitude half a turn off shows in fields far from the pole. The
// right site raises no doubt; a Pole reading's axis at the other pole is
// named too.
TEST_F(AlignmentOnTheSky, APictureBelowTheTypedHorizonDoubtsTheSite) {
    const ModelSite south{-33, 151};
    const Site right = siteOf(south);
    struct Case {
        double cameraAz, cameraAlt; // near the pole, or high in the north
        Site typed;
        const char* cause;
    };
    const Case cases[] = {
        {200, 43, {33 * DEG, 151 * DEG}, "Is your latitude south (negative)?"},
        {0, 50, {-33 * DEG, -29 * DEG}, "Is your longitude 180\xC2\xB0 off"},
    };
    for (const Case& c : cases) {
        const Mount mount = Mount::aligned(south, -25, -18, c.cameraAz, c.cameraAlt);
        const PictureSolution first = shotOf(mount, t1);
        Mount turned = mount;
        turned.turn(60);
        const PictureSolution second = shotOf(turned, t1 + 2 * MINUTE);
        EXPECT_EQ(siteDoubt({first, second}, right), "");
        const std::string doubt = siteDoubt({first, second}, c.typed);
        EXPECT_NE(doubt.find("below the horizon"), std::string::npos) << doubt;
        EXPECT_NE(doubt.find(c.cause), std::string::npos) << doubt;
        EXPECT_NE(doubt.find("No advice"), std::string::npos) << doubt;
    }

    const Mount mount = Mount::aligned(south, -25, -18, 200, 43);
    const PictureSolution first = shotOf(mount, t1);
    Mount turned = mount;
    turned.turn(60);
    const PictureSolution second = shotOf(turned, t1 + 2 * MINUTE);
    // What the wrong sign would advise: the altitude move reversed.
    AxisChain chain;
    chain.first(first);
    const Advice wrong = adviceFor(chain.second(second, cases[0].typed).corrections, 33 * DEG);
    chain.first(first);
    const Advice good = adviceFor(chain.second(second, right).corrections, right.latitude);
    EXPECT_LT(wrong.altitudeArcmin * good.altitudeArcmin, 0);

    // The Pole reading: the axis seen in the picture lies at the south pole.
    double ra, dec;
    skyOf(right, first.utc).catalogue(onGround(mount.axis), ra, dec);
    const SeenAxis seen{ra, dec, first.utc};
    EXPECT_EQ(siteDoubt({first}, right, seen), "");
    const std::string doubt = siteDoubt({first}, cases[0].typed, seen);
    EXPECT_NE(doubt.find("Is your latitude south (negative)?"), std::string::npos) << doubt;
    // Pictures no typo explains (one near each pole: the stray reading's
    // warning tells them), and a mount far off the pole at the right site,
    // are no site doubt.
    const ModelSite north{33, 6};
    const PictureSolution nearNorth = shotOf(Mount::aligned(north, 0, 0, 20, 43), t1);
    PictureSolution nearSouth = nearNorth;
    nearSouth.dec = -80 * DEG;
    EXPECT_EQ(siteDoubt({nearNorth}, siteOf(north)), "");
    EXPECT_NE(siteDoubt({nearSouth}, siteOf(north)), "");
    EXPECT_EQ(siteDoubt({nearNorth, nearSouth}, siteOf(north)), "");
    const Mount far = Mount::aligned(south, 0, -20 * 60, 200, 43);
    skyOf(right, first.utc).catalogue(onGround(far.axis), ra, dec);
    EXPECT_EQ(siteDoubt({first}, right, SeenAxis{ra, dec, first.utc}), "");
}

// The mount's own site against the one typed: the same within a degree is
// no doubt; a sign or half a turn apart is named; another place is said.
TEST(MountSite, AMountKeepingAnotherSiteIsDoubtedWithItsLikelyTypo) {
    const Site typed{33 * DEG, 151 * DEG};
    struct Case {
        double latitude, longitude; // the mount's, degrees
        const char* question;       // nullptr: no doubt; "": said without a question
    };
    const Case cases[] = {
        {33.4, 150.6, nullptr},
        {33, -209, nullptr}, // the same longitude, written west
        {-33, 151, "Is your latitude south (negative)?"},
        {33, -151, "Is your longitude west (negative)?"},
        {33, -29, "Is your longitude 180\xC2\xB0 off"},
        {48, 2, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latitude);
        const std::string doubt = mountSiteDoubt(typed, c.latitude, c.longitude);
        EXPECT_EQ(doubt.empty(), c.question == nullptr) << doubt;
        if (!c.question) continue;
        EXPECT_EQ(doubt.rfind("The mount's site (latitude ", 0), 0u) << doubt;
        EXPECT_NE(doubt.find(c.question), std::string::npos) << doubt;
        EXPECT_EQ(doubt.find('?') != std::string::npos, *c.question != 0) << doubt;
        EXPECT_NE(doubt.find("No advice until"), std::string::npos) << doubt;
    }
}
