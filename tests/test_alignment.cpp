// The alignment readings against a simulated mount (tests/mount_model): the
// orientations a perfect solver would report, so only the mathematics is tested.
#include "alignment/alignment.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"
#include "polar/rotation3d.h"
#include "readings/alignment_session.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace fs = std::filesystem;

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
constexpr double MINUTE = 1.0 / 1440;

struct Orientation {
    double ra, dec, rot, time;
};
Orientation solved(const CameraView& v) {
    return {v.raDeg * DEG, v.decDeg * DEG, v.rotationDeg * DEG, v.dayCount};
}
// The solution of a picture of the real sky (the tests run in UTC: local
// time is UTC).
PictureSolution picture(const Orientation& o) {
    PictureSolution p{o.ra, o.dec, o.rot, o.time};
    p.utc = o.time;
    return p;
}
// Arc-minutes between a reading (radians, of date) and a model axis of date,
// either end of it (the reading gives the northern end).
double offArcmin(double ra, double dec, const Vec& truth) {
    Vec v = raDecToVec(ra / DEG, dec / DEG);
    return std::min(angleBetweenDeg(v, truth),
                    angleBetweenDeg(v, Vec{-truth.x, -truth.y, -truth.z})) *
           60;
}

// The same for a chain's reading, which gives the end at the pole in use:
// that end only.
double offSameEndArcmin(double ra, double dec, const Vec& truth) {
    return angleBetweenDeg(raDecToVec(ra / DEG, dec / DEG), truth) * 60;
}

struct DualResult {
    double raAxe, decAxe, raAxeNow, decAxeNow;
    Corrections corrections;
    double raCurrent, decCurrent, rotCurrent;
};

// The two-picture reading in the window's order.
DualResult dualReading(const Orientation& first, const Orientation& second, const ModelSite& site) {
    DualResult r{};
    double ra2 = earthRotationShift(second.ra, second.time, first.time);
    rotationAxis(first.ra, first.dec, first.rot, ra2, second.dec, second.rot, r.raAxe, r.decAxe);
    J2000TOJNOW(r.raAxe, r.decAxe, first.time, r.raAxeNow, r.decAxeNow);
    r.corrections = axisCorrections(r.raAxeNow, r.decAxeNow, site.latitude * DEG,
                                    site.longitude * DEG, first.time);
    r.raCurrent = ra2;
    r.decCurrent = second.dec;
    r.rotCurrent = second.rot;
    return r;
}

// Mounts of both hemispheres, each off the pole in its own way, turned
// between two pictures (degrees, arc-minutes).
struct TwoPictureCase {
    ModelSite site;
    double errAz, errAlt, camAz, camAlt, turn;
};
const std::vector<TwoPictureCase> kTwoPictureCases = {{{45, 6}, 30, -20, 120, 40, 75},
                                                      {{45, 6}, -45, 35, 200, 50, -80},
                                                      {{-35, 149}, 30, -20, 60, 45, 70},
                                                      {{-35, 149}, -25, 40, 300, 35, -65}};

class Alignment : public testsupport::UtcTest {
  protected:
    const double t1 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
};
} // namespace

TEST(MountModel, AdjustersMoveTheAxisAsTheyShould) {
    Mount m = Mount::aligned({45, 6}, 0, 0, 120, 40);
    Vec pole = m.axis;
    m.adjustAltitude(10);
    EXPECT_NEAR(std::asin(m.axis.z) / DEG - std::asin(pole.z) / DEG, 10.0 / 60, 1e-9);
    m.adjustAzimuth(10);
    EXPECT_NEAR(std::atan2(m.axis.y, m.axis.x) / DEG, 10.0 / 60, 1e-9);
    // The model's own pole is where the tools' precession puts the pole of date.
    Mount aligned = Mount::aligned({45, 6}, 0, 0, 120, 40);
    double t = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    Vec axisOfDate = equatorialOfDate(aligned.axis, aligned.site, t);
    EXPECT_LT(angleBetweenDeg(axisOfDate, Vec{0, 0, 1}) * 3600, 0.5);
}

