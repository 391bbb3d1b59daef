// The bridge end to end with the real astrometry.net through the solver tree,
// on generated pictures whose true centre is known.
#include "drift/drift_table.h"
#include "pointer/an_parameters.h"
#include "polar/exiftool.h"
#include "proto/astrometry_net.h"
#include "readings/lens_choice.h"
#include "readings/solver.h"
#include "simulate/sky_simulator.h"
#include "solve/solve_step.h"
#include "solve/solver_engine.h"
#include "solve/star_list.h"
#include "solve/tan_wcs.h"
#include "solve/work_folder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <set>

namespace fs = std::filesystem;

namespace {
constexpr double DEG = std::numbers::pi / 180;
const std::string kPictures = TEST_PICTURES;

// Angular distance in arc-seconds.
double separation(double ra1, double dec1, double ra2, double dec2) {
    double c =
        std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    return std::acos(std::min(1.0, c)) / DEG * 3600;
}

class Solve : public ::testing::Test {
  protected:
    testsupport::TempDir dir{"aimkit-solve"};
    fs::path work = dir.path();
    WorkFolder run{(work / "Temp").string()};
    SolverSetup setup{TEST_TREE, run.path(), DEFAULT_PARAM, {}, {}};
    TLens lens = defaultLens();
    std::string staged;
    bool solve(const std::string& picture, bool verify, double& ra, double& dec, double& rot,
               double& scale, std::string& msg, TStrings* memo = nullptr, int crop = 0) {
        SolveOptions options = solveOptionsFor(lens);
        options.cropIndex = crop;
        SolvedPicture solved;
        bool ok = solvePicture(setup, picture, options, verify, memo, solved).solved();
        staged = solved.staged;
        msg = solved.message;
        ra = solved.field.ra, dec = solved.field.dec, rot = solved.field.rotation;
        scale = solved.field.scale;
        return ok;
    }
};
} // namespace

TEST_F(Solve, StandardPresetFindsTheRenderedCentreAndVerifies) {
    double ra = 0, dec = 0, rot = 0, scale = 0;
    std::string msg;
    TStringList log;
    ASSERT_TRUE(solve(kPictures + "/field30.jpg", false, ra, dec, rot, scale, msg, &log)) << msg;
    EXPECT_LT(separation(ra, dec, 83.6 * DEG, -5.4 * DEG), 10.0);
    EXPECT_NEAR(rot / DEG, 30 - 180, 0.05); // the top's position angle, less a half turn
    EXPECT_NEAR(scale, 36, 0.05);
    EXPECT_EQ(msg.rfind("Ra 83.", 0), 0u) << msg;
    EXPECT_FALSE(log.lines.empty()); // solve-field's own lines reached the log

    ASSERT_TRUE(solve(kPictures + "/field30.jpg", true, ra, dec, rot, scale, msg)) << msg;
    EXPECT_LT(separation(ra, dec, 83.6 * DEG, -5.4 * DEG), 10.0);

    // The centre pixel, in wcs-xy2rd's convention, is the solved centre.
    double pra = 0, pdec = 0;
    ASSERT_TRUE(WCS_XY2RD(setup, staged, 3000 * 0.5 + 0.5, 2000 * 0.5 + 0.5, pra, pdec));
    EXPECT_LT(separation(pra, pdec, ra, dec), 1.0);
    // A pixel 1000 to the right lies 10 degrees away on the tangent plane.
    ASSERT_TRUE(WCS_XY2RD(setup, staged, 1500.5 + 1000, 1000.5, pra, pdec));
    EXPECT_NEAR(separation(pra, pdec, ra, dec) / 3600, std::atan(10 * DEG) / DEG, 0.01);

    // The bridge's own pair on the staged copy: a solve, then its
    // verification from the solution file the solve left.
    FieldSolution field;
    ASSERT_TRUE(SOLVE_FIELD(setup, staged, SolveOptions{}, field, msg, nullptr)) << msg;
    fs::remove(solvedMarkerPath(staged));
    ASSERT_TRUE(VERIFY_FIELD(setup, staged, SolveOptions{}, field, msg, nullptr)) << msg;
    EXPECT_TRUE(fs::exists(solvedMarkerPath(staged))); // the verify run solved it again
    EXPECT_LT(separation(field.ra, field.dec, 83.6 * DEG, -5.4 * DEG), 10.0);
}

TEST_F(Solve, CroppedPictureSolvesWithTheSameCentre) {
    lens.LOWERFOV = "10";
    lens.UPPERFOV = "20";
    double ra = 0, dec = 0, rot = 0, scale = 0;
    std::string msg;
    ASSERT_TRUE(solve(kPictures + "/field30.jpg", false, ra, dec, rot, scale, msg, nullptr, 1))
        << msg;
    EXPECT_LT(separation(ra, dec, 83.6 * DEG, -5.4 * DEG), 30.0); // half the stars
}

