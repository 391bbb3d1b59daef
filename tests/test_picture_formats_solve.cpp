// The same sky as JPEG, as FITS (16-bit and float) and as a camera's DNG
// solves to the same centre, on the star-list path and on solve-field's own,
// whole and cropped.
#include "pointer/an_parameters.h"
#include "program_runner.h"
#include "proto/astrometry_net.h"
#include "readings/solver.h"
#include "simulate/sky_simulator.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <thread>

namespace {

constexpr double DEG = std::numbers::pi / 180;

double separationArcsec(const FieldSolution& a, const FieldSolution& b) {
    const double c = std::sin(a.dec) * std::sin(b.dec) +
                     std::cos(a.dec) * std::cos(b.dec) * std::cos(a.ra - b.ra);
    return std::acos(std::min(1.0, c)) / DEG * 3600;
}

TEST(PictureFormatsSolve, EveryFormatFindsTheJpegsCentre) {
    testsupport::TempDir dir{"aimkit-formats"};
    SkyPictureSpec shot;
    shot.ra = 83.6;
    shot.dec = -5.4;
    shot.roll = 30;
    shot.scale = 20; // a short telephoto's field, 5.6 x 3.9 degrees
    shot.width = 1000;
    shot.height = 700;
    shot.time = "2026:12:15 03:00:00";
    const std::string jpeg = (dir / "sky.jpg").string();
    renderSkyPicture(shot, jpeg);
    struct Picture {
        const char* name;
        std::string path;
    };
    std::vector<Picture> others;
    for (int bitpix : {16, -32}) {
        shot.fitsBitpix = bitpix;
        const std::string path = (dir / ("sky" + std::to_string(-bitpix) + ".fits")).string();
        renderSkyPicture(shot, path);
        others.push_back({bitpix == 16 ? "FITS 16-bit" : "FITS float", path});
    }
    const std::string dng = (dir / "sky.dng").string();
    renderSkyPicture(shot, dng);
    others.push_back({"DNG", dng});

    WorkFolder run{(dir / "Temp").string()};
    const SolverSetup setup{TEST_TREE, run.path(), DEFAULT_PARAM, {}, {}};
    TLens lens = defaultLens();
    lens.LOWERFOV = "2"; // whole: 5.6 degrees wide; cropped by half: 2.8
    lens.UPPERFOV = "7";
    // Every pixel: the JPEG's star list is then not made from the decoder's
    // own downscaling (whose filter moves a star by a tenth of a pixel).
    lens.DOWNSAMPLE = 1;
    struct Way {
        const char* name;
        bool classic;
        int crop;
    };
    const Way ways[] = {
        {"star list, whole", false, 0},
        {"star list, half", false, 1},
        {"solve-field, whole", true, 0},
        {"solve-field, half", true, 1},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        SolveOptions options = solveOptionsFor(lens);
        options.classic = way.classic;
        options.cropIndex = way.crop;
        SolvedPicture reference;
        ASSERT_TRUE(solvePicture(setup, jpeg, options, true, nullptr, reference).solved());
        EXPECT_EQ(reference.starList, !way.classic);
        for (const Picture& p : others) {
            SCOPED_TRACE(p.name);
            const auto start = std::chrono::steady_clock::now();
            SolvedPicture solved;
            const SolveOutcome o = solvePicture(setup, p.path, options, true, nullptr, solved);
            ASSERT_TRUE(o.solved()) << o.message << ": " << o.cause;
            EXPECT_EQ(solved.starList, !way.classic);
            EXPECT_LT(separationArcsec(solved.field, reference.field), 2.0);
            EXPECT_NEAR(solved.field.rotation / DEG, reference.field.rotation / DEG, 0.05);
            EXPECT_NEAR(solved.field.scale, reference.field.scale, 0.05);
            std::printf(
                "%-20s %-12s %5.2f s, %4.2f\" from the JPEG's centre\n", way.name, p.name,
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                separationArcsec(solved.field, reference.field));
        }
    }
}

// aimkit watch, while a capture program writes a FITS picture in pieces a
// few looks apart: nothing is read until the picture is whole, and then it is
// the first reading, solved.
TEST(PictureFormatsSolve, WatchReadsASlowlyWrittenFitsOnceWhole) {
    namespace fs = std::filesystem;
    testsupport::TempDir dir{"akwatchfits"};
    const fs::path home = dir / "home", camera = dir / "camera";
    fs::create_directories(home / "Aimkit");
    fs::create_directories(camera);
    std::ofstream(home / "Aimkit" / "Aimkit.cfg", std::ios::binary) << TEST_TREE << "\r\n\r\n";
    SkyPictureSpec shot;
    shot.ra = 83.6;
    shot.dec = -5.4;
    shot.scale = 60; // 27 degrees wide: the first preset's field
    shot.width = 1600;
    shot.height = 1000;
    shot.time = "2026:12:15 03:00:00";
    const std::string source = (dir / "source.fits").string();
    renderSkyPicture(shot, source);
    std::ifstream in(source, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto started = testsupport::startProgram(
        std::string(TEST_BIN_DIR) + "/aimkit",
        {"watch", camera.string(), "--lat", "45", "--lon", "6", "--json"},
        {"XDG_CONFIG_HOME=" + home.string(), "TZ=UTC", "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
        dir / "watch");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // What watch says before any picture: the first step.
    const std::string opening = testsupport::readFile(started.out);
    EXPECT_NE(opening.find("\"next\": \"first\""), std::string::npos) << opening;
    const std::size_t pieces = 5;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t from = bytes.size() * i / pieces, to = bytes.size() * (i + 1) / pieces;
        std::ofstream(camera / "Light_0001.fits",
                      std::ios::binary | (i ? std::ios::app : std::ios::trunc))
            << bytes.substr(from, to - from);
        if (i + 1 < pieces) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1300)); // two looks and more
            EXPECT_EQ(testsupport::readFile(started.out), opening) << "read after piece " << i + 1;
        }
    }
    std::string out;
    for (int t = 0; t < 600 && out.find("\"step\"") == std::string::npos; ++t) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        out = testsupport::readFile(started.out);
    }
    ::kill(started.pid, SIGINT);
    const auto run = testsupport::finishProgram(started, 20);
    EXPECT_EQ(run.status, 130) << run.err;
    EXPECT_NE(run.out.find("\"step\": \"first\""), std::string::npos) << run.out << run.err;
    EXPECT_EQ(run.out.find("failed"), std::string::npos) << run.out;
}

} // namespace