TEST_F(Alignment, TwoPicturesGiveTheAxisAndCorrectionsInBothHemispheres) {
    for (const auto& c : kTwoPictureCases) {
        Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, c.camAz, c.camAlt);
        Orientation first = solved(viewAt(mount, t1));
        mount.turn(c.turn);
        Orientation second = solved(viewAt(mount, t1 + 2 * MINUTE));
        DualResult r = dualReading(first, second, c.site);
        Vec truth = equatorialOfDate(mount.axis, c.site, first.time);
        EXPECT_LT(offArcmin(r.raAxeNow, r.decAxeNow, truth), 1.0)
            << c.site.latitude << " " << c.errAz;
        // About minus the error in azimuth and altitude, in arc-minutes.
        double az = r.corrections.az / DEG * 60;
        std::string eleText = elevationText(r.corrections.slope, c.site.latitude * DEG);
        double ele = parseNumber(eleText.substr(0, eleText.size() - 1));
        EXPECT_NEAR(az, -c.errAz, 1.0) << c.site.latitude << " " << c.errAz;
        EXPECT_NEAR(ele, -c.errAlt, 1.0) << c.site.latitude << " " << c.errAz;
    }
}

TEST_F(Alignment, AdjustmentChainReadsTheNewAxis) {
    const ModelSite site{45, 6};
    Mount mount = Mount::aligned(site, 36, 27, 120, 40); // 45' off the pole
    Orientation first = solved(viewAt(mount, t1));
    mount.turn(75);
    Orientation second = solved(viewAt(mount, t1 + 2 * MINUTE));
    DualResult r = dualReading(first, second, site);
    double raCurrent = r.raCurrent, decCurrent = r.decCurrent, rotCurrent = r.rotCurrent;
    double raAxe = r.raAxe, decAxe = r.decAxe;

    // Adjustments, each read from a picture taken some minutes later.
    struct Step {
        double alt, az, minutes;
    };
    const std::vector<Step> adjustments = {{-24, -32, 10}, {-2.5, -3, 10}, {-0.3, -0.8, 60}};
    double when = second.time;
    for (const auto& [alt, az, minutes] : adjustments) {
        mount.adjustAltitude(alt);
        mount.adjustAzimuth(az);
        when += minutes * MINUTE;
        Orientation adjusted = solved(viewAt(mount, when));
        double raNew, decNew, raNow, decNow;
        carryAxis(raCurrent, decCurrent, rotCurrent, adjusted.ra, adjusted.dec, adjusted.rot, raAxe,
                  decAxe, raNew, decNew);
        J2000TOJNOW(raNew, decNew, adjusted.time, raNow, decNow);
        Vec truth = equatorialOfDate(mount.axis, site, adjusted.time);
        EXPECT_LT(offArcmin(raNow, decNow, truth), 0.5);
        // The corrections are minus the axis's remaining error, also an hour on: the
        // carried axis is in the sky of the new picture's time.
        Corrections c = axisCorrections(raNow, decNow, site.latitude * DEG, site.longitude * DEG,
                                        adjusted.time);
        double errorAz = std::atan2(mount.axis.y, mount.axis.x) / DEG * 60;
        double errorAlt = (std::asin(mount.axis.z) / DEG - site.latitude) * 60;
        EXPECT_NEAR(c.az / DEG * 60, -errorAz, 0.3);
        EXPECT_NEAR(c.slope / DEG * 60, -errorAlt, 0.3);

        // The carry as first designed turns the axis the wrong way about the pole.
        T3DRotMatrix current, next;
        current.SETROTATION(raCurrent, decCurrent, rotCurrent);
        next.SETROTATION(adjusted.ra, adjusted.dec, adjusted.rot);
        double raOld, decOld, raOldNow, decOldNow;
        current.MOVEAXE(next, raAxe, decAxe, raOld, decOld);
        J2000TOJNOW(raOld, decOld, adjusted.time, raOldNow, decOldNow);
        if (&az == &adjustments.front().az) {
            EXPECT_GT(offArcmin(raOldNow, decOldNow, truth), 1.0);
        }

        raCurrent = adjusted.ra, decCurrent = adjusted.dec, rotCurrent = adjusted.rot;
        raAxe = raNew, decAxe = decNew;
    }
}