TEST_F(Solve, NoiseFailsAndAStaleMarkerDoesNotHelp) {
    double ra = 0, dec = 0, rot = 0, scale = 0;
    std::string msg;
    EXPECT_FALSE(solve(kPictures + "/noise.jpg", false, ra, dec, rot, scale, msg));
    EXPECT_EQ(msg, "Solving failed");

    // The field solved first; then a noise picture, staged without emptying
    // the folder, must not count as solved.
    ASSERT_TRUE(solve(kPictures + "/field30.jpg", false, ra, dec, rot, scale, msg));
    fs::create_directories(work / "other");
    fs::copy_file(kPictures + "/noise.jpg", work / "other" / "field30.jpg");
    std::string staged = TRANSFERT_FILE((work / "other" / "field30.jpg").string(), run.path(), 0);
    FieldSolution field;
    EXPECT_FALSE(SOLVE_FIELD(setup, staged, SolveOptions{}, field, msg, nullptr));
    EXPECT_EQ(msg, "Solving failed");
}

TEST_F(Solve, ANameThatTheSolverWouldNotTakeSolves) {
    // solve-field builds shell commands from file names: a backquote broke it.
    const std::string name = (work / "M42 `date` $(id) 'q' \"d\".jpg").string();
    fs::copy_file(kPictures + "/field30.jpg", name);
    double ra = 0, dec = 0, rot = 0, scale = 0;
    std::string msg;
    ASSERT_TRUE(solve(name, false, ra, dec, rot, scale, msg)) << msg;
    EXPECT_LT(separation(ra, dec, 83.6 * DEG, -5.4 * DEG), 10.0);
}

TEST_F(Solve, ManySolvesLeaveNothingOutsideTheTemporaryFolder) {
    // What the solver's tools leave when they use the system's temporary
    // folder: tmp.ppm.*, tmp.uncompressed.*, tmpXXXXXXXX.pnm ... (other tests
    // and programs running at the same time make files and folders of their
    // own there, such as mktemp's tmp.XXXXXXXXXX, which has no second dot).
    auto listing = [] {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(fs::temp_directory_path())) {
            std::string name = e.path().filename().string(), ext = e.path().extension().string();
            const bool solverTemp =
                name.rfind("tmp.", 0) == 0 && name.find('.', 4) != std::string::npos;
            if (solverTemp || ext == ".pnm" || ext == ".ppm" || ext == ".fits") names.insert(name);
        }
        return names;
    };
    std::ofstream((work / "empty.jpg").string());
    {
        std::ifstream in(kPictures + "/field30.jpg", std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream((work / "truncated.jpg").string(), std::ios::binary)
            << bytes.substr(0, bytes.size() / 3);
    }
    const std::vector<std::string> pictures = {
        kPictures + "/noise.jpg", (work / "empty.jpg").string(), (work / "truncated.jpg").string(),
        kPictures + "/field30.jpg"};
    auto before = listing();
    int solved = 0;
    for (int i = 0; i < 20; ++i) {
        double ra = 0, dec = 0, rot = 0, scale = 0;
        std::string msg;
        try {
            solved += solve(pictures[i % pictures.size()], false, ra, dec, rot, scale, msg) ? 1 : 0;
        } catch (const StagingError&) {
        }
    }
    EXPECT_EQ(solved, 5);
    // Only what the last solve needs stays in the run's folder: none of the
    // solver's working files (the engine in the tool, which solved the last
    // picture, starts no solver process and needs no such folder at all).
    const fs::path solverTemp = run.path() + "/tmp";
    EXPECT_TRUE(!fs::exists(solverTemp) || fs::is_empty(solverTemp));
    std::set<std::string> left;
    for (const auto& name : listing())
        if (!before.count(name)) left.insert(name);
    EXPECT_TRUE(left.empty()) << "left behind, for example " << *left.begin();
}

// A series whose R.A. crosses 0h: the deltas stay the few arc-seconds of the
// drift, J2000 and precessed, and R.A. is written in [0, 360).
TEST_F(Solve, DriftAcrossZeroHoursStaysSmall) {
    std::vector<std::string> pictures;
    for (int i = 0; i < 3; ++i) {
        std::string path = (work / ("seam-" + std::to_string(i) + ".jpg")).string();
        SkyPictureSpec shot;
        shot.ra = std::fmod(359.99 + i * 0.01, 360.0); // 36" of R.A. a minute
        shot.dec = 20;
        shot.roll = 10;
        shot.seed = 40 + i;
        shot.time = "2026:12:15 03:0" + std::to_string(i) + ":00";
        renderSkyPicture(shot, path); // 12 degrees wide
        pictures.push_back(path);
    }
    lens.LOWERFOV = "8";
    lens.UPPERFOV = "16";
    for (bool jnow : {false, true}) {
        TrackedPicture reference;
        for (int i = 0; i < 3; ++i) {
            TrackedPicture p;
            ASSERT_TRUE(readTrackingPicture(setup, pictures[static_cast<std::size_t>(i)],
                                            solveOptionsFor(lens), false, jnow, 46371.0,
                                            std::string(TEST_BIN_DIR) + "/", nullptr, p)
                            .solved());
            if (i == 0) reference = p;
            EXPECT_GE(p.ra, 0);
            EXPECT_LT(p.ra, 2 * std::numbers::pi);
            std::string line = driftLine(p, reference);
            std::vector<std::string> f;
            std::size_t start = 0, tab;
            while ((tab = line.find('\t', start)) != std::string::npos)
                f.push_back(line.substr(start, tab - start)), start = tab + 1;
            f.push_back(line.substr(start));
            ASSERT_EQ(f.size(), 9u);
            EXPECT_GE(std::stod(f[2]), 0.0) << line;
            EXPECT_NEAR(std::stod(f[6]), i * 36.0, 3.0) << (jnow ? "JNow " : "J2000 ") << line;
            EXPECT_NEAR(std::stod(f[8]), 0.0, 60.0) << line; // no turn of the field
        }
    }
}

