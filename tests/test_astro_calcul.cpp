// Figures are the worked examples of the sky mathematics, plus properties
// that any correct implementation must have.
#include "polar/astro_calcul.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <numbers>

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
// Kept as a std::string so that the text literals below can be joined to it with +, which two
// plain literals would not allow.
const std::string SEC = "\"";

// Runs a block under a process locale whose decimal mark is a comma, when
// the machine has one.
struct CommaLocale {
    bool active = false;
    CommaLocale() {
        // setlocale returns null for a locale the machine lacks and leaves the current one in
        // place, so the names are tried in turn until one takes.
        for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8"})
            if (std::setlocale(LC_ALL, name)) {
                active = true;
                break;
            }
    }
    // The locale belongs to the whole process: left on a comma, it would leak into the tests that
    // run afterwards.
    ~CommaLocale() { std::setlocale(LC_ALL, "C"); }
};

#ifndef _WIN32
// Zones set by TZ (the POSIX clock; Windows has its own test of zone rules).
struct TzScope {
    // tzset has to follow setenv, since it is what makes the C library take up the new TZ value.
    explicit TzScope(const char* tz) {
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // Goes back to UTC, not to whatever TZ held before, so these scopes are meant to follow one
    // another, not to nest.
    ~TzScope() {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
#endif
} // namespace

TEST(RaDecText, WorkedExamples) {
    // Angles wrap into 0h to 24h and round to a thousandth of a second: -1.0 reads as 24h less 3h
    // 49mn 10.987s, and an angle 0.4 ms short of a full turn rounds up to 24h, which must print as
    // 0h.
    const std::vector<std::pair<double, std::string>> ra = {
        {0, "0h 0mn 0.000s"},
        {PI, "12h 0mn 0.000s"},
        {2 * PI, "0h 0mn 0.000s"},
        {1.0, "3h 49mn 10.987s"},
        {-1.0, "20h 10mn 49.013s"},
        {6.283185, "23h 59mn 59.996s"},
        {2 * PI * (1 - 0.4 / 86400000), "0h 0mn 0.000s"},
        {359.6 * DEG, "23h 58mn 24.000s"},
        {-6 * PI, "0h 0mn 0.000s"}};
    // The sign must survive when the degrees are zero, as for -0.01. Rounding comes before the
    // split into fields: 59.9996 seconds carries, while 59.9994 stays at 59.999.
    const std::vector<std::pair<double, std::string>> dec = {
        {0.1, "5\xC2\xB0 43' 46.481" + SEC},
        {-0.1, "-5\xC2\xB0 43' 46.481" + SEC},
        {1.0, "57\xC2\xB0 17' 44.806" + SEC},
        {-0.01, "-0\xC2\xB0 34' 22.648" + SEC},
        // The seconds carry into the minutes and the degrees.
        {10.9999999 * DEG, "11\xC2\xB0 0' 0.000" + SEC},
        {(81 + 59.0 / 60 + 59.9996 / 3600) * DEG, "82\xC2\xB0 0' 0.000" + SEC},
        {-(81 + 58.0 / 60 + 59.9997 / 3600) * DEG, "-81\xC2\xB0 59' 0.000" + SEC},
        {(81 + 59.0 / 60 + 59.9994 / 3600) * DEG, "81\xC2\xB0 59' 59.999" + SEC},
        {0, "0\xC2\xB0 0' 0.000" + SEC}};
    CommaLocale comma;
    // The first pass runs under the comma locale if one was found, the second under "C"; the text
    // must have a decimal point in both.
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& [v, text] : ra)
            EXPECT_EQ(RATOSTR(v), text) << v;
        for (const auto& [v, text] : dec)
            EXPECT_EQ(DECTOSTR(v), text) << v;
        std::setlocale(LC_ALL, "C");
    }
}

TEST(Precession, WorkedExamples) {
    struct Case {
        double ra, dec, when, ra2, dec2;
    };
    // From the worked examples of the precession; tolerance 0.00001 degree.
    const std::vector<Case> cases = {{200, -30, 43831, -159.72164, -30.10451},
                                     {0, 0, 43831, 0.25619, 0.11131},
                                     {200, -30, 36526.49925713, -160, -30},
                                     {10, 89.9, 36526.49925713, 10, 89.9}};
    // A day count of 36526.49925713 leaves the position unchanged, and right ascension comes back
    // between -180 and 180 degrees, so 200 reads as -160.
    for (const auto& c : cases) {
        double ra, dec;
        J2000TOJNOW(c.ra * DEG, c.dec * DEG, c.when, ra, dec);
        EXPECT_NEAR(ra / DEG, c.ra2, 1e-5) << c.ra << " " << c.dec;
        EXPECT_NEAR(dec / DEG, c.dec2, 1e-5) << c.ra << " " << c.dec;
    }
    double ra = 200 * DEG, dec = -30 * DEG; // the same variables in and out
    // Fails if an output is written before the inputs have been fully used.
    J2000TOJNOW(ra, dec, 43831, ra, dec);
    EXPECT_NEAR(ra / DEG, -159.72164, 1e-5);
    EXPECT_NEAR(dec / DEG, -30.10451, 1e-5);
}

