// The drift analysis end to end: tracking series of a mount with a known
// axis error, rendered and solved by the real astrometry.net, at three
// pointings in both hemispheres; and aimkit track's summary on one of them.
#include "drift/drift_analysis.h"
#include "drift/drift_table.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "pointer/an_parameters.h"
#include "polar/astro_calcul.h"
#include "readings/solver.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"
#include "support.h"

#include <cmath>
#include <cstdlib>
#include <numbers>

#include "simulate/sky_simulator.h"

namespace {
// Checks the measured axis error of a mount against pictures whose answer is known beforehand. For
// each site and pointing, render() turns a misaligned mount model through six pictures and notes
// the drift the model itself gives. The test solves those pictures, feeds them to a DriftSeries,
// and compares its rates with a fit of the model's samples and its axis error with the error put
// in.
constexpr double DEG = std::numbers::pi / 180;
namespace fs = std::filesystem;

// errAz and errAlt are in arc-minutes, as the comparison with azArcmin and altArcmin needs; the
// two angles are in degrees.
struct Case {
    ModelSite site;
    double errAz, errAlt, hourAngleDeg, decDeg;
};

// The series' pictures, rendered a few minutes apart while the mount tracks;
// the exact drift samples of the model beside them.
std::vector<std::string> render(const Case& c, const fs::path& dir,
                                std::vector<DriftSample>& truth) {
    const double t0 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    double az, alt;
    horizontalOfEquatorial(c.hourAngleDeg * DEG, c.decDeg * DEG, c.site.latitude * DEG, az, alt);
    Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, az, alt);
    const double step = 6, perMinute = trackingDegreesPerMinute(c.site);
    std::vector<std::string> pictures;
    CameraView first = skyViewAt(mount, t0);
    for (int i = 0; i < 6; ++i) {
        if (i > 0) mount.turn(perMinute * step);
        // Times count in days, so 6 minutes is 6/1440. Mount and sky must advance by the same
        // step, or the pictures would show a tracking error on top of the axis error.
        CameraView v = skyViewAt(mount, t0 + i * step / 1440); // the real sky
        std::string path = (dir / ("drift-" + std::to_string(i) + ".jpg")).string();
        SkyPictureSpec shot = pictureOf(v);
        shot.seed = 50 + static_cast<unsigned>(i);
        renderSkyPicture(shot, path);
        pictures.push_back(path);
        // A sample holds minutes, R.A. and Dec. offsets from the first picture in arc-seconds, and
        // rotation in arc-minutes. The cosine of the first declination turns the R.A. difference
        // into a distance on the sky. The remainder handles the wrap: from 359.9 to 0.1 degrees
        // gives +12 arc-minutes, not -21588.
        truth.push_back({i * step,
                         static_cast<double>(wrappedDifference(v.raDeg * DEG, first.raDeg * DEG)) *
                             std::cos(first.decDeg * DEG) / DEG * 3600,
                         (v.decDeg - first.decDeg) * 3600,
                         std::remainder(v.rotationDeg - first.rotationDeg, 360) * 60});
    }
    return pictures;
}
} // namespace

TEST(DriftEndToEnd, RatesAndAxisErrorFromSolvedSeries) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    testsupport::TempDir dir{"drift-e2e"};
    WorkFolder run((dir / "Temp").string());
    const SolverSetup setup{TEST_TREE, run.path(), DEFAULT_PARAM, {}, {}};
    const std::vector<Case> cases = {
        {{45, 6}, 40, -30, -30, 20}, {{45, 6}, -35, 40, 40, -5}, {{-35, 149}, 45, -30, -35, -20}};
    for (const auto& c : cases) {
        std::vector<DriftSample> truth;
        // The cases share their file names, so one case's pictures must be solved before the next
        // render replaces them.
        const std::vector<std::string> pictures = render(c, dir.path(), truth);
        DriftSeries series(true);
        for (const auto& p : pictures) {
            TrackedPicture t;
            ASSERT_TRUE(readTrackingPicture(setup, p, solveOptionsFor(defaultLens()), true, true,
                                            46371.2, std::string(TEST_BIN_DIR) + "/", nullptr, t)
                            .solved())
                << p;
            series.add(t);
        }
        const std::string where =
            std::to_string(c.site.latitude) + " H " + std::to_string(c.hourAngleDeg);
        const DriftRates got = series.rates(), want = fitRates(truth);
        EXPECT_NEAR(got.ra.slope, want.ra.slope, 0.3) << where;
        EXPECT_NEAR(got.dec.slope, want.dec.slope, 0.3) << where;
        auto e = series.axisError(c.site.latitude * DEG, c.site.longitude * DEG);
        ASSERT_TRUE(e && e->azArcmin && e->altArcmin) << where;
        // The tolerance is a tenth of the true error but at least 1 arc-minute: an error of 40
        // allows 4, one of -30 allows 3.
        EXPECT_NEAR(*e->azArcmin, c.errAz, std::max(1.0, 0.1 * std::fabs(c.errAz))) << where;
        EXPECT_NEAR(*e->altArcmin, c.errAlt, std::max(1.0, 0.1 * std::fabs(c.errAlt))) << where;
        std::printf("%s: az %.2f' +/- %.2f' (%.1f), alt %.2f' +/- %.2f' (%.1f), rates %.2f/%.2f "
                    "\"/min, %.2f '/h\n",
                    where.c_str(), *e->azArcmin, e->azUncertainty, c.errAz, *e->altArcmin,
                    e->altUncertainty, c.errAlt, got.ra.slope, got.dec.slope, got.rotation.slope);
    }
}