// The star list made in the tool gives solve-field's own answer. Unverified,
// the classic path's centre depends on which stars its annealing kept by a
// fraction of a pixel (it lies 7" from the rendered centre here, at 36" a
// pixel), while the star list's solution, fitted to every catalogue star in
// the picture, lies within 2" of it: the two within 10"; verified, within 2"
// and 0.01 degree.
TEST_F(Solve, StarListGivesTheClassicAnswer) {
    const std::string picture = kPictures + "/field30.jpg";
    SolveOptions classic = solveOptionsFor(lens);
    classic.classic = true;
    SolvedPicture a, b, c, d;
    ASSERT_TRUE(solvePicture(setup, picture, classic, false, nullptr, a).solved());
    EXPECT_FALSE(a.starList);
    ASSERT_TRUE(solvePicture(setup, picture, solveOptionsFor(lens), false, nullptr, b).solved());
    EXPECT_TRUE(b.starList);
    EXPECT_GT(b.timing.stars, 100);
    EXPECT_LT(separation(a.field.ra, a.field.dec, b.field.ra, b.field.dec), 10.0);
    EXPECT_LT(separation(b.field.ra, b.field.dec, 83.6 * DEG, -5.4 * DEG), 2.0);
    // Fitted in the tool, with the parameter text's distortion polynomials
    // (the engine solves without them), the engine's match count kept.
    std::ifstream fitted(solutionFilePath(b.staged), std::ios::binary);
    const std::string header((std::istreambuf_iterator<char>(fitted)), {});
    EXPECT_NE(header.find("A_ORDER =                    2"), std::string::npos);
    EXPECT_GT(b.field.quality.matchedStars, 10);
    EXPECT_NEAR(a.field.rotation / DEG, b.field.rotation / DEG, 0.01);

    SolveOptions hinted = solveOptionsFor(lens);
    hinted.hint = hintFrom(a.field, true, 5);
    ASSERT_TRUE(solvePicture(setup, picture, hinted, false, nullptr, c).solved());
    EXPECT_TRUE(c.starList);
    EXPECT_LT(separation(a.field.ra, a.field.dec, c.field.ra, c.field.dec), 10.0);
    EXPECT_LT(separation(c.field.ra, c.field.dec, 83.6 * DEG, -5.4 * DEG), 2.0);
    // Verified both ways, the answers agree as well.
    SolvedPicture va, vb;
    ASSERT_TRUE(solvePicture(setup, picture, classic, true, nullptr, va).solved());
    ASSERT_TRUE(solvePicture(setup, picture, hinted, true, nullptr, vb).solved());
    EXPECT_LT(separation(va.field.ra, va.field.dec, vb.field.ra, vb.field.dec), 2.0);
    EXPECT_NEAR(va.field.rotation / DEG, vb.field.rotation / DEG, 0.01);
    // A hint 90 degrees off fails, and the unhinted star list still solves.
    SolveOptions wrong = hinted;
    wrong.hint->ra += 90 * DEG;
    ASSERT_TRUE(solvePicture(setup, picture, wrong, false, nullptr, d).solved());
    EXPECT_TRUE(d.starList);
    EXPECT_LT(separation(a.field.ra, a.field.dec, d.field.ra, d.field.dec), 10.0);
    EXPECT_LT(separation(d.field.ra, d.field.dec, 83.6 * DEG, -5.4 * DEG), 2.0);
}

// A blind search tries the parity the caller keeps from the rig's last
// solved picture first (a camera's own before any): a mirrored picture still
// solves at its centre, and the next search starts from its parity.
TEST_F(Solve, AMirroredPictureSolvesAndItsParityIsTriedFirstNext) {
    lens.LOWERFOV = "5";
    lens.UPPERFOV = "12";
    SolveOptions options = solveOptionsFor(lens);
    EXPECT_EQ(likelyParityOf("first.jpg", options), Parity::Negative);
    for (bool mirrored : {true, false}) {
        SCOPED_TRACE(mirrored ? "mirrored" : "as the camera wrote it");
        SkyPictureSpec shot;
        shot.ra = 180, shot.dec = 40, shot.roll = 20, shot.scale = 20;
        shot.width = 1440, shot.height = 960;
        shot.mirrored = mirrored;
        const std::string picture = (work / (mirrored ? "mirrored.jpg" : "plain.jpg")).string();
        renderSkyPicture(shot, picture);
        SolvedPicture p;
        ASSERT_TRUE(solvePicture(setup, picture, options, false, nullptr, p).solved());
        EXPECT_TRUE(p.inProcess);
        EXPECT_LT(separation(p.field.ra, p.field.dec, 180 * DEG, 40 * DEG), 10.0);
        EXPECT_EQ(p.field.parity, mirrored ? Parity::Positive : Parity::Negative);
        options.likelyParity = p.field.parity;
        EXPECT_EQ(likelyParityOf("next.jpg", options), p.field.parity);
    }
}