TEST_F(Alignment, SameOrientationTwiceAndTheSameStoredOrientation) {
    // The same picture twice: the zero difference matrix gives R.A. pi, Dec. 0.
    double ra, dec;
    rotationAxis(1.0, 0.3, 2.0, 1.0, 0.3, 2.0, ra, dec);
    EXPECT_NEAR(ra, PI, 1e-12);
    EXPECT_NEAR(dec, 0, 1e-12);
    // A new solution equal to the stored one gives back the stored axis.
    carryAxis(1.0, 0.3, 2.0, 1.0, 0.3, 2.0, 0.4, 1.5, ra, dec);
    EXPECT_NEAR(ra, 0.4, 1e-9);
    EXPECT_NEAR(dec, 1.5, 1e-9);
}

TEST(AlignmentTexts, FieldsShiftsAndSigns) {
    EXPECT_NEAR(degreesField("45.5"), 45.5 * DEG, 1e-15);
    EXPECT_THROW(degreesField("45,5"), NumberError);
    EXPECT_THROW(degreesField(""), NumberError);
    EXPECT_EQ(arcminText(-1.5 / 60 * DEG), "-1.5'");
    EXPECT_EQ(elevationText(2 / 60.0 * DEG, 45 * DEG), "2.0'");
    EXPECT_EQ(elevationText(2 / 60.0 * DEG, 0), "-2.0'");
    EXPECT_EQ(elevationText(2 / 60.0 * DEG, -30 * DEG), "-2.0'");
    double x, y;
    axisPixel(6000, 4000, 0, 0, x, y);
    EXPECT_EQ(x, 3000.5);
    EXPECT_EQ(y, 2000.5);
    axisPixel(6000, 4000, -12.5, 7, x, y);
    EXPECT_EQ(x, 2988.0);
    EXPECT_EQ(y, 2007.5);
    EXPECT_NEAR(earthRotationShift(1.0, 10 + 1.0 / 24, 10), 1.0 - PI / 12, 1e-12);
    EXPECT_NEAR(earthRotationShift(1.0, 10 - 1.0 / 24, 10), 1.0 + PI / 12, 1e-12);
}

// After "2nd...": Current is where the camera points at the second picture's
// time, and Target where it points once the adjusters have put the axis on
// the pole (both of date), in both hemispheres and with time between the
// pictures.
TEST_F(Alignment, CurrentAndTargetAreWhereTheCameraPoints) {
    struct Case {
        ModelSite site;
        double errAz, errAlt, camAz, camAlt, turn, minutes;
    };
    const std::vector<Case> cases = {{{45, 6}, 30, -20, 120, 40, 75, 2},
                                     {{45, 6}, -36, 27, 200, 50, -80, 10},
                                     {{-35, 149}, 30, -20, 60, 45, 70, 2},
                                     {{-35, 149}, -25, 40, 300, 35, -65, 10}};
    for (const auto& c : cases) {
        Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, c.camAz, c.camAlt);
        const Orientation o1 = solved(skyViewAt(mount, t1));
        mount.turn(c.turn);
        const double t2 = t1 + c.minutes * MINUTE;
        const Orientation o2 = solved(skyViewAt(mount, t2));
        AxisChain chain;
        chain.first(picture(o1));
        const Site site{c.site.latitude * DEG, c.site.longitude * DEG};
        SecondReading r = chain.second(picture(o2), site);

        Vec camera = seenOfDate(mount.boresight, c.site, t2);
        Vec current = raDecToVec(r.target.raCurrentNow / DEG, r.target.decCurrentNow / DEG);
        EXPECT_LT(angleBetweenDeg(current, camera) * 60, 0.5)
            << c.site.latitude << " " << c.minutes;

        mount.adjustAzimuth(-c.errAz);
        mount.adjustAltitude(-c.errAlt);
        Vec aimed = seenOfDate(mount.boresight, c.site, t2);
        Vec target = raDecToVec(r.target.raTarget / DEG, r.target.decTarget / DEG);
        EXPECT_LT(angleBetweenDeg(target, aimed) * 60, 1.0) << c.site.latitude << " " << c.minutes;
    }
}

