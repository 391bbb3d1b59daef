// The uncertainty stated with every axis reading: the solves' errors from
// their matched stars, carried through the readings' own code, checked
// against alignments of a simulated mount (tests/mount_model) whose pictures
// are "solved" by fitting noisy star positions as the solver's tweak does.
#include "alignment/alignment.h"
#include "alignment/axis_uncertainty.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "polar/astro_calcul.h"
#include "proto/solution_quality.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <random>
#include <vector>

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;
constexpr double ARCSEC = DEG / 3600;
constexpr double MINUTE = 1.0 / 1440;
constexpr double SECOND = 1.0 / 86400;

Vec cross(const Vec& a, const Vec& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

std::string card(const std::string& text) {
    std::string c = text;
    c.resize(80, ' ');
    return c;
}

// The fit of a solve: per coordinate 1, x, y, x^2, xy, y^2 by least squares
// over the matched stars. What it gets wrong at the centre is the centre's
// error; the antisymmetric part of its linear terms, the rotation's.
struct StarFit {
    double dx = 0, dy = 0, rotation = 0; // pixels, pixels, radians
    double residualPixels = 0;           // RMS distance of a star from the fit
    std::vector<double> cx, cy;          // the fit's error, per kilo-pixel
    // The fit's error at a pixel (offset from the centre), in pixels.
    double errorAt(double x, double y, bool second) const {
        x /= 1000, y /= 1000;
        const double a[6] = {1, x, y, x * x, x * y, y * y};
        double v = 0;
        for (int i = 0; i < 6; ++i)
            v += (second ? cy : cx)[i] * a[i];
        return v;
    }
};

std::vector<double> solveNormal(std::vector<std::vector<double>> a, std::vector<double> b) {
    const std::size_t n = b.size();
    for (std::size_t i = 0; i < n; ++i) {
        std::size_t p = i;
        for (std::size_t r = i + 1; r < n; ++r)
            if (std::fabs(a[r][i]) > std::fabs(a[p][i])) p = r;
        std::swap(a[i], a[p]);
        std::swap(b[i], b[p]);
        for (std::size_t r = i + 1; r < n; ++r) {
            const double f = a[r][i] / a[i][i];
            for (std::size_t c = i; c < n; ++c)
                a[r][c] -= f * a[i][c];
            b[r] -= f * b[i];
        }
    }
    std::vector<double> x(n);
    for (std::size_t i = n; i-- > 0;) {
        double s = b[i];
        for (std::size_t c = i + 1; c < n; ++c)
            s -= a[i][c] * x[c];
        x[i] = s / a[i][i];
    }
    return x;
}

StarFit fitStars(int stars, double width, double height, double noisePixels, std::mt19937& rng) {
    std::uniform_real_distribution<double> ux(-width / 2, width / 2), uy(-height / 2, height / 2);
    std::normal_distribution<double> noise(0, noisePixels);
    std::vector<std::array<double, 6>> rows;
    std::vector<double> ex, ey;
    for (int i = 0; i < stars; ++i) {
        const double x = ux(rng) / 1000, y = uy(rng) / 1000; // kilo-pixels: a well-kept system
        rows.push_back({1, x, y, x * x, x * y, y * y});
        ex.push_back(noise(rng));
        ey.push_back(noise(rng));
    }
    auto fit = [&](const std::vector<double>& e) {
        std::vector<std::vector<double>> a(6, std::vector<double>(6, 0));
        std::vector<double> b(6, 0);
        for (std::size_t k = 0; k < rows.size(); ++k)
            for (int i = 0; i < 6; ++i) {
                b[i] += rows[k][i] * e[k];
                for (int j = 0; j < 6; ++j)
                    a[i][j] += rows[k][i] * rows[k][j];
            }
        return solveNormal(a, b);
    };
    const auto cx = fit(ex), cy = fit(ey);
    StarFit f;
    f.dx = cx[0];
    f.dy = cy[0];
    f.rotation = (cy[1] - cx[2]) / 2 / 1000; // per kilo-pixel to radians
    double ss = 0;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        double px = 0, py = 0;
        for (int i = 0; i < 6; ++i)
            px += cx[i] * rows[k][i], py += cy[i] * rows[k][i];
        ss += std::pow(ex[k] - px, 2) + std::pow(ey[k] - py, 2);
    }
    f.residualPixels = std::sqrt(ss / stars);
    f.cx = cx;
    f.cy = cy;
    return f;
}