#ifndef _WIN32
TEST(SiderealTime, WorkedExamplesAndTimeZones) {
    EXPECT_NEAR(localSiderealTimeWithOffset(36526.5, 0, 0), 0.779064, 1e-6);
    // The result is in turns, and east longitude adds to it: a quarter turn gives 1.029064,
    // brought back to 0.029064.
    EXPECT_NEAR(localSiderealTimeWithOffset(36526.5, PI / 2, 0), 0.779064 + 0.25 - 1, 1e-6);
    EXPECT_NEAR(localSiderealTimeWithOffset(36526.5, -PI / 2, 0), 0.779064 - 0.25, 1e-6);
    // Before 2001 a western longitude can make the result negative.
    EXPECT_LT(localSiderealTimeWithOffset(36526.01, -PI, 600), 0);
    {
        TzScope utc("UTC");
        EXPECT_NEAR(LOCALSIDEREALTIME(36526.5, 0), 0.779064, 1e-6);
    }
    {
        // One hour east of UTC: the local 13:00 is the UTC noon.
        TzScope east("XXX-1");
        // POSIX counts TZ offsets positive to the west, so "XXX-1" is an hour ahead of UTC.
        EXPECT_NEAR(LOCALSIDEREALTIME(36526.5 + 1.0 / 24, 0), 0.779064, 1e-6);
    }
    {
        // Daylight saving in force all year: local time is UTC + 2.
        TzScope summer("XST-1XDT-2,0/0,J365/25");
        // The rule starts summer time at 0:00 on the first day and ends it at 25:00 on the last,
        // so no winter gap is left; local 14:00 is then noon UTC.
        EXPECT_NEAR(LOCALSIDEREALTIME(36526.5 + 2.0 / 24, 0), 0.779064, 1e-6);
    }
}

#endif

TEST(Correction, WorkedExamples) {
    double az, ele;
    // An axis exactly on the pole needs no move, whatever its right ascension.
    CORRECTION(1.3, PI / 2, 45 * DEG, 0.3, az, ele);
    EXPECT_NEAR(az, 0, 1e-15);
    EXPECT_NEAR(ele, 0, 1e-15);
    // Right ascension equal to the sidereal time puts the axis on the meridian, one degree above
    // the pole, so the whole move is one degree down.
    CORRECTION(0.1 * 2 * PI, 89 * DEG, 45 * DEG, 0.1, az, ele);
    EXPECT_NEAR(az, 0, 1e-12);
    EXPECT_NEAR(ele, -1 * DEG, 1e-12);
    // A quarter turn further, the error is all sideways. One degree on the sky takes 1 / cos 60 =
    // 2 degrees of azimuth at this latitude.
    CORRECTION(0.1 * 2 * PI + PI / 2, 89 * DEG, 60 * DEG, 0.1, az, ele);
    EXPECT_NEAR(az, -2 * DEG, 1e-12);
    EXPECT_NEAR(ele, 0, 1e-12);
    double az2, ele2; // the far end of the same axis
    CORRECTION(0.7 + PI, -89 * DEG, 45 * DEG, 0.2, az, ele);
    CORRECTION(0.7, 89 * DEG, 45 * DEG, 0.2, az2, ele2);
    EXPECT_NEAR(az, az2, 1e-12);
    EXPECT_NEAR(ele, ele2, 1e-12);
    // Mixed case: the axis is 100 - 36 = 64 degrees from the meridian, so azimuth is -sin 64 / cos
    // 45 and elevation -cos 64.
    CORRECTION(100 * DEG, 89 * DEG, 45 * DEG, 0.1, az, ele);
    EXPECT_NEAR(az / DEG, -1.27109, 1e-5);
    EXPECT_NEAR(ele / DEG, -0.43837, 1e-5);
}