// Two pictures that barely differ cannot locate the axis: refused, and the
// chain keeps its first picture.
TEST_F(Alignment, TooSmallATurnIsRefused) {
    Mount mount = Mount::aligned({45, 6}, 30, -20, 120, 40);
    const Orientation o1 = solved(skyViewAt(mount, t1));
    AxisChain chain;
    chain.first(picture(o1));
    const Site site{45 * DEG, 6 * DEG};
    for (double turn : {0.0, 4.0}) {
        Mount turned = mount;
        turned.turn(turn);
        const Orientation o2 = solved(skyViewAt(turned, t1 + MINUTE));
        EXPECT_THROW(chain.second(picture(o2), site), AxisNotDefined) << turn;
        EXPECT_TRUE(chain.hasFirst());
        EXPECT_FALSE(chain.hasAxis());
    }
    mount.turn(6);
    const Orientation o2 = solved(skyViewAt(mount, t1 + MINUTE));
    EXPECT_NO_THROW(chain.second(picture(o2), site));
    EXPECT_TRUE(chain.hasAxis());
}

// The shooting time is local time: its sidereal time uses the offset in
// force on the picture's date, summer or winter, whatever the date today.
TEST(SiderealTime, OffsetOfThePicturesOwnDate) {
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    struct Case {
        int month;
        int offsetHours; // CEST in July, CET in January
    };
    for (const Case c : {Case{7, 2}, Case{1, 1}}) {
        const double local = platform::encodeDateTime(2026, c.month, 15, 22, 30, 0);
        const double utc = local - c.offsetHours / 24.0;
        double lst = LOCALSIDEREALTIME(local, 6 * DEG) * 2 * PI;
        double truth = meanSiderealTime(utc, 6);
        EXPECT_LT(std::fabs(std::remainder(lst - truth, 2 * PI)) / DEG * 240, 2.0)
            << "seconds of time off, month " << c.month;
        EXPECT_EQ(platform::utcToLocal(utc), local);
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// The plain words, applied to the mount as a user would turn the knobs, bring
// the axis onto the pole, in both hemispheres.
TEST_F(Alignment, AdviceAppliedToTheMountAlignsIt) {
    for (const auto& c : kTwoPictureCases) {
        Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, c.camAz, c.camAlt);
        const Site site{c.site.latitude * DEG, c.site.longitude * DEG};
        const Orientation o1 = solved(skyViewAt(mount, t1));
        mount.turn(c.turn);
        const Orientation o2 = solved(skyViewAt(mount, t1 + 2 * MINUTE));
        AxisChain chain;
        chain.first(picture(o1));
        Advice a = adviceFor(chain.second(picture(o2), site).corrections, site.latitude);
        EXPECT_FALSE(a.done);
        // East is more azimuth facing north and less facing south.
        const bool east = a.azimuth.find(" east ") != std::string::npos;
        auto number = [](const std::string& text) {
            const auto quote = text.find('\'');
            const auto at = text.rfind(' ', quote) + 1;
            return parseNumber(text.substr(at, quote - at));
        };
        const double azMove = number(a.azimuth);
        const bool raise = a.altitude.find("raise") != std::string::npos;
        const double altMove = number(a.altitude);
        EXPECT_NEAR(azMove, std::fabs(c.errAz), 1.0);
        EXPECT_NEAR(altMove, std::fabs(c.errAlt), 1.0);
        const double northSign = c.site.latitude >= 0 ? 1 : -1;
        mount.adjustAzimuth((east ? 1 : -1) * northSign * azMove);
        mount.adjustAltitude((raise ? 1 : -1) * altMove);
        const Vec pole = horizontal(c.site.latitude >= 0 ? 0 : 180, std::fabs(c.site.latitude));
        EXPECT_LT(angleBetweenDeg(mount.axis, pole) * 60, 1.0) << a.azimuth << " / " << a.altitude;

        // Read again after the moves: within the threshold, it says so.
        const Orientation o3 = solved(skyViewAt(mount, t1 + 10 * MINUTE));
        Advice after = adviceFor(chain.adjust(picture(o3), site).corrections, site.latitude);
        EXPECT_TRUE(after.done) << after.total;
        EXPECT_EQ(after.total.rfind("Aligned: ", 0), 0u);
    }
}

// The chain's adjustment readings, as the windows and aimkit step it: after
// each turn of the adjusters, the carried axis is the mount's and the
// corrections are minus what remains of its error, in both hemispheres.
TEST_F(Alignment, ChainAdjustmentsFollowTheMountInBothHemispheres) {
    struct Step {
        double alt, az, minutes; // adjusters moved (arc-minutes), picture taken later
    };
    const std::vector<Step> steps = {{-15, 20, 5}, {4, -6, 10}, {-1, 1.5, 45}};
    for (const auto& c : kTwoPictureCases) {
        const std::string which = std::to_string(c.site.latitude) + " " + std::to_string(c.errAz);
        Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, c.camAz, c.camAlt);
        const Site site{c.site.latitude * DEG, c.site.longitude * DEG};
        AxisChain chain;
        const Orientation o1 = solved(skyViewAt(mount, t1));
        chain.first(picture(o1));
        mount.turn(c.turn);
        const Orientation o2 = solved(skyViewAt(mount, t1 + 2 * MINUTE));
        const SecondReading second = chain.second(picture(o2), site);
        // The axis read is the end at the site's pole: negative Dec. in the south.
        EXPECT_LT(offSameEndArcmin(second.raAxeNow, second.decAxeNow,
                                   airlessOfDate(mount.axis, c.site, o1.time)),
                  1.0)
            << which;
        EXPECT_EQ(second.decAxeNow > 0, c.site.latitude > 0) << which;
        double when = o2.time;
        for (const auto& s : steps) {
            mount.adjustAltitude(s.alt);
            mount.adjustAzimuth(s.az);
            when += s.minutes * MINUTE;
            const Orientation o = solved(skyViewAt(mount, when));
            const AdjustReading r = chain.adjust(picture(o), site);
            EXPECT_FALSE(chain.hasFirst()) << which;
            EXPECT_TRUE(chain.hasAxis()) << which;
            const Vec truth = airlessOfDate(mount.axis, c.site, o.time);
            EXPECT_LT(offSameEndArcmin(r.raAxeNow, r.decAxeNow, truth), 0.5) << which;
            // The remaining error as Mount::aligned defines it: the axis's azimuth
            // from the pole in use (north or south), its altitude above the pole's.
            const double poleAzimuth = c.site.latitude >= 0 ? 0 : PI;
            const double errorAz =
                std::remainder(std::atan2(mount.axis.y, mount.axis.x) - poleAzimuth, 2 * PI) / DEG *
                60;
            const double errorAlt =
                (std::asin(mount.axis.z) / DEG - std::fabs(c.site.latitude)) * 60;
            const std::string ele = elevationText(r.corrections.slope, site.latitude);
            EXPECT_NEAR(r.corrections.az / DEG * 60, -errorAz, 1.0) << which;
            EXPECT_NEAR(parseNumber(ele.substr(0, ele.size() - 1)), -errorAlt, 1.0) << which;
            // Where the camera points now, of date.
            double raNow, decNow;
            J2000TOJNOW(o.ra, o.dec, o.time, raNow, decNow);
            EXPECT_NEAR(r.raCurrentNow, raNow, 1e-9) << which;
            EXPECT_NEAR(r.decCurrentNow, decNow, 1e-9) << which;
        }
    }
}