// A picture of the mount model as a solve with `stars` matched stars of
// `noise` pixels would give it: the centre and rotation off by the fit's
// error, the shooting time in whole seconds, and the quality it reports.
constexpr double kWidth = 3000, kHeight = 2000, kScale = 36; // the model's pictures

PictureSolution solvedWithNoise(const CameraView& v, int stars, double noise, std::mt19937& rng,
                                bool residualKnown = true) {
    const StarFit f = fitStars(stars, kWidth, kHeight, noise, rng);
    const Vec c = raDecToVec(v.raDeg, v.decDeg);
    const Vec east = normalized(cross(Vec{0, 0, 1}, c)), north = cross(c, east);
    const double u = f.dx * kScale * ARCSEC, w = f.dy * kScale * ARCSEC;
    const Vec moved = normalized(Vec{c.x + u * east.x + w * north.x, c.y + u * east.y + w * north.y,
                                     c.z + u * east.z + w * north.z});
    PictureSolution p;
    double raDeg, decDeg;
    vecToRaDec(moved, raDeg, decDeg);
    p.ra = raDeg * DEG;
    p.dec = decDeg * DEG;
    p.rotation = v.rotationDeg * DEG + f.rotation;
    // EXIF keeps whole seconds: the picture was taken up to a second later.
    p.time = v.dayCount - std::uniform_real_distribution<double>(0, 1)(rng) * SECOND;
    p.utc = p.time; // the tests run in UTC
    SolveQuality q;
    q.matchedStars = stars;
    q.width = kWidth;
    q.height = kHeight;
    if (residualKnown) q.residualArcsec = f.residualPixels * kScale;
    p.error = pictureError(q, kScale);
    return p;
}

// Arc-minutes between a reading (of date) and the model's axis, either end.
double offArcmin(double ra, double dec, const Vec& truth) {
    const Vec v = raDecToVec(ra / DEG, dec / DEG);
    return std::min(angleBetweenDeg(v, truth),
                    angleBetweenDeg(v, Vec{-truth.x, -truth.y, -truth.z})) *
           60;
}

struct Figures {
    std::vector<double> errors, stated;
    void add(double error, double uncertainty) {
        errors.push_back(error);
        stated.push_back(uncertainty);
    }
    double coverage() const {
        int in = 0;
        for (std::size_t i = 0; i < errors.size(); ++i)
            in += errors[i] <= stated[i];
        return double(in) / errors.size();
    }
    double medianRatio() const {
        std::vector<double> r;
        for (std::size_t i = 0; i < errors.size(); ++i)
            r.push_back(stated[i] / std::max(errors[i], 1e-9));
        std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
        return r[r.size() / 2];
    }
    double median(const std::vector<double>& v) const {
        std::vector<double> r = v;
        std::nth_element(r.begin(), r.begin() + r.size() / 2, r.end());
        return r[r.size() / 2];
    }
    void print(const char* what) const {
        std::printf("%s: %zu cases, true axis inside the stated radius in %.0f%% (%.0f%% meant), "
                    "median stated/actual %.2f, median actual %.3f', median stated %.3f'\n",
                    what, errors.size(), 100 * coverage(), 100 * kAxisCoverage, medianRatio(),
                    median(errors), median(stated));
    }
};

class AxisUncertainty : public testsupport::UtcTest {
  protected:
    const double t1 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);
};

// Sites, axis errors, camera pointings and turns of both hemispheres.
struct Scenario {
    ModelSite site;
    double errAz, errAlt, camAz, camAlt;
};
const Scenario kScenarios[] = {
    {{45, 6}, 30, -20, 120, 40},   {{45, 6}, -45, 35, 200, 50},    {{52, -1}, 10, 12, 90, 30},
    {{-35, 149}, 30, -20, 60, 45}, {{-35, 149}, -25, 40, 300, 35}, {{-20, -70}, 60, 5, 150, 55},
    {{30, 100}, -8, -90, 240, 25}, {{60, 20}, 3, -4, 30, 60},
};

} // namespace