// The solver takes a match only when all its stars lie within the hint's
// radius, so a hint's radius says how far the centre may have moved and the
// search reaches the field's edges: a 30 degree field hinted within a degree
// (or less) of its last centre solves at the unhinted answer.
TEST_F(Solve, HintedNearTheLastCentreSolvesAWideField) {
    const std::string picture = kPictures + "/field30.jpg";
    SolvedPicture unhinted;
    ASSERT_TRUE(
        solvePicture(setup, picture, solveOptionsFor(lens), false, nullptr, unhinted).solved());
    // Limits that leave out the field's true width: only the hint can solve it.
    TLens wrongLimits = lens;
    wrongLimits.LOWERFOV = "50";
    wrongLimits.UPPERFOV = "60";
    for (double radius : {1.0, 0.25}) {
        SCOPED_TRACE(radius);
        SolveOptions hinted = solveOptionsFor(wrongLimits);
        hinted.hint = hintFrom(unhinted.field, true, radius);
        SolvedPicture p;
        ASSERT_TRUE(solvePicture(setup, picture, hinted, false, nullptr, p).solved());
        EXPECT_TRUE(p.starList);
        EXPECT_LT(separation(unhinted.field.ra, unhinted.field.dec, p.field.ra, p.field.dec), 6.0);
        EXPECT_NEAR(unhinted.field.rotation / DEG, p.field.rotation / DEG, 0.01);
    }
    SolvedPicture unsolvable;
    EXPECT_FALSE(
        solvePicture(setup, picture, solveOptionsFor(wrongLimits), false, nullptr, unsolvable)
            .solved());
}

// A picture larger than the extraction's pixel budget is decoded (JPEG) or
// binned (FITS) further down than asked; its stars must still be listed
// where they are in the picture's own pixels. The sizes are odd, so a
// decoded pixel is not a whole divisor of the picture: a scale taken from
// the picture's width over the decoded width puts the far stars a pixel or
// two off.
TEST_F(Solve, ALargePictureIsExtractedSmallerWithItsStarsInPlace) {
    SkyPictureSpec shot;
    shot.ra = 120, shot.dec = 30, shot.roll = 25, shot.scale = 10;
    shot.width = 4001, shot.height = 3001;
    shot.seed = 5;
    std::vector<std::pair<double, double>> truth; // FITS pixels (the first pixel's centre is 1)
    for (const CatalogueStar& s : queryStars(shot.ra, shot.dec, 8)) {
        double x = 0, y = 0;
        if (projectStar(shot, s.ra, s.dec, x, y) && x > 0 && y > 0 && x < shot.width - 1 &&
            y < shot.height - 1)
            truth.emplace_back(x + 1, y + 1);
    }
    ASSERT_GT(truth.size(), 200u);
    ASSERT_GT(static_cast<long long>(shot.width) * shot.height, 4 * kExtractionPixels);
    for (const char* name : {"large.jpg", "large.fits"}) {
        SCOPED_TRACE(name);
        const std::string picture = (work / name).string();
        renderSkyPicture(shot, picture);
        const StarListStats stats = findStars(picture, 1, 5);
        EXPECT_EQ(stats.width, shot.width);
        EXPECT_EQ(stats.height, shot.height);
        ASSERT_GE(stats.list.size(), 100u);
        // Each of the brightest listed stars against its nearest rendered star.
        std::vector<double> off;
        for (std::size_t i = 0; i < 100; ++i) {
            const ListedStar& s = stats.list[i];
            double best = 1e9;
            for (const auto& [x, y] : truth)
                best = std::min(best, std::hypot(s.x - x, s.y - y));
            off.push_back(best);
        }
        std::sort(off.begin(), off.end());
        EXPECT_LT(off[50], 0.5);
        EXPECT_LT(off[80], 1.0);
    }
}

// A frame just over the extraction's size (full HD is 2.07 million pixels)
// is extracted whole: halved, a faint one kept a third of its stars.
TEST_F(Solve, AFullHdFrameIsExtractedWhole) {
    SkyPictureSpec shot;
    shot.ra = 180, shot.dec = 40, shot.scale = 15;
    shot.width = 1920, shot.height = 1080;
    ASSERT_GT(static_cast<long long>(shot.width) * shot.height, kExtractionPixels);
    for (const char* name : {"full hd.jpg", "full hd.fits"}) {
        SCOPED_TRACE(name);
        const std::string picture = (work / name).string();
        renderSkyPicture(shot, picture);
        const StarListStats stats = findStars(picture, 1, 5);
        EXPECT_EQ(stats.extractedWidth, shot.width);
        EXPECT_EQ(stats.extractedHeight, shot.height);
        EXPECT_GT(stats.stars, 50);
    }
}

