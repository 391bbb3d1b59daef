// Observed places: ERFA's chain as the suite calls it, against places
// computed once with astropy 5.2 (AltAz frame, UT1 = UTC, 0.55 micrometres,
// 50 % humidity, 10 degrees C). astropy applies the predicted polar motion,
// which the suite leaves out: they differ by 0.2-0.3", with or without air.
#include "observed/observed_place.h"
#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {
constexpr double DEG = std::numbers::pi / 180;
constexpr double ARCSEC = DEG / 3600;
} // namespace

TEST(ObservedPlace, AgreesWithAstropyInBothHemispheres) {
    const struct {
        double ra, dec, lat, lon;
        int year, month, day, hour, minute;
        double pressure, azimuth, altitude; // hPa; degrees from astropy
    } cases[] = {
        {37.95, 89.26, 45, 6, 2026, 12, 15, 22, 0, 1010, 359.793047824, 45.621657445},
        {37.95, 89.26, 45, 6, 2026, 12, 15, 22, 0, 0, 359.793047824, 45.605903775},
        {201.3, -11.16, -33, 151, 2026, 6, 10, 12, 30, 1010, 295.184480276, 50.761202374},
        {201.3, -11.16, -33, 151, 2026, 6, 10, 12, 30, 0, 295.184480276, 50.748049669},
        {83.82, -5.39, 20, -70, 2026, 2, 1, 2, 0, 1010, 196.231067225, 63.676796017},
        {83.82, -5.39, 20, -70, 2026, 2, 1, 2, 0, 0, 196.231067225, 63.668824774},
    };
    for (const auto& c : cases) {
        const double utc = platform::encodeDateTime(c.year, c.month, c.day, c.hour, c.minute, 0);
        const ObservedSky sky({c.lat * DEG, c.lon * DEG, 0}, utc, {10, c.pressure, 0.5});
        double azimuth, altitude;
        horizonAngles(sky.observed(c.ra * DEG, c.dec * DEG), azimuth, altitude);
        EXPECT_NEAR(std::remainder(azimuth - c.azimuth * DEG, 2 * std::numbers::pi) *
                        std::cos(altitude),
                    0, 0.5 * ARCSEC)
            << c.lat << " " << c.pressure;
        EXPECT_NEAR(altitude, c.altitude * DEG, 0.5 * ARCSEC) << c.lat << " " << c.pressure;
    }
}

// Back from what is seen to the catalogue, and the refraction the pole's
// altitude gets: what the alignment readings map every picture through.
TEST(ObservedPlace, CatalogueOfASeenDirectionAndThePolesRefraction) {
    const double utc = platform::encodeDateTime(2026, 12, 15, 22, 0, 0);
    for (double lat : {45.0, -33.0, 20.0}) {
        const GroundPlace place{lat * DEG, 6 * DEG, 0};
        const ObservedSky sky(place, utc, {});
        for (double dec : {-60.0, 0.0, 60.0}) {
            const Vec3 seen = sky.observed(1.0, dec * DEG);
            if (seen[2] < 0.2) continue; // low in the sky: ERFA's model is not for there
            double ra, back;
            sky.catalogue(seen, ra, back);
            EXPECT_LT(angleBetween(equatorialVector(ra, back), equatorialVector(1.0, dec * DEG)),
                      0.01 * ARCSEC)
                << lat << " " << dec;
        }
        // The pole is raised by the refraction at its altitude: about 1' at
        // 45 degrees, 2.6' at 20.
        double azimuth, altitude;
        horizonAngles(sky.seenPole(), azimuth, altitude);
        const double r = refractionAt(std::fabs(lat) * DEG, {});
        EXPECT_NEAR(altitude - std::fabs(lat) * DEG, r, 1e-9) << lat;
        EXPECT_NEAR(azimuth, lat > 0 ? 0 : std::numbers::pi, 1e-12);
        const double expected = lat == 20 ? 2.6 : lat == 45 ? 0.95 : 1.5;
        EXPECT_NEAR(r / DEG * 60, expected, 0.15) << lat;
    }
    // Twice the pressure, twice the refraction; colder air refracts more.
    EXPECT_NEAR(refractionAt(45 * DEG, {10, 2020, 0.5}), 2 * refractionAt(45 * DEG, {}),
                0.01 * ARCSEC);
    EXPECT_GT(refractionAt(45 * DEG, {-20, 1010, 0.5}), refractionAt(45 * DEG, {30, 1010, 0.5}));
    EXPECT_EQ(refractionAt(45 * DEG, {10, 0, 0.5}), 0);
}