// A site is checked before anything is read: out of range, or at a pole
// (where the pole is overhead and azimuth means nothing), it is refused.
TEST(SiteCheck, RangesAndThePoles) {
    const struct {
        double lat, lon;
        const char* refusal; // nullptr: accepted
    } cases[] = {
        {45, 6, nullptr},
        {-89.9, -180, nullptr},
        {89.9, 180, nullptr},
        {0, 0, nullptr},
        {95, 6, "latitude 95.0\xC2\xB0 is out of range"},
        {-90.5, 6, "latitude -90.5\xC2\xB0 is out of range"},
        {90, 6, "pole is overhead"},
        {89.99999, 6, "pole is overhead"},
        {-89.95, 6, "pole is overhead"},
        {-90, 6, "pole is overhead"},
        {45, 180.5, "longitude 180.5\xC2\xB0 is out of range"},
        {45, -200, "longitude -200.0\xC2\xB0 is out of range"},
        {std::nan(""), 6, "out of range"},
        {45, std::nan(""), "out of range"},
    };
    for (const auto& c : cases) {
        if (!c.refusal) {
            const Site s = checkedSite(c.lat, c.lon);
            EXPECT_NEAR(s.latitude, c.lat * DEG, 1e-12);
            EXPECT_NEAR(s.longitude, c.lon * DEG, 1e-12);
            continue;
        }
        try {
            checkedSite(c.lat, c.lon);
            ADD_FAILURE() << c.lat << " " << c.lon << " accepted";
        } catch (const SiteError& e) {
            EXPECT_NE(std::string(e.what()).find(c.refusal), std::string::npos) << e.what();
        }
    }
}