// The same picture as its JPEG, stored as 8-bit FITS or as scaled 16-bit
// FITS (8-bit levels times 64, 128, 256, as a camera of fewer bits writes
// them): the preset's sigma counts the levels' steps, so each list holds the
// 8-bit one's stars and no rounding of the scaled levels (a sigma of 5 in
// 16-bit units kept thousands), about as many as the JPEG's (whose
// compression adds peaks of its own), and each solves from it at the JPEG's
// answer.
TEST_F(Solve, EightBitAndScaledFitsSolveLikeTheirJpegFromTheList) {
    lens.LOWERFOV = "5";
    lens.UPPERFOV = "12";
    const SolveOptions options = solveOptionsFor(lens);
    SkyPictureSpec shot;
    shot.ra = 180, shot.dec = 40, shot.roll = 20, shot.scale = 20;
    shot.width = 1440, shot.height = 960;
    const std::string jpeg = (work / "levels.jpg").string();
    renderSkyPicture(shot, jpeg);
    SolvedPicture j;
    ASSERT_TRUE(solvePicture(setup, jpeg, options, false, nullptr, j).solved());
    ASSERT_TRUE(j.starList);
    const int jpegFound = findStars(jpeg, options.downsample, options.sigma).found;
    int eightBitFound = 0;
    struct Case {
        const char* name;
        int bitpix, step;
    };
    const Case cases[] = {{"levels x1.fits", 8, 1},
                          {"levels x64.fits", 16, 64},
                          {"levels x128.fits", 16, 128},
                          {"levels x256.fits", 16, 256}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = (work / c.name).string();
        shot.fitsBitpix = c.bitpix;
        shot.fitsLevelStep = c.step;
        renderSkyPicture(shot, picture);
        const StarListStats stats = findStars(picture, options.downsample, options.sigma);
        EXPECT_DOUBLE_EQ(stats.step, c.step);
        if (c.step == 1) eightBitFound = stats.found;
        EXPECT_NEAR(stats.found, eightBitFound, 2);
        EXPECT_GT(stats.found, jpegFound / 3);
        EXPECT_LT(stats.found, jpegFound * 3 / 2);
        SolvedPicture p;
        ASSERT_TRUE(solvePicture(setup, picture, options, false, nullptr, p).solved());
        EXPECT_TRUE(p.starList);
        EXPECT_EQ(p.timing.classic, 0);
        EXPECT_LT(separation(j.field.ra, j.field.dec, p.field.ra, p.field.dec), 20.0);
        EXPECT_NEAR(j.field.rotation / DEG, p.field.rotation / DEG, 0.05);
    }
}

// A short exposure on a camera with little noise: its stars lie under the
// preset's sigma, so the first list is thin; the list made again at the
// picture's measured noise solves it, before solve-field's own extraction.
TEST_F(Solve, FaintStarsSolveFromASecondListCutAtTheNoise) {
    lens.LOWERFOV = "5";
    lens.UPPERFOV = "12";
    const SolveOptions options = solveOptionsFor(lens);
    SkyPictureSpec shot;
    shot.ra = 180, shot.dec = 40, shot.roll = 20, shot.scale = 20;
    shot.width = 1440, shot.height = 960;
    shot.levelNoise = 0.6, shot.exposure = 0.03;
    struct Case {
        const char* name;
        int bitpix, step;
    };
    const Case cases[] = {
        {"faint.jpg", 16, 0}, {"faint x1.fits", 8, 1}, {"faint x64.fits", 16, 64}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = (work / c.name).string();
        shot.fitsBitpix = c.bitpix;
        shot.fitsLevelStep = c.step;
        renderSkyPicture(shot, picture);
        const StarListStats first = findStars(picture, options.downsample, options.sigma);
        EXPECT_LT(first.stars, 50);
        SolvedPicture p;
        ASSERT_TRUE(solvePicture(setup, picture, options, false, nullptr, p).solved());
        EXPECT_TRUE(p.starList);
        EXPECT_EQ(p.timing.starLists, 2);
        EXPECT_GT(p.timing.stars, first.stars);
        EXPECT_EQ(p.timing.classic, 0);
        EXPECT_LT(separation(p.field.ra, p.field.dec, 180 * DEG, 40 * DEG), 20.0);
    }
}