TEST(SolutionQuality, TheSolutionFilesCardsTellStarsAndSize) {
    const std::string header = card("SIMPLE  =                    T") +
                               card("IMAGEW  =                 3000 / Image width,  in pixels.") +
                               card("IMAGEH  =                 2000 / Image height, in pixels.") +
                               card("COMMENT nmatch: 27") + card("COMMENT nconflict: 0") +
                               card("COMMENT nfield: 107") + card("END");
    const SolveQuality q = solutionQualityOf(header + card("COMMENT nmatch: 99"));
    EXPECT_EQ(q.matchedStars, 27); // the cards after END are not the header's
    EXPECT_EQ(q.width, 3000);
    EXPECT_EQ(q.height, 2000);
    EXPECT_EQ(q.residualArcsec, 0);
    // What is missing, or not a number, stays unknown; so does a half size.
    const SolveQuality none = solutionQualityOf(card("IMAGEW  =                 3000") +
                                                card("COMMENT nmatch: many") + card("END"));
    EXPECT_EQ(none.matchedStars, 0);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    // The same cards read from a solution file.
    const std::string path = ::testing::TempDir() + "aimkit-quality.wcs";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(header.data(), 1, header.size(), f);
    std::fclose(f);
    EXPECT_EQ(readSolutionQuality(path).matchedStars, 27);
    EXPECT_EQ(readSolutionQuality(path).height, 2000);
    std::remove(path.c_str());
    const SolveQuality missing = readSolutionQuality("/nonexistent/folder/picture.wcs");
    EXPECT_EQ(missing.matchedStars, 0);
}

// The formulas for one picture against fits of simulated stars: the fit's
// centre and rotation scatter as pictureError says, for few and many stars.
TEST(PlacementErrorOfASolve, MatchesTheScatterOfSimulatedFits) {
    std::mt19937 rng(5);
    for (const int stars : {12, 30, 120}) {
        const double noise = 0.4;
        double sx = 0, srot = 0, sres = 0;
        const int runs = 3000;
        for (int i = 0; i < runs; ++i) {
            const StarFit f = fitStars(stars, kWidth, kHeight, noise, rng);
            sx += f.dx * f.dx + f.dy * f.dy;
            srot += f.rotation * f.rotation;
            sres += f.residualPixels;
        }
        SolveQuality q{stars, kWidth, kHeight, sres / runs * kScale};
        const PlacementError e = pictureError(q, kScale);
        const double centre = std::sqrt(sx / (2 * runs)) * kScale * ARCSEC;
        const double rotation = std::sqrt(srot / runs);
        EXPECT_NEAR(e.centre / centre, 1, 0.15) << stars;
        EXPECT_NEAR(e.rotation / rotation, 1, 0.15) << stars;
    }
    // Without residuals: the assumed star error, and more stars make it
    // smaller, a few of them (less evenly spread) more than 1 / sqrt(n) says.
    const PlacementError few = pictureError({10, kWidth, kHeight, 0}, kScale);
    const PlacementError many = pictureError({40, kWidth, kHeight, 0}, kScale);
    EXPECT_GT(few.centre / many.centre, 2);
    EXPECT_GT(few.rotation / many.rotation, 2);
    const double assumed =
        kAssumedStarErrorPixels * std::sqrt(2.0) * kScale * std::sqrt((40.0 - kFitTerms) / 40.0);
    EXPECT_NEAR(pictureError({40, kWidth, kHeight, assumed}, kScale).centre, many.centre, 1e-15);
    EXPECT_NEAR(pictureError({40, kWidth, kHeight, assumed}, kScale).rotation, many.rotation,
                1e-15);
    // Nothing said: the assumed count and size.
    const PlacementError unknown = pictureError({}, kScale);
    const PlacementError assumedAll =
        pictureError({kAssumedMatchedStars, kAssumedPictureSize, kAssumedPictureSize, 0}, kScale);
    EXPECT_EQ(unknown.centre, assumedAll.centre);
    EXPECT_EQ(unknown.rotation, assumedAll.rotation);
    // A longer lens (smaller scale): a smaller centre error, the same rotation error.
    const PlacementError tele = pictureError({40, kWidth, kHeight, 0}, kScale / 4);
    EXPECT_NEAR(many.centre / tele.centre, 4, 1e-9);
    EXPECT_NEAR(many.rotation, tele.rotation, 1e-15);
}