TEST(Cartesian, PoleBranchAndQuadrants) {
    struct Case {
        double x, y, z, ra, dec;
    };
    // On the polar axis right ascension is set to 0 and the sign of z picks the pole; the null
    // vector gives 0, 0. The last case still counts as the pole although x is far larger than z.
    const std::vector<Case> cases = {{0, 0, 1, 0, PI / 2},   {0, 0, -5, 0, -PI / 2},
                                     {0, 0, 0, 0, 0},        {-1, 0, 0, PI, 0},
                                     {0, -1, 0, -PI / 2, 0}, {2e-6, 0, 1e-9, 0, PI / 2}};
    for (const auto& c : cases) {
        double ra, dec;
        CARTTORADEC(c.x, c.y, c.z, ra, dec);
        EXPECT_NEAR(ra, c.ra, 1e-15) << c.x << "," << c.y << "," << c.z;
        EXPECT_NEAR(dec, c.dec, 1e-15) << c.x << "," << c.y << "," << c.z;
    }
}

TEST(Cartesian, RoundTripAwayFromThePoles) {
    for (double ra = -7; ra <= 7; ra += 0.37)
        for (double dec = -89.99; dec <= 89.99; dec += 4.999) {
            // The declinations stop 0.01 degree short of the poles, where right ascension can
            // still be recovered.
            double x, y, z, ra2, dec2;
            RADECTOCART(ra, dec * DEG, x, y, z);
            CARTTORADEC(x, y, z, ra2, dec2);
            EXPECT_NEAR(dec2, dec * DEG, 1e-12);
            // The inputs run past a full turn while the result stays within half a turn of zero,
            // so only the difference modulo a turn can be compared.
            EXPECT_NEAR(std::remainder(ra2 - ra, 2 * PI), 0, 1e-9);
            EXPECT_GE(ra2, -PI);
            EXPECT_LE(ra2, PI);
        }
}

TEST(AdjustSight, WorkedExamples) {
    double ra, dec;
    ADJUSTSIGHT(1.0, 0.5, 1 * DEG, 0, 45 * DEG, 0.1, ra, dec);
    EXPECT_NEAR(ra / DEG, 56.94711, 1e-5);
    EXPECT_NEAR(dec / DEG, 28.39308, 1e-5);
    ADJUSTSIGHT(1.0, 0.5, 0, 1 * DEG, 45 * DEG, 0.1, ra, dec);
    EXPECT_NEAR(ra / DEG, 57.10203, 1e-5);
    EXPECT_NEAR(dec / DEG, 27.71555, 1e-5);
    double az, ele;
    CORRECTION(100 * DEG, 89 * DEG, 45 * DEG, 0.1, az, ele);
    // Feeding CORRECTION's moves back in brings the axis from 1 degree off to about 0.007 degree
    // from the pole; the small remainder is expected, as those moves are small-angle values.
    ADJUSTSIGHT(100 * DEG, 89 * DEG, az, ele, 45 * DEG, 0.1, ra, dec);
    EXPECT_NEAR(dec / DEG, 89.99299, 1e-5);
}

TEST(AdjustSight, InvariantSights) {
    const double lst = 0.37, lat = 48 * DEG;
    double ra, dec;
    for (double sightRa : {0.3, 2.0, 4.5})
        for (double sightDec : {-0.8, 0.1, 1.2}) {
            // Zero moves must give back the same sight, up to whole turns.
            ADJUSTSIGHT(sightRa, sightDec, 0, 0, lat, lst, ra, dec);
            EXPECT_NEAR(std::remainder(ra - sightRa, 2 * PI), 0, 1e-12);
            EXPECT_NEAR(dec, sightDec, 1e-12);
        }
    // The zenith lies on the vertical axis that azimuth turns about, so it must stay put.
    ADJUSTSIGHT(lst * 2 * PI, lat, 0.02, 0, lat, lst, ra, dec); // zenith, azimuth only
    EXPECT_NEAR(std::remainder(ra - lst * 2 * PI, 2 * PI), 0, 1e-9);
    EXPECT_NEAR(dec, lat, 1e-12);
    // The east point lies on the horizontal axis that elevation turns about, so this move leaves
    // it fixed.
    ADJUSTSIGHT(lst * 2 * PI + PI / 2, 0, 0, 0.02, lat, lst, ra, dec); // east point, elevation only
    EXPECT_NEAR(std::remainder(ra - lst * 2 * PI - PI / 2, 2 * PI), 0, 1e-12);
    EXPECT_NEAR(dec, 0, 1e-12);
}
