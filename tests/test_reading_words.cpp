// The words of the readings, as every face shows them: the advice with its
// ±, the clock line and the next step of an axis reading, the Pole
// reading's, and the end of a drift series.
#include "drift/drift_table.h"
#include "pictures/picture_format.h"
#include "platform/clock.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"
#include "proto/astrometry_net.h"
#include "readings/alignment_session.h"
#include "readings/reading_words.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <limits>
#include <numbers>
#include <stdexcept>

namespace {
constexpr double DEG = std::numbers::pi / 180;
constexpr double ARCMIN = DEG / 60;
constexpr double HOUR = std::numbers::pi / 12; // of R.A.
const std::string PM = "\xC2\xB1";

// Local time is UTC, so the sidereal time is that of the day count given.
class ReadingWordsTest : public testsupport::UtcTest {
  protected:
    // 2000-01-01 12:00 UTC: Greenwich mean sidereal time 18h 41m 50s.
    const double j2000 = platform::encodeDateTime(2000, 1, 1, 12, 0, 0);
    ShootingTime shotAt(double when) const { return {"2000:01:01 12:00:00", when, when}; }
};

// Three pictures 5 minutes apart drifting steadily at Dec. 20 (of date).
DriftSeries steadySeries() {
    DriftSeries series(true);
    const double start = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    for (int i = 0; i < 3; ++i) {
        TrackedPicture p;
        const double minutes = 5.0 * i;
        p.dec = 20 * DEG + minutes * 31.3 / 3600 * DEG;
        p.ra = 80 * DEG + minutes * 2.0 / 3600 * DEG / std::cos(20 * DEG);
        p.rotation = 10 * DEG + minutes * 0.1 / 60 * DEG;
        p.time = p.utc = start + minutes / 1440;
        series.add(p);
    }
    return series;
}
} // namespace

// Which way and how far, facing the pole in use: east or west and which hand
// that is, raise or lower, the error on the sky with its ± rounded up, and
// the next step it calls for.
TEST_F(ReadingWordsTest, AdviceAndItsUncertaintyInBothHemispheres) {
    const double unknown = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double latitudeDeg, azArcmin, slopeArcmin, uncertaintyArcmin;
        const char *azimuth, *altitude, *total;
        NextAction next;
    } cases[] = {
        {45, 10, 4.9, 0.44, "Azimuth: 10.0' east (to your right)", "Altitude: raise 4.9'",
         "Off the pole by 8.6' \xC2\xB1 0.5'", NextAction::Adjust},
        {45, -7.2, -3, 0.31, "Azimuth: 7.2' west (to your left)", "Altitude: lower 3.0'",
         "Off the pole by 5.9' \xC2\xB1 0.4'", NextAction::Adjust},
        {45, 0.6, -0.3, 0.15, "Azimuth: 0.6' east (to your right)", "Altitude: lower 0.3'",
         "Aligned: 0.5' \xC2\xB1 0.2' from the pole", NextAction::Done},
        // Facing the south pole, east is to the left; the slope's sign turns.
        {-45, -6, 2, 1.0, "Azimuth: 6.0' east (to your left)", "Altitude: lower 2.0'",
         "Off the pole by 4.7' \xC2\xB1 1.0'", NextAction::Adjust},
        {-30, 8, -5, 0.05, "Azimuth: 8.0' west (to your right)", "Altitude: raise 5.0'",
         "Off the pole by 8.5' \xC2\xB1 0.1'", NextAction::Adjust},
        {-30, 0.4, 0.5, 0.2, "Azimuth: 0.4' west (to your right)", "Altitude: lower 0.5'",
         "Aligned: 0.6' \xC2\xB1 0.2' from the pole", NextAction::Done},
        // Latitude 0 takes the southern sign of the slope; an unknown ± is said.
        {0, 3, 2, unknown, "Azimuth: 3.0' east (to your right)", "Altitude: lower 2.0'",
         "Off the pole by 3.6' \xC2\xB1 ?", NextAction::Adjust},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.total);
        const Site site{c.latitudeDeg * DEG, 6 * DEG};
        const ReadingWords w = axisReadingWords({c.azArcmin * ARCMIN, c.slopeArcmin * ARCMIN},
                                                c.uncertaintyArcmin, site, shotAt(j2000), 0);
        EXPECT_EQ(w.advice.azimuth, c.azimuth);
        EXPECT_EQ(w.advice.altitude, c.altitude);
        EXPECT_EQ(w.advice.total, c.total);
        EXPECT_EQ(w.next.next, c.next);
        // The verdict and the distance are the advice's, not the ±'s.
        EXPECT_EQ(w.advice.done, c.next == NextAction::Done);
        if (c.next == NextAction::Done)
            EXPECT_EQ(w.next.words, "Done: the axis is " + formatFixed(w.advice.totalArcmin, 1) +
                                        "' from the pole; another picture checks it");
        else
            EXPECT_EQ(w.next.words, "Turn the adjusters as shown, then take another picture");
    }
}