TEST(CoverageRadius, KnownCasesOfTheNormalDistribution) {
    const double s = 1e-4;
    // A round error: the radius is s sqrt(-2 ln(1 - p)).
    for (double p : {0.5, 0.9, 0.95})
        EXPECT_NEAR(coverageRadius({s * s, 0, s * s}, p) / s, std::sqrt(-2 * std::log(1 - p)), 1e-6)
            << p;
    // An error along one direction only: 1.645 s holds 90 %, 1.960 s holds 95 %.
    EXPECT_NEAR(coverageRadius({s * s, 0, 0}, 0.9) / s, 1.6449, 1e-3);
    EXPECT_NEAR(coverageRadius({0, 0, s * s}, 0.95) / s, 1.9600, 1e-3);
    // The same along a slanted direction (a covariance with its cross term).
    EXPECT_NEAR(coverageRadius({s * s / 2, s * s / 2, s * s / 2}, 0.9) / s, 1.6449, 1e-3);
    EXPECT_EQ(coverageRadius({}), 0);
}

// The uncertainty in words: rounded up, never stated smaller than it is,
// and put after the advice's amount.
TEST(UncertaintyText, RoundedUpAndPlacedAfterTheAmount) {
    const struct {
        double arcmin;
        const char* text;
    } texts[] = {{0.41, "\xC2\xB1 0.5'"}, {0.4, "\xC2\xB1 0.4'"},    {0.01, "\xC2\xB1 0.1'"},
                 {0, "\xC2\xB1 0.0'"},    {12.34, "\xC2\xB1 12.4'"}, {std::nan(""), "\xC2\xB1 ?"}};
    for (const auto& t : texts)
        EXPECT_EQ(uncertaintyText(t.arcmin), t.text) << t.arcmin;
    const double lat = 45 * DEG, toRad = DEG / 60;
    Advice off = adviceFor({10 * toRad, -5 * toRad}, lat);
    addUncertainty(off, 0.44);
    EXPECT_EQ(off.total, "Off the pole by 8.7' \xC2\xB1 0.5'");
    Advice aligned = adviceFor({0.5 * toRad, 0.2 * toRad}, lat);
    addUncertainty(aligned, 0.3);
    EXPECT_EQ(aligned.total, "Aligned: 0.4' \xC2\xB1 0.3' from the pole");
    EXPECT_EQ(off.azimuth.find("\xC2\xB1"), std::string::npos); // the total alone carries it
}

