// The axis readings' uncertainty with the real solver: two-picture
// alignments of the mount model, rendered and solved by astrometry.net, the
// solves' quality read from their solution files. The true axis should lie
// inside the stated radius in most cases, the radius not many times the
// actual error.
#include "alignment/alignment.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "pointer/an_parameters.h"
#include "readings/solver.h"
#include "simulate/sky_simulator.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>

namespace {
constexpr double DEG = std::numbers::pi / 180;
constexpr double MINUTE = 1.0 / 1440;
namespace fs = std::filesystem;

double offArcmin(double ra, double dec, const Vec& truth) {
    const Vec v = raDecToVec(ra / DEG, dec / DEG);
    return std::min(angleBetweenDeg(v, truth),
                    angleBetweenDeg(v, Vec{-truth.x, -truth.y, -truth.z})) *
           60;
}
} // namespace

TEST(AxisUncertaintyEndToEnd, SolvedAlignmentsCalibrated) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    testsupport::TempDir dir{"axis-uncertainty-e2e"};
    WorkFolder run((dir / "Temp").string());
    const SolverSetup setup{TEST_TREE, run.path(), DEFAULT_PARAM, {}, {}};
    const SolveOptions options = solveOptionsFor(defaultLens());
    struct Case {
        ModelSite site;
        double errAz, errAlt, camAz, camAlt, turn;
    } cases[] = {{{45, 6}, 30, -20, 120, 40, 75},   {{45, 6}, -45, 35, 200, 50, -80},
                 {{45, 6}, 12, 8, 60, 55, 25},      {{52, -1}, -10, -15, 160, 35, 60},
                 {{-35, 149}, 30, -20, 60, 45, 70}, {{-35, 149}, -25, 40, 300, 35, -65},
                 {{-20, -70}, 20, 10, 150, 55, 40}, {{30, 100}, -8, -30, 240, 30, 90}};
    const double t1 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
    int inside = 0, count = 0;
    std::vector<double> ratios;
    unsigned seed = 300;
    for (const Case& c : cases) {
        Mount mount = Mount::aligned(c.site, c.errAz, c.errAlt, c.camAz, c.camAlt);
        auto solved = [&](const CameraView& v, const std::string& name) {
            const std::string path = (dir / name).string();
            SkyPictureSpec shot = pictureOf(v);
            shot.seed = ++seed;
            renderSkyPicture(shot, path);
            SolvedPicture s;
            EXPECT_TRUE(solvePicture(setup, path, options, true, nullptr, s).solved()) << name;
            // What the solution file said of the solve.
            EXPECT_GT(s.field.quality.matchedStars, 5) << name;
            EXPECT_EQ(s.field.quality.width, shot.width) << name;
            PictureSolution p{s.field.ra, s.field.dec, s.field.rotation, v.dayCount,
                              pictureError(s.field.quality, s.field.scale)};
            p.utc = v.dayCount;
            return p;
        };
        const CameraView v1 = skyViewAt(mount, t1);
        mount.turn(c.turn);
        const CameraView v2 = skyViewAt(mount, t1 + 2 * MINUTE);
        AxisChain chain;
        const PictureSolution p1 = solved(v1, "first.jpg"), p2 = solved(v2, "second.jpg");
        chain.first(p1);
        const SecondReading r = chain.second(p2, {c.site.latitude * DEG, c.site.longitude * DEG});
        const double error =
            offArcmin(r.raAxeNow, r.decAxeNow, airlessOfDate(mount.axis, c.site, v1.dayCount));
        // The pictures err only as their solves do: the radius of that part,
        // which the reading's own radius holds with what pictures do not show.
        const double solves = coverageArcmin(twoPictureCovariance(p1, p2));
        std::printf(
            "lat %.0f turn %.0f: axis off by %.3f', stated %.3f' (the solves' part %.3f')\n",
            c.site.latitude, c.turn, error, r.axisUncertaintyArcmin, solves);
        EXPECT_GE(r.axisUncertaintyArcmin, solves);
        ++count;
        inside += error <= solves;
        ratios.push_back(solves / std::max(error, 1e-6));
    }
    std::sort(ratios.begin(), ratios.end());
    const double median = (ratios[count / 2 - 1] + ratios[count / 2]) / 2;
    std::printf("solved alignments: true axis inside the solves' radius in %d of %d, median "
                "radius/actual %.2f\n",
                inside, count, median);
    EXPECT_GE(inside, count * 3 / 4);
    EXPECT_GE(median, 1.0);
    // Rendered stars are cleaner than a camera's: their solves beat the
    // errors assumed of real centroids (half a pixel) several times over,
    // and the reading itself adds none (0.01-0.1' here).
    EXPECT_LE(median, 25.0);
}