// A picture without stars (a blank frame, or noise) is refused from its
// lists, the second cut at its noise: solve-field's own extraction is not
// run, whatever the format.
TEST_F(Solve, AStarlessPictureIsRefusedFromItsLists) {
    struct Case {
        const char* name;
        double noise;
        int bitpix, step;
    };
    const Case cases[] = {{"blank.jpg", 0, 16, 0},           {"blank x1.fits", 0, 8, 1},
                          {"blank x64.fits", 0, 16, 64},     {"noise x1.fits", 2.5, 8, 1},
                          {"noise x256.fits", 0.7, 16, 256}, {"noise.fits", 0, 16, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SkyPictureSpec shot;
        shot.noiseOnly = true;
        shot.levelNoise = c.noise;
        shot.fitsBitpix = c.bitpix;
        shot.fitsLevelStep = c.step;
        const std::string picture = (work / c.name).string();
        renderSkyPicture(shot, picture);
        SolvedPicture p;
        const SolveOutcome o =
            solvePicture(setup, picture, solveOptionsFor(lens), false, nullptr, p);
        EXPECT_EQ(o.status, SolveStatus::NotSolved);
        EXPECT_EQ(o.message, "Solving failed");
        EXPECT_TRUE(p.timing.told);
        EXPECT_EQ(p.timing.classic, 0);
        EXPECT_LT(p.timing.stars, 10);
    }
}

// A second list made after a long first one that the engine searched to the
// full depth is searched to its 20 brightest stars only: stars that match no
// pattern of the sky's (random places) are refused with words saying how
// deep each list was searched, from the lists alone; a sky of the same
// noise still solves. The preset's sigma lies under the noise, so the
// first list holds noise among its stars and a second is cut at the noise.
TEST_F(Solve, ASecondListAfterALongFirstIsSearchedToItsBrightestStars) {
    lens.LOWERFOV = "8";
    lens.UPPERFOV = "16";
    lens.SIGMA = 1;
    const SolveOptions options = solveOptionsFor(lens);
    SkyPictureSpec shot;
    shot.ra = 150, shot.dec = 30, shot.levelNoise = 4;
    SkyPictureSpec random = shot;
    std::mt19937 draw(7);
    std::uniform_real_distribution<double> across(-5.5, 5.5), down(-3.5, 3.5), mag(3, 7);
    for (int i = 0; i < 150; ++i)
        random.stars.push_back(
            {150 + across(draw) / std::cos(30 * DEG), 30 + down(draw), mag(draw)});
    struct Case {
        const char* name;
        const SkyPictureSpec& shot;
        bool solves;
    };
    const Case cases[] = {{"random stars.jpg", random, false}, {"sky.jpg", shot, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string picture = (work / c.name).string();
        renderSkyPicture(c.shot, picture);
        SolvedPicture p;
        const SolveOutcome o = solvePicture(setup, picture, options, false, nullptr, p);
        if (c.solves) {
            EXPECT_TRUE(o.solved()) << o.cause;
            EXPECT_LT(separation(p.field.ra, p.field.dec, 150 * DEG, 30 * DEG), 20.0);
            continue;
        }
        const StarListStats first = findStars(picture, options.downsample, options.sigma);
        EXPECT_GE(first.stars, 50);
        EXPECT_EQ(o.status, SolveStatus::NotSolved);
        EXPECT_EQ(o.message, "Solving failed");
        EXPECT_EQ(p.timing.starLists, 2);
        EXPECT_EQ(p.timing.boundDepth, 20);
        EXPECT_EQ(o.cause, "The solver found no solution in the first star list's 40 brightest "
                           "stars, nor in the 20 brightest of a second list cut at the noise");
        EXPECT_TRUE(p.timing.told);
        EXPECT_EQ(p.timing.classic, 0);
    }
}

// A nebula is one vast object of thousands of peaks. Split peak by peak it
// took seconds; bounded, the list keeps the brightest few hundred, and the
// picture still solves from it at the classic answer (within a pixel, 36"),
// and within 10" of where it was rendered.
TEST_F(Solve, NebulousPictureSolvesFromTheBoundedList) {
    const std::string picture = kPictures + "/nebula30.jpg";
    const std::string list = (work / "nebula.xyls").string();
    struct Case {
        StarListBounds bounds;
        int atMost;
    };
    const Case cases[] = {
        {StarListBounds{}, StarListBounds{}.keep}, {{10, 100}, 100}, {{1000, 0}, 0}};
    int unbounded = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bounds.keep);
        StarListStats stats = makeStarList(picture, list, 2, 5, c.bounds);
        if (c.atMost == 0) {
            unbounded = stats.found;
            EXPECT_EQ(stats.stars, stats.found);
        } else {
            EXPECT_EQ(stats.stars, std::min(c.atMost, stats.found));
        }
    }
    // The picture is what it stands for: far more peaks than any list keeps.
    EXPECT_GT(unbounded, 2000);

    SolveOptions classic = solveOptionsFor(lens);
    classic.classic = true;
    SolvedPicture a, b;
    ASSERT_TRUE(solvePicture(setup, picture, classic, false, nullptr, a).solved());
    ASSERT_TRUE(solvePicture(setup, picture, solveOptionsFor(lens), false, nullptr, b).solved());
    EXPECT_TRUE(b.starList);
    EXPECT_LE(b.timing.stars, StarListBounds{}.keep);
    EXPECT_LT(separation(a.field.ra, a.field.dec, b.field.ra, b.field.dec), 36.0);
    EXPECT_LT(separation(b.field.ra, b.field.dec, 83.8 * DEG, -5.4 * DEG), 10.0);
    EXPECT_NEAR(a.field.rotation / DEG, b.field.rotation / DEG, 0.05);
}