// Generated two-picture alignments, solved with noisy stars: the true axis
// lies inside the stated radius about as often as promised, and the radius
// is not many times the actual error.
TEST_F(AxisUncertainty, TwoPictureReadingsCalibrated) {
    std::mt19937 rng(23);
    Figures all, small;
    const double turns[] = {12, 25, 45, 70, 90, 120, -60, -100};
    for (const Scenario& sc : kScenarios)
        for (const double turn : turns)
            for (int repeat = 0; repeat < 4; ++repeat) {
                const int stars = 12 + int(rng() % 60);
                const double noise = 0.2 + 0.1 * (rng() % 5);
                Mount mount = Mount::aligned(sc.site, sc.errAz, sc.errAlt, sc.camAz, sc.camAlt);
                const Site site{sc.site.latitude * DEG, sc.site.longitude * DEG};
                const double when = t1 + (repeat * 37 + 11) * MINUTE;
                const CameraView v1 = skyViewAt(mount, when);
                mount.turn(turn);
                // Pictures are of the sky: a turn that puts the camera under
                // the horizon takes none.
                if (mount.boresight.z < std::sin(10 * DEG)) continue;
                const CameraView v2 = skyViewAt(mount, when + (1 + repeat) * MINUTE);
                AxisChain chain;
                const PictureSolution p1 = solvedWithNoise(v1, stars, noise, rng, repeat != 3);
                const PictureSolution p2 = solvedWithNoise(v2, stars, noise, rng, repeat != 3);
                chain.first(p1);
                const SecondReading r = chain.second(p2, site);
                const double error = offArcmin(r.raAxeNow, r.decAxeNow,
                                               airlessOfDate(mount.axis, sc.site, v1.dayCount));
                // Only the solves err here: their part of the radius, which
                // the reading's own radius holds with what they do not show.
                const double solves = coverageArcmin(twoPictureCovariance(p1, p2));
                EXPECT_GT(r.axisUncertaintyArcmin, solves);
                all.add(error, solves);
                if (std::fabs(turn) < 30) small.add(error, solves);
            }
    all.print("two pictures");
    small.print("two pictures, turns under 30 degrees");
    ASSERT_GE(all.errors.size(), 20u);
    EXPECT_GE(all.coverage(), 0.8);
    EXPECT_LE(all.coverage(), 0.97); // a radius far too large would hold them all
    EXPECT_GE(all.medianRatio(), 1.0);
    EXPECT_LE(all.medianRatio(), 3.0);
    EXPECT_GE(small.coverage(), 0.75);
}

// A small turn between the two pictures enlarges the uncertainty about as
// 1 / sin(turn), from the same pictures' errors.
TEST_F(AxisUncertainty, SmallTurnsEnlargeIt) {
    const Scenario sc = kScenarios[0];
    const Site site{sc.site.latitude * DEG, sc.site.longitude * DEG};
    auto stated = [&](double turn) {
        Mount mount = Mount::aligned(sc.site, sc.errAz, sc.errAlt, sc.camAz, sc.camAlt);
        const CameraView v1 = skyViewAt(mount, t1);
        mount.turn(turn);
        const CameraView v2 = skyViewAt(mount, t1 + MINUTE);
        const PlacementError e = pictureError({30, kWidth, kHeight, 0}, kScale);
        // The solves' part of the radius: what the turn scales.
        return coverageArcmin(twoPictureCovariance(
            {v1.raDeg * DEG, v1.decDeg * DEG, v1.rotationDeg * DEG, v1.dayCount, e},
            {v2.raDeg * DEG, v2.decDeg * DEG, v2.rotationDeg * DEG, v2.dayCount, e}));
    };
    const double at90 = stated(90), at10 = stated(10), at30 = stated(30);
    EXPECT_GT(at90, 0.05);
    EXPECT_GT(at30 / at90, 1 / std::sin(30 * DEG) * 0.7);
    EXPECT_LT(at30 / at90, 1 / std::sin(30 * DEG) * 1.5);
    EXPECT_GT(at10 / at90, 1 / std::sin(10 * DEG) * 0.7);
    EXPECT_LT(at10 / at90, 1 / std::sin(10 * DEG) * 1.5);
    // Pictures that tell nothing of their errors still get an uncertainty.
    Mount mount = Mount::aligned(sc.site, sc.errAz, sc.errAlt, sc.camAz, sc.camAlt);
    const CameraView v1 = skyViewAt(mount, t1);
    mount.turn(60);
    const CameraView v2 = skyViewAt(mount, t1 + MINUTE);
    AxisChain chain;
    chain.first({v1.raDeg * DEG, v1.decDeg * DEG, v1.rotationDeg * DEG, v1.dayCount,
                 pictureError({}, kScale)});
    EXPECT_GT(chain
                  .second({v2.raDeg * DEG, v2.decDeg * DEG, v2.rotationDeg * DEG, v2.dayCount,
                           pictureError({}, kScale)},
                          site)
                  .axisUncertaintyArcmin,
              0.05);
}