TEST(StrayReading, WordsForAnAxisFarFromThePoleOrAPictureFarAway) {
    const struct {
        double decAxeDeg, latDeg, stepDeg, correctionDeg;
        const char* warning; // nullptr: none
    } cases[] = {
        {89.2, 45, 0, 0, nullptr},
        {76, 45, 0, 0, nullptr}, // 14 degrees off: a rough set-up
        {8.6, 45, 0, 0, "lies 81.4\xC2\xB0 from the pole"},
        {-88, -35, 0, 0, nullptr}, // the south pole in the south
        {88, -35, 0, 0, "lies 178.0\xC2\xB0 from the pole"},
        {89, 45, 3, 0.5, nullptr},
        {89, 45, 40, 0.5, "lies 40.0\xC2\xB0 from the previous one"},
        {89, 45, 40, 14, nullptr}, // a large correction moves the camera far
    };
    for (const auto& c : cases) {
        const std::string w =
            strayReadingWarning(c.decAxeDeg * DEG, c.latDeg * DEG, c.stepDeg, c.correctionDeg);
        if (!c.warning)
            EXPECT_EQ(w, "") << c.decAxeDeg;
        else
            EXPECT_NE(w.find(c.warning), std::string::npos) << w;
    }
}

// The chain says it: a second picture of another part of the sky gives an
// axis far from the pole; an adjustment picture of another field is far
// from the previous one. Ordinary readings carry no warning.
TEST_F(Alignment, StrayPicturesAreSaidNotReadAsNormal) {
    const Site site{45 * DEG, 6 * DEG};
    Mount mount = Mount::aligned({45, 6}, 30, -20, 120, 40);
    const Orientation o1 = solved(skyViewAt(mount, t1));
    Mount turned = mount;
    turned.turn(75);
    const Orientation o2 = solved(skyViewAt(turned, t1 + 2 * MINUTE));
    Mount elsewhere = Mount::aligned({45, 6}, 30, -20, 250, 30); // another part of the sky
    const Orientation stray = solved(skyViewAt(elsewhere, t1 + 2 * MINUTE));

    AxisChain chain;
    chain.first(picture(o1));
    SecondReading good = chain.second(picture(o2), site);
    EXPECT_EQ(good.warning, "");
    // An adjustment as the advice asks: no warning.
    turned.adjustAzimuth(-30);
    turned.adjustAltitude(20);
    const Orientation o3 = solved(skyViewAt(turned, t1 + 8 * MINUTE));
    AxisChain adjusted = chain;
    EXPECT_EQ(adjusted.adjust(picture(o3), site).warning, "");
    // Another field as the adjustment picture.
    const Orientation far = solved(skyViewAt(elsewhere, t1 + 8 * MINUTE));
    AdjustReading a = chain.adjust(picture(far), site);
    EXPECT_NE(a.warning.find("from the previous one"), std::string::npos)
        << a.warning << " / " << a.decAxeNow / DEG;

    AxisChain wrong;
    wrong.first(picture(o1));
    SecondReading r = wrong.second(picture(stray), site);
    EXPECT_NE(r.warning.find("from the pole"), std::string::npos)
        << "axis Dec. " << r.decAxeNow / DEG << " gave no warning";
}

// Aiming at the pole as the air shows it raises the aim by the refraction at
// the pole's altitude, in both hemispheres; the azimuth does not change.
TEST_F(Alignment, TheSeenPoleIsTheTruePoleRaisedByRefraction) {
    for (const auto& c : kTwoPictureCases) {
        Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, c.camAz, c.camAlt);
        const Orientation o1 = solved(skyViewAt(mount, t1));
        mount.turn(c.turn);
        const Orientation o2 = solved(skyViewAt(mount, t1 + 2 * MINUTE));
        Site site{c.site.latitude * DEG, c.site.longitude * DEG};
        auto read = [&](const Site& s) {
            AxisChain chain;
            chain.first(picture(o1));
            return chain.second(picture(o2), s);
        };
        const SecondReading plain = read(site);
        site.seenPole = true;
        const SecondReading raised = read(site);
        const Advice a = adviceFor(plain.corrections, site.latitude);
        const Advice b = adviceFor(raised.corrections, site.latitude);
        EXPECT_NEAR(plain.corrections.az, raised.corrections.az, 1e-12);
        EXPECT_NEAR(b.altitudeArcmin - a.altitudeArcmin, poleRefraction(site) / DEG * 60, 1e-6)
            << c.site.latitude;
        // About 1' at 45 degrees, 1.4' at 35 (10 degrees C, 1010 hPa).
        EXPECT_NEAR(poleRefraction(site) / DEG * 60, c.site.latitude > 0 ? 0.95 : 1.38, 0.05)
            << c.site.latitude;
        // The target follows the raised aim (by less than the refraction:
        // the camera lies off the axis the adjuster turns about).
        EXPECT_GT(angularSeparation(plain.target.raTarget, plain.target.decTarget,
                                    raised.target.raTarget, raised.target.decTarget),
                  0.3 * poleRefraction(site));
    }
}