// The time used and where the axis stood from the meridian: sidereal time
// at the site's longitude, the axis's hour angle either side of it.
TEST_F(ReadingWordsTest, ClockLineOfTheSiteAndTheAxis) {
    const struct {
        double longitudeDeg, raHours;
        const char* clock;
    } cases[] = {
        {15, 21, "Shot 2000-01-01 12:00:00 UTC, sidereal time 19h 42m, axis hour angle -1h 18m"},
        {15, 18, "Shot 2000-01-01 12:00:00 UTC, sidereal time 19h 42m, axis hour angle 1h 42m"},
        {-75, 14, "Shot 2000-01-01 12:00:00 UTC, sidereal time 13h 42m, axis hour angle -0h 18m"},
        {-75, 1, "Shot 2000-01-01 12:00:00 UTC, sidereal time 13h 42m, axis hour angle -11h 18m"},
    };
    for (const auto& c : cases) {
        const Site site{45 * DEG, c.longitudeDeg * DEG};
        EXPECT_EQ(axisReadingWords({}, 0.3, site, shotAt(j2000), c.raHours * HOUR).clock,
                  std::string(c.clock) + "; aimed at the true pole");
    }
}

// What the user does next at each stage, by name (aimkit's JSON) and in words.
TEST(NextStep, NamesAndWords) {
    Advice off, aligned;
    off.totalArcmin = 3.2;
    aligned.done = true;
    aligned.totalArcmin = 0.74;
    const struct {
        Guidance g;
        const char *name, *words;
    } cases[] = {
        {firstPictureGuidance(), "first",
         "Waiting for the first picture: aim near the pole and take it"},
        {turnInRaGuidance(), "turn",
         "Turn the mount at least 5\xC2\xB0 in R.A. (60-90\xC2\xB0 is best), then take the "
         "second picture"},
        {guidanceAfter(off), "adjust", "Turn the adjusters as shown, then take another picture"},
        {guidanceAfter(aligned), "done",
         "Done: the axis is 0.7' from the pole; another picture checks it"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(actionName(c.g.next), std::string(c.name));
        EXPECT_EQ(c.g.words, c.words);
    }
}

// An axis a degree above the pole on the meridian is to be lowered by a
// degree, in either hemisphere; the log's line on the uncertainty gives it to the
// tenth while the advice's ± is rounded up.
TEST_F(ReadingWordsTest, PoleReadingOfAnAxisAboveThePole) {
    for (const double latitudeDeg : {45.0, -45.0}) {
        SCOPED_TRACE(latitudeDeg);
        const Site site{latitudeDeg * DEG, 15 * DEG};
        AlignmentPicture picture;
        picture.picture.time = j2000;
        picture.shot = shotAt(j2000);
        const double meridian = LOCALSIDEREALTIME(j2000, site.longitude) * 2 * std::numbers::pi;
        picture.picture.utc = j2000;
        PoleAxis axis{meridian, (latitudeDeg > 0 ? 89 : -89) * DEG};
        axis.uncertaintyArcmin = 0.44;
        // What the picture shows a degree above the pole, through the air.
        skyOf(site, j2000)
            .catalogue(horizonVector(latitudeDeg > 0 ? 0 : std::numbers::pi,
                                     (std::fabs(latitudeDeg) + 1) * DEG),
                       axis.raSeen, axis.decSeen);
        const PoleReading r = poleReadingOf(axis, picture, site);
        EXPECT_NEAR(r.corrections.az, 0, 1e-7);
        EXPECT_EQ(r.words.advice.altitude, "Altitude: lower 1\xC2\xB0 00.0'");
        // The solve's 0.44' with what the picture does not show (the air,
        // the clock, the mount): just over 0.5'.
        EXPECT_EQ(r.words.advice.total, "Off the pole by 1\xC2\xB0 00.0' \xC2\xB1 0.6'");
        EXPECT_EQ(r.words.next.next, NextAction::Adjust);
        EXPECT_EQ(r.words.clock,
                  "Shot 2000-01-01 12:00:00 UTC, sidereal time 19h 42m, axis hour angle 0h 00m; "
                  "aimed at the true pole");
        Site raised = site;
        raised.seenPole = true;
        EXPECT_EQ(poleReadingOf(axis, picture, raised).words.clock.substr(r.words.clock.find(';')),
                  "; aimed at the pole as the air shows it, 1.0' above the true one");
        EXPECT_EQ(r.uncertainty, "The axis is read to " + PM + " 0.5' (9 times in 10)");
    }
}

// The end of a series: the rates' four lines, then the axis error's for a
// site; a site that cannot be read leaves the axis error out and says why.
TEST_F(ReadingWordsTest, DriftSeriesEndForTheSiteFields) {
    const DriftSeries series = steadySeries();
    const struct {
        const char *latitude, *longitude;
        const char* problem; // empty: the axis error is read
    } cases[] = {
        {"45", "6", ""},
        {"", "6", "The axis error needs the site's latitude and longitude"},
        {"45", "six", "The axis error needs the site's latitude and longitude"},
        {"95", "6",
         "The latitude 95.0\xC2\xB0 is out of range: it runs from -90\xC2\xB0 (south) to "
         "90\xC2\xB0 (north)"},
        {"-90", "6",
         "At latitude -90.0\xC2\xB0 the pole is overhead: no azimuth correction "
         "can be given"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.problem);
        const DriftEnd end = driftEndOf(series, c.latitude, c.longitude);
        EXPECT_EQ(end.siteProblem, c.problem);
        ASSERT_EQ(end.rateLines.size(), 4u);
        EXPECT_EQ(end.rateLines[0], "3 pictures over 10.0 min");
        EXPECT_EQ(end.rateLines[1].rfind("R.A. (on the sky): 2.00 " + PM, 0), 0u)
            << end.rateLines[1];
        EXPECT_EQ(end.rateLines[2].rfind("Dec.: 31.30 " + PM, 0), 0u) << end.rateLines[2];
        EXPECT_EQ(end.rateLines[3].rfind("Rotation: 6.00 " + PM, 0), 0u) << end.rateLines[3];
        const bool read = std::string(c.problem).empty();
        ASSERT_EQ(end.axis.has_value(), read);
        // The site's fields are degrees.
        const auto axis = read ? series.axisError(45 * DEG, 6 * DEG) : std::nullopt;
        EXPECT_EQ(end.axisLines.size(), read ? 3u : 0u);
        if (read) {
            EXPECT_EQ(end.axis->azArcmin, axis->azArcmin);
            EXPECT_EQ(end.axis->altArcmin, axis->altArcmin);
            EXPECT_EQ(end.axis->note, axis->note);
        }
        // The summary file and aimkit's lines: the rates', then the axis error's.
        std::vector<std::string> all = end.rateLines;
        all.insert(all.end(), end.axisLines.begin(), end.axisLines.end());
        EXPECT_EQ(end.lines(), all);
        EXPECT_EQ(end.lines(), driftSummaryLines(series.rates(), axis));
    }
    // aimkit without a site: the rates alone, and no problem to tell.
    const DriftEnd noSite = driftEndOf(series, std::nullopt);
    EXPECT_FALSE(noSite.axis);
    EXPECT_TRUE(noSite.siteProblem.empty());
    EXPECT_EQ(noSite.lines().size(), 4u);
    EXPECT_EQ(driftEndOf(series, Site{45 * DEG, 6 * DEG}).lines(),
              driftEndOf(series, "45", "6").lines());
}

// A picture that gave no reading: the trouble each error stands for, and
// its words: the file's name, the cause on one line naming that name, and
// what to try.
TEST(PictureFailure, TroubleAndWords) {
    struct Case {
        std::exception_ptr error;
        PictureTrouble trouble;
        const char* tryStart; // "" when nothing is suggested
    };
    const auto thrown = [](auto e) { return std::make_exception_ptr(e); };
    const Case cases[] = {
        {thrown(StagingError("Cannot stage picture \"/cam/a.jpg\": not a readable JPEG")),
         PictureTrouble::NotAPicture, "Try another file type: the camera's JPEG"},
        {thrown(PictureError("FITS: no data")), PictureTrouble::NotAPicture,
         "Try another file type"},
        {thrown(ExifError("No EXIF tag \"DateTimeOriginal\" in \"/cam/a.jpg\"")),
         PictureTrouble::NoShootingTime, "Check the camera's clock"},
        {thrown(platform::DateError("no such day")), PictureTrouble::NoShootingTime,
         "Check the camera's clock"},
        {thrown(std::runtime_error("disk full")), PictureTrouble::Other, ""},
    };
    const TLens lens{"Wide", "30", "60", 5, 2, 0, "1 s"};
    for (const Case& c : cases) {
        try {
            std::rethrow_exception(c.error);
        } catch (const std::exception& e) {
            EXPECT_EQ(troubleOf(e), c.trouble) << e.what();
            const FailureWords w = failureWords("/cam/a.jpg", troubleOf(e), e.what(), lens);
            EXPECT_EQ(w.picture, "a.jpg");
            EXPECT_EQ(w.cause.find("/cam/"), std::string::npos) << w.cause;
            EXPECT_EQ(w.tryNext.rfind(c.tryStart, 0), 0u) << w.tryNext;
            EXPECT_EQ(w.tryNext.empty(), *c.tryStart == 0) << w.tryNext;
        }
    }
    const FailureWords unsolved =
        failureWords("a.jpg", PictureTrouble::NotSolved, "Solving failed\nno match", lens);
    EXPECT_EQ(unsolved.cause, "Solving failed no match"); // one line
    EXPECT_EQ(unsolved.tryNext, "Try another lens preset: \"Wide\" looks for fields 30\xC2\xB0 to "
                                "60\xC2\xB0 wide; or a longer exposure if few stars show");
}

TEST(PictureFailure, HistoryLineOfAReading) {
    Advice a;
    a.totalArcmin = 8.74;
    EXPECT_EQ(historyLine(platform::encodeDateTime(2026, 12, 15, 3, 2, 0), a, 0.31),
              "03:02:00  8.7' " + PM + " 0.4'");
}