// Adjustments carry the axis on: each reading's uncertainty holds the axis's
// earlier one and the new pictures' errors, so it never shrinks along a
// chain, and it covers the true axis as the two-picture reading does.
TEST_F(AxisUncertainty, AdjustmentsCarryItOn) {
    std::mt19937 rng(71);
    Figures carried;
    struct Step {
        double alt, az, minutes;
    };
    const Step steps[] = {{-15, 20, 5}, {4, -6, 4}, {-1, 1.5, 6}};
    for (const Scenario& sc : kScenarios)
        for (const double turn : {40.0, 80.0, -70.0}) {
            const int stars = 15 + int(rng() % 40);
            const double noise = 0.3;
            Mount mount = Mount::aligned(sc.site, sc.errAz, sc.errAlt, sc.camAz, sc.camAlt);
            const Site site{sc.site.latitude * DEG, sc.site.longitude * DEG};
            AxisChain chain;
            chain.first(solvedWithNoise(skyViewAt(mount, t1), stars, noise, rng));
            mount.turn(turn);
            if (mount.boresight.z < std::sin(10 * DEG)) continue; // under the horizon
            double when = t1 + 2 * MINUTE;
            double before =
                chain.second(solvedWithNoise(skyViewAt(mount, when), stars, noise, rng), site)
                    .axisUncertaintyArcmin;
            for (const Step& s : steps) {
                mount.adjustAltitude(s.alt);
                mount.adjustAzimuth(s.az);
                when += s.minutes * MINUTE;
                const CameraView v = skyViewAt(mount, when);
                const AdjustReading r = chain.adjust(solvedWithNoise(v, stars, noise, rng), site);
                EXPECT_GE(r.axisUncertaintyArcmin, before * 0.999);
                before = r.axisUncertaintyArcmin;
                carried.add(offArcmin(r.raAxeNow, r.decAxeNow,
                                      airlessOfDate(mount.axis, sc.site, v.dayCount)),
                            r.axisUncertaintyArcmin);
            }
        }
    carried.print("adjustments");
    ASSERT_GE(carried.errors.size(), 20u);
    EXPECT_GE(carried.coverage(), 0.8);
    EXPECT_GE(carried.medianRatio(), 1.0);
    EXPECT_LE(carried.medianRatio(), 4.0);
}

// The Pole reading: the sky position of a pixel away from the centre is
// less well known than the centre, and outside the picture worse still;
// against the scatter of simulated fits there.
TEST(PoleUncertainty, GrowsWithTheOffsetAsFitsScatter) {
    std::mt19937 rng(3);
    const double noise = 0.4;
    for (const int stars : {25, 100})
        for (const auto& [x, y] : {std::pair{0.0, 0.0}, std::pair{1000.0, 500.0},
                                   std::pair{1400.0, -900.0}, std::pair{2500.0, 0.0}}) {
            double ss = 0;
            const int runs = 2000;
            for (int i = 0; i < runs; ++i) {
                const StarFit f = fitStars(stars, kWidth, kHeight, noise, rng);
                ss += std::pow(f.errorAt(x, y, false), 2) + std::pow(f.errorAt(x, y, true), 2);
            }
            const double simulated = std::sqrt(ss / (2 * runs)) * kScale * ARCSEC;
            const SolveQuality q{stars, kWidth, kHeight, noise * std::sqrt(2.0) * kScale};
            EXPECT_NEAR(positionError(q, kScale, x, y) / simulated, 1, 0.15)
                << stars << " stars at " << x << ", " << y;
        }
    const SolveQuality q{25, kWidth, kHeight, 0};
    const double atCentre = poleUncertaintyArcmin(q, kScale, 0, 0);
    EXPECT_NEAR(atCentre,
                pictureError(q, kScale).centre * std::sqrt(-2 * std::log(1 - kAxisCoverage)) / DEG *
                    60,
                1e-9);
    const double inside = poleUncertaintyArcmin(q, kScale, 1200, 0);
    const double outside = poleUncertaintyArcmin(q, kScale, 3000, 0);
    EXPECT_GT(inside, atCentre);
    EXPECT_GT(outside, 3 * inside);
}