// Which pictures start a new chain in the watched flow: one shot before the
// chain's last picture, or, once the axis is known, one farther from the last
// picture than an adjustment moves the camera.
TEST_F(Alignment, PicturesElsewhereOrOlderStartANewChain) {
    const Site site{45 * DEG, 6 * DEG};
    Mount mount = Mount::aligned({45, 6}, 30, -20, 120, 40);
    auto at = [&](const Mount& m, double when) {
        const Orientation o = solved(skyViewAt(m, when));
        return picture(o);
    };
    AxisChain chain;
    EXPECT_EQ(chain.newChainReason(at(mount, t1)), "");
    chain.first(at(mount, t1));
    Mount turned = mount;
    turned.turn(75);
    // The second picture is far from the first by design; only its time counts.
    EXPECT_EQ(chain.newChainReason(at(turned, t1 + 2 * MINUTE)), "");
    EXPECT_NE(chain.newChainReason(at(turned, t1 - 2 * MINUTE)).find("shot before"),
              std::string::npos);
    chain.second(at(turned, t1 + 2 * MINUTE), site);

    Mount adjusted = turned;
    adjusted.adjustAzimuth(-30);
    adjusted.adjustAltitude(20);
    EXPECT_EQ(chain.newChainReason(at(adjusted, t1 + 8 * MINUTE)), "");
    // The same pointing an hour later (a tracking mount) is no new chain either.
    EXPECT_EQ(chain.newChainReason(at(adjusted, t1 + 68 * MINUTE)), "");
    Mount elsewhere = Mount::aligned({45, 6}, 30, -20, 250, 30);
    const std::string far = chain.newChainReason(at(elsewhere, t1 + 8 * MINUTE));
    EXPECT_NE(far.find("from the previous picture"), std::string::npos) << far;
    EXPECT_NE(chain.newChainReason(at(adjusted, t1 + 1 * MINUTE)).find("shot before"),
              std::string::npos);
}

// A picture just written whose shooting time is off by more than the margin
// says so; one within it, or a file written long ago (copied since, say),
// says nothing.
TEST(ClockCheck, ShootingTimeAgainstTheTimeTheFileWasWritten) {
    testsupport::TempDir dir;
    const fs::path file = dir.path() / "shot.jpg";
    std::ofstream(file) << "x";
    const auto writtenAt = std::chrono::file_clock::to_sys(fs::last_write_time(file));
    const double written = platform::dayCountOfUnixSeconds(
        std::chrono::duration<double>(writtenAt.time_since_epoch()).count());
    auto shot = [&](double minutesFromWritten) {
        ShootingTime s;
        s.utc = written + minutesFromWritten / 1440;
        return s;
    };
    const std::string path = file.string();
    EXPECT_EQ(clockWarning(path, shot(-2), written), "");
    EXPECT_EQ(clockWarning(path, shot(4), written + 10.0 / 1440), "");
    const std::string hourOff = clockWarning(path, shot(-62), written);
    EXPECT_NE(hourOff.find("62 min before the picture was written"), std::string::npos) << hourOff;
    EXPECT_NE(clockWarning(path, shot(61), written).find("61 min after"), std::string::npos);
    // Read a day after it was written: the file's time says nothing of the clock.
    EXPECT_EQ(clockWarning(path, shot(-62), written + 1), "");
    EXPECT_EQ(clockWarning((dir.path() / "gone.jpg").string(), shot(-62), written), "");
}
