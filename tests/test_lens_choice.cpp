// The field's width told from what the camera wrote, and the presets made
// and chosen for it.
#include "readings/lens_choice.h"
#include "readings/reading_words.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

// The field of a lens focused far away is 2 * atan(sensor / (2 * focal)), turned from radians to
// degrees. A 23.6 mm sensor behind 50 mm gives 2 * atan(0.236), about 26.56 degrees. The expected
// widths are worked out here, apart from the code under test.
double fieldDeg(double sensorMm, double focalMm) {
    return 2 * std::atan(sensorMm / (2 * focalMm)) * 180 / std::numbers::pi;
}

TEST(LensChoice, TheWidthComesFromTheSensorElseTheFilmEquivalent) {
    struct Case {
        const char* name;
        ExifOptics optics;
        // Used when the picture names no sensor width of its own: in the first case the camera's
        // 23.6 mm wins over this 35.9 mm, and over the 80 mm film equivalent too.
        std::optional<double> usersSensor;
        double aspect;
        std::optional<double> width; // nullopt: no estimate
        const char* basis;
    };
    const Case cases[] = {
        {"the camera's sensor",
         {50.0, 80.0, 23.6},
         35.9,
         1.5,
         fieldDeg(23.6, 50),
         "50 mm on a 23.6 mm wide sensor"},
        {"the user's sensor",
         {135.0, std::nullopt, std::nullopt},
         35.9,
         1.5,
         fieldDeg(35.9, 135),
         "135 mm on a 35.9 mm wide sensor"},
        // A 3:2 frame of the film's diagonal is the film's own 36 mm.
        {"35 mm film, 3:2",
         {std::nullopt, 50.0, std::nullopt},
         std::nullopt,
         1.5,
         fieldDeg(36.0, 50),
         "50 mm on 35 mm film"},
        // 4:3 on the same 43.3 mm diagonal is 34.6 mm wide.
        {"35 mm film, 4:3",
         {12.0, 24.0, std::nullopt},
         std::nullopt,
         4.0 / 3,
         fieldDeg(34.613, 24),
         "12 mm (24 mm on 35 mm film)"},
        {"a focal length and no sensor",
         {50.0, std::nullopt, std::nullopt},
         std::nullopt,
         1.5,
         std::nullopt,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto e = lensEstimateFrom(c.optics, c.usersSensor, c.aspect);
        // Stops the test on a mismatch, so that neither optional is read while empty below.
        ASSERT_EQ(e.has_value(), c.width.has_value());
        if (!e) continue;
        EXPECT_NEAR(e->widthDeg, *c.width, 0.01);
        EXPECT_EQ(e->basis, c.basis);
    }
}

TEST(LensChoice, APresetMadeForAWidthHoldsItAndTakesAFreeName) {
    const TLens standard{"Standard", "25", "50", 5, 2, 0, "1 s"};
    const TLens first = presetForWidth(12.04, standard, {standard});
    // The bounds fit 0.8 and 1.25 times the width: 12.04 gives 9.632 and 15.05, written with one
    // decimal as 9.6 and 15.1.
    EXPECT_EQ(first.NAME, "Field 12.0\xC2\xB0");
    EXPECT_EQ(first.LOWERFOV, "9.6");
    EXPECT_EQ(first.UPPERFOV, "15.1");
    EXPECT_EQ(first.DOWNSAMPLE, standard.DOWNSAMPLE);
    // 12.0 is written like 12.04 with one decimal, so the name is already taken by the first
    // preset and a number is added.
    EXPECT_EQ(presetForWidth(12.0, standard, {standard, first}).NAME, "Field 12.0\xC2\xB0 (2)");
    // A lower bound that is not a number must make the preset be passed over, yet it keeps its
    // place: the indexes found below count it as 0.
    const TLens broken{"Broken", "wide", "50", 5, 2, 0, "1 s"};
    EXPECT_EQ(presetHolding(12.04, {broken, standard, first}), 2u);
    EXPECT_EQ(presetHolding(30, {broken, standard, first}), 1u);
    EXPECT_FALSE(presetHolding(70, {broken, standard, first}));
}

// A picture the preset did not solve is told what its EXIF says of it.
TEST(LensChoice, APictureNotSolvedIsToldThePresetItsLensNeeds) {
    const TLens standard{"Standard", "25", "50", 5, 2, 0, "1 s"};
    const TLens tele{"Tele", "5", "10", 5, 2, 0, "1 s"};
    const std::vector<TLens> lenses{standard, tele};
    // Only the width and the preset used vary, so the three answers differ by those alone.
    auto tryNext = [&](double width, const TLens& used) {
        return failureWords("a.jpg", PictureTrouble::NotSolved, "no match", used,
                            LensEstimate{width, "200 mm on a 23.6 mm wide sensor"}, lenses)
            .tryNext;
    };
    // 6.75 lies in Tele's 5 to 10 but outside Standard's 25 to 50, so the other preset is named.
    EXPECT_EQ(tryNext(6.75, standard), "Try the lens preset \"Tele\": the picture's EXIF says "
                                       "200 mm on a 23.6 mm wide sensor, a field 6.8\xC2\xB0 wide");
    EXPECT_EQ(tryNext(6.75, tele),
              "The picture's EXIF says 200 mm on a 23.6 mm wide sensor, a field 6.8\xC2\xB0 wide, "
              "which \"Tele\" looks for: try a longer exposure if few stars show");
    // 15 falls in the gap between Tele's 10 and Standard's 25. The range offered is again 0.8 and
    // 1.25 times the width: 12.0 and 18.75, written 18.8.
    EXPECT_EQ(tryNext(15, standard), "No lens preset looks for a field 15.0\xC2\xB0 wide, as the "
                                     "picture's EXIF says (200 mm on a 23.6 mm wide sensor): add "
                                     "one from 12.0\xC2\xB0 to 18.8\xC2\xB0");
}

} // namespace