// A picture that does not solve costs no more than its lists: a long list
// that did not solve is the answer (solve-field's own extraction would find
// the same stars), and so is an empty one, or one of too few stars, cut at
// the picture's noise (the same extractor found nothing more above it); only
// a thin list of enough stars, or an empty one from a picture too small to
// tell, goes on to solve-field.
TEST_F(Solve, FailureRunsTheClassicPathOnlyAfterAThinList) {
    // A few stars on a dark sky: too few for a solution from the list.
    SkyPictureSpec few;
    few.ra = 10, few.dec = 10;
    for (int i = 0; i < 5; ++i)
        few.stars.push_back({10 + 0.2 * i, 10 + 0.15 * (i % 3), 4.0});
    renderSkyPicture(few, (work / "five stars.jpg").string());
    // Twenty stars in no pattern of the sky's: enough to try, too few to tell.
    SkyPictureSpec twenty = few;
    twenty.stars.clear();
    for (int i = 0; i < 20; ++i)
        twenty.stars.push_back({8 + 0.45 * (i % 5), 8 + 0.6 * (i / 5) + 0.07 * (i % 3), 4.5});
    renderSkyPicture(twenty, (work / "twenty stars.jpg").string());
    // Too small a picture for its empty list to tell.
    SkyPictureSpec small;
    small.width = 120, small.height = 80, small.noiseOnly = true;
    renderSkyPicture(small, (work / "small noise.jpg").string());
    struct Case {
        std::string picture;
        const char* lower;
        const char* upper;
        bool classicRuns;
        int stars; // at least
    };
    const Case cases[] = {
        // hundreds of stars, limits no index covers
        {kPictures + "/field30.jpg", "0.05", "0.1", false, 50},
        {kPictures + "/noise.jpg", "25", "50", false, 0}, // no star at all
        {(work / "five stars.jpg").string(), "25", "50", false, 5},
        {(work / "twenty stars.jpg").string(), "25", "50", true, 15},
        {(work / "small noise.jpg").string(), "25", "50", true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.picture);
        SolveOptions options = solveOptionsFor(lens);
        options.lowerFov = c.lower;
        options.upperFov = c.upper;
        SolvedPicture p;
        SolveOutcome o = solvePicture(setup, c.picture, options, false, nullptr, p);
        EXPECT_EQ(o.status, SolveStatus::NotSolved);
        EXPECT_EQ(o.message, "Solving failed");
        EXPECT_FALSE(p.starList);
        EXPECT_EQ(p.timing.classic > 0, c.classicRuns);
        EXPECT_GE(p.timing.stars, c.stars);
        EXPECT_EQ(p.timing.told, !c.classicRuns);
        if (c.stars < 10) {
            EXPECT_LT(p.timing.stars, 10);
        } else if (c.stars < 50) {
            EXPECT_LT(p.timing.stars, 50);
        }
    }
}

// The engine linked into the tool solves the star list with no solver
// process at all: a tree holding only its backend configuration (no shell,
// no solve-field, no wcsinfo) still solves, at the classic answer (within 5"
// unverified, 2" and 0.01 degree verified), and the shooting time comes
// from the picture's own EXIF block (there is no exiftool either).
TEST_F(Solve, EngineInTheToolGivesTheClassicAnswerWithoutAProcess) {
    const fs::path bare = work / "configuration only";
    fs::create_directories(bare / "etc" / "astrometry");
    fs::copy_file(fs::path(TEST_TREE) / "etc" / "astrometry" / "backend.cfg",
                  bare / "etc" / "astrometry" / "backend.cfg");
    const SolverSetup inTool{bare.string(), run.path(), DEFAULT_PARAM, {}, {}};
    const std::string picture = kPictures + "/field30.jpg";
    const std::string noExiftool = (work / "no exiftool here").string() + "/";

    SolveOptions classic = solveOptionsFor(lens);
    classic.classic = true;
    for (bool refine : {false, true}) {
        SCOPED_TRACE(refine ? "verified" : "unverified");
        SolvedPicture a, b;
        TStringList log;
        ASSERT_TRUE(solvePicture(inTool, picture, solveOptionsFor(lens), refine, &log, b).solved())
            << (log.lines.empty() ? "" : log.lines.back());
        EXPECT_TRUE(b.starList);
        EXPECT_TRUE(b.inProcess);
        EXPECT_FALSE(log.lines.empty()); // the engine's own lines, as solve-field's were
        // The time travels with the solved picture, read in the tool.
        ASSERT_TRUE(b.shootingTags);
        ShootingTime when = readShootingTime(
            noExiftool, shootingTimeSource(b, solveOptionsFor(lens)), b.shootingTags);
        EXPECT_EQ(when.text, "2026:12:15 03:00:00");
        EXPECT_TRUE(platform::fileExists(solvedMarkerPath(b.staged)));

        ASSERT_TRUE(solvePicture(setup, picture, classic, refine, nullptr, a).solved());
        EXPECT_FALSE(a.inProcess);
        EXPECT_LT(separation(a.field.ra, a.field.dec, b.field.ra, b.field.dec),
                  refine ? 2.0 : 10.0);
        EXPECT_NEAR(a.field.rotation / DEG, b.field.rotation / DEG, 0.01);
        EXPECT_NEAR(a.field.scale, b.field.scale, 0.01);
        // The classic path carries no tags, but reads the same Exif directory
        // in the tool: one picture has one shooting time, with or without
        // exiftool.
        EXPECT_FALSE(a.shootingTags);
        EXPECT_EQ(readShootingTime(noExiftool, shootingTimeSource(a, classic), a.shootingTags).text,
                  when.text);
    }
}

// A cancel reaches the engine in the tool within its next check: a search
// that would take a minute (limits far from the picture's) ends at once, as
// a solver process would be ended, and leaves no marker claiming success.
// The face's pump is called while the engine searches (the window stays
// alive meanwhile).
TEST_F(Solve, EngineInTheToolStopsWhenCancelled) {
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    SolverSetup cancelling = setup;
    int pumps = 0;
    cancelling.pumpEvents = [&] { ++pumps; };
    cancelling.cancelRequested = [&] { return elapsed() > 1.5 && pumps >= 10; };
    SolveOptions options = solveOptionsFor(lens);
    options.lowerFov = "5";
    options.upperFov = "10";
    SolvedPicture p;
    SolveOutcome o =
        solvePicture(cancelling, kPictures + "/field30.jpg", options, false, nullptr, p);
    EXPECT_EQ(o.status, SolveStatus::Cancelled);
    EXPECT_TRUE(p.inProcess);
    EXPECT_LT(elapsed(), 10.0);
    EXPECT_GE(pumps, 10);
    EXPECT_FALSE(platform::fileExists(solvedMarkerPath(p.staged)));
}

// Sky to pixel from the solution file, read in the tool, agrees with
// wcs-xy2rd across the picture (a pixel's worth of distortion at most).
TEST_F(Solve, SkyToPixelAgreesWithTheSolver) {
    double ra, dec, rot, scale;
    std::string msg;
    ASSERT_TRUE(solve(kPictures + "/field30.jpg", false, ra, dec, rot, scale, msg)) << msg;
    auto wcs = readTanWcs(solutionFilePath(staged));
    ASSERT_TRUE(wcs.has_value());
    for (auto [px, py] : {std::pair{1500.5, 1000.5}, {300.5, 200.5}, {2700.5, 1800.5}}) {
        double r, d, x, y;
        ASSERT_TRUE(WCS_XY2RD(setup, staged, px, py, r, d));
        ASSERT_TRUE(skyToPixel(*wcs, r, d, x, y));
        // wcs-xy2rd counts FITS pixels (the first is 1); skyToPixel from 0.
        EXPECT_NEAR(x + 1, px, 1.0) << px;
        EXPECT_NEAR(y + 1, py, 1.0) << py;
    }
}

// The solver library's complaints go to the reading's log, never to the
// program's own error output: a refine with no solution to verify says so,
// and the library's word on the missing file is not printed.
TEST_F(Solve, TheLibrarysErrorsStayOffTheErrorOutput) {
    const auto params = engineParams(DEFAULT_PARAM);
    ASSERT_TRUE(params);
    FieldSolution out;
    TStringList log;
    const std::string list = run.path() + "/nothing yet.xyls";
    testing::internal::CaptureStderr();
    const SolveOutcome o = engineSolveField(true, setup, list, solveOptionsFor(lens), *params,
                                            StarListInput{1200, 800}, {}, out, &log);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(o.status, SolveStatus::NotSolved);
    EXPECT_EQ(o.cause, "There is no solution to verify");
    EXPECT_EQ(printed, "");
}

// A picture that no preset solves is searched once at every width: the
// width found is the picture's, and the preset made of it holds it. The
// focal length the camera wrote is read in the tool as exiftool reads it.
TEST_F(Solve, AnUnknownWidthIsFoundByOneSearchAndMadeAPreset) {
    const std::string picture = (work / "twelve degrees.jpg").string();
    SkyPictureSpec shot;
    shot.ra = 83, shot.dec = -5, shot.roll = 30;
    shot.time = "2026:12:15 03:00:00";
    renderSkyPicture(shot, picture); // 1200 x 800 at 36"/px: 12 degrees wide
    // 112.3 mm on a 23.6 mm wide sensor of 1200 pixels: the same 12 degrees.
    const std::string tags = "exiftool -q -overwrite_original -FocalLength=112.3 "
                             "-FocalPlaneXResolution=50.847 -FocalPlaneResolutionUnit=mm "
                             "-ExifImageWidth=1200 -FocalLengthIn35mmFormat=171 \"" +
                             picture + "\"";
    ASSERT_EQ(std::system(tags.c_str()), 0);
    const auto optics = readExifOptics(picture);
    ASSERT_TRUE(optics);
    EXPECT_NEAR(*optics->focalLengthMm, 112.3, 1e-9);
    EXPECT_NEAR(*optics->sensorWidthMm, 23.6, 0.001);
    EXPECT_EQ(*optics->focalLength35mm, 171);
    const auto estimate = lensEstimateOf(picture, std::nullopt);
    ASSERT_TRUE(estimate);
    EXPECT_NEAR(estimate->widthDeg, 12.0, 0.1);

    Workspace w = testsupport::testWorkspace(work / "cfg" / "aimkit", TEST_BIN_DIR "/", TEST_TREE);
    Solver solver(w);
    TLens huge{"Huge", "60", "120", 5, 2, 0, "1 s"};
    SolvedPicture missed;
    ASSERT_EQ(solver.solve(picture, solveOptionsFor(huge), false, nullptr, missed).status,
              SolveStatus::NotSolved);
    const WidthSearch found = searchEveryWidth(solver, picture, huge, nullptr);
    ASSERT_TRUE(found.solvedOk()) << found.outcome.message;
    EXPECT_NEAR(found.widthDeg, 12.0, 0.05);
    EXPECT_LT(separation(found.solved.field.ra, found.solved.field.dec, 83 * DEG, -5 * DEG), 10);
    const TLens preset = presetForWidth(found.widthDeg, huge, {huge});
    EXPECT_EQ(presetHolding(found.widthDeg, {huge, preset}), 1u);
    SolvedPicture again;
    EXPECT_TRUE(solver.solve(picture, solveOptionsFor(preset), false, nullptr, again).solved());
}
