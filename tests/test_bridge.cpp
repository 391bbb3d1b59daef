// The solver bridge without the solver: staging, command texts, reading the
// solver's output, and EXIF through the real exiftool.
#include "pictures/jpeg_stage.h"
#include "pictures/picture_kind.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "platform/process.h"
#include "pointer/an_parameters.h"
#include "polar/exiftool.h"
#include "proto/astrometry_net.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"
#include "support.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace fs = std::filesystem;

namespace {

const std::string kExiftoolPath = std::string(TEST_BIN_DIR) + "/";

// Writes a test picture whose pixel values encode their position.
void writePicture(const std::string& path, int w, int h, int components, bool progressive) {
    testsupport::TestJpeg p;
    p.width = w;
    p.height = h;
    p.components = components;
    p.quality = 95;
    p.progressive = progressive;
    p.pixel = [](int x, int y, int) {
        return static_cast<unsigned char>(128 + 100 * std::sin(x * 0.7) * std::cos(y * 0.9));
    };
    testsupport::writeTestJpeg(path, p);
}

class Bridge : public ::testing::Test {
  protected:
    testsupport::TempDir dir{"aimkit-bridge"};
    fs::path work = dir.path();
    std::string TEMPFOLDER = (work / "Temp").string();
};

SolveOptions limits(const std::string& lower, const std::string& upper, int sigma, int downsample) {
    SolveOptions o;
    o.lowerFov = lower;
    o.upperFov = upper;
    o.sigma = sigma;
    o.downsample = downsample;
    return o;
}

// Writes a JPEG header claiming another size over a small picture.
void forgeSize(const std::string& pic, int width, int height) {
    std::fstream f(pic, std::ios::in | std::ios::out | std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(f)), {});
    auto sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos) sof = bytes.find("\xFF\xC2"); // progressive
    ASSERT_NE(sof, std::string::npos);
    const char size[] = {static_cast<char>(height >> 8), static_cast<char>(height & 255),
                         static_cast<char>(width >> 8), static_cast<char>(width & 255)};
    f.seekp(static_cast<std::streamoff>(sof + 5));
    f.write(size, 4);
}

} // namespace

TEST(CropRectangle, HalfAndQuarterOfEvenAndOddSizes) {
    struct Case {
        int w, h, index;
        CropRect r;
    };
    const std::vector<Case> cases = {{6000, 4000, 1, {1500, 1000, 3000, 2000}},
                                     {6000, 4000, 2, {2250, 1500, 1500, 1000}},
                                     {101, 67, 1, {25, 17, 50, 32}},
                                     {101, 67, 2, {38, 25, 24, 16}}};
    for (const auto& c : cases) {
        CropRect r = cropRectangle(c.w, c.h, c.index);
        EXPECT_EQ(std::tie(r.left, r.top, r.width, r.height),
                  std::tie(c.r.left, c.r.top, c.r.width, c.r.height));
    }
}

TEST_F(Bridge, CroppedStagingKeepsThePixelsOfTheRegion) {
    struct Case {
        int w, h, components;
        bool progressive;
    };
    for (const Case c : {Case{1001, 667, 3, false}, Case{1000, 664, 3, false},
                         Case{333, 211, 1, false}, Case{640, 480, 3, true}}) {
        for (int index : {1, 2}) {
            std::string original = (work / "pic.jpg").string();
            writePicture(original, c.w, c.h, c.components, c.progressive);
            int w, h, k;
            std::vector<unsigned char> full = decodeJpegFile(original, w, h, k);
            fs::remove_all(TEMPFOLDER);
            std::string staged = TRANSFERT_FILE(original, TEMPFOLDER, index);
            EXPECT_EQ(staged, TEMPFOLDER + "/picture.jpg");
            int cw, ch, ck;
            std::vector<unsigned char> crop = decodeJpegFile(staged, cw, ch, ck);
            CropRect r = cropRectangle(c.w, c.h, index);
            ASSERT_EQ(cw, r.width);
            ASSERT_EQ(ch, r.height);
            ASSERT_EQ(ck, c.components);
            // Mean difference from the full decode with the region placed at
            // (dx, dy) from where it should be.
            auto meanError = [&](int dx, int dy) {
                double sum = 0;
                int n = 0;
                for (int y = 1; y < ch - 1; ++y)
                    for (int x = ck; x < (cw - 1) * ck; ++x, ++n)
                        sum += std::abs(crop[static_cast<std::size_t>(y) * cw * ck + x] -
                                        full[static_cast<std::size_t>(y + r.top + dy) * w * k +
                                             (r.left + dx) * k + x]);
                return sum / n;
            };
            double right = meanError(0, 0);
            EXPECT_LT(right, 4.0) << c.w << "x" << c.h << " index " << index;
            for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}})
                EXPECT_LT(right * 3, meanError(dx, dy)) << c.w << "x" << c.h << " index " << index;
            fs::remove(original);
        }
    }
}

TEST_F(Bridge, WholePictureIsCopiedByteForByteAndOtherIndicesDoTheSame) {
    std::string original = (work / "whole.jpg").string();
    writePicture(original, 64, 48, 3, false);
    for (int index : {0, 3, -1, 99}) {
        fs::remove_all(TEMPFOLDER);
        std::string staged = TRANSFERT_FILE(original, TEMPFOLDER, index);
        std::ifstream a(original, std::ios::binary), b(staged, std::ios::binary);
        EXPECT_TRUE(
            std::equal(std::istreambuf_iterator<char>(a), {}, std::istreambuf_iterator<char>(b)))
            << index;
    }
}

TEST_F(Bridge, BrokenPicturesRaiseCatchableErrorsAndLeaveNothingHalfWritten) {
    std::string good = (work / "good.jpg").string();
    writePicture(good, 400, 300, 3, false);
    std::ifstream in(good, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), {});
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty.jpg", ""},
        {"truncated.jpg", bytes.substr(0, bytes.size() / 2)},
        {"corrupt.jpg", bytes.substr(0, 600) + std::string(bytes.size() - 600, '\x55')},
        {"text.jpg", "not a picture at all"}};
    for (const auto& [name, content] : cases) {
        std::ofstream((work / name).string(), std::ios::binary) << content;
        fs::remove_all(TEMPFOLDER);
        try {
            TRANSFERT_FILE((work / name).string(), TEMPFOLDER, 1);
            ADD_FAILURE() << name << " staged";
        } catch (const StagingError& e) {
            // The user's picture is named, never the staged copy.
            EXPECT_NE(std::string(e.what()).find((work / name).string()), std::string::npos);
            EXPECT_EQ(std::string(e.what()).find("picture.jpg"), std::string::npos) << e.what();
        }
        for (const auto& e : fs::directory_iterator(TEMPFOLDER))
            ADD_FAILURE() << "left behind: " << e.path();
    }
    // The same picture fails the same way with or without cropping.
    for (int index : {0, 1, 2})
        for (const char* name : {"empty.jpg", "text.jpg", "missing.jpg"})
            EXPECT_THROW(TRANSFERT_FILE((work / name).string(), TEMPFOLDER, index), StagingError)
                << name << " " << index;
    // A picture of one pixel is too small to crop, and says so.
    writePicture((work / "dot.jpg").string(), 1, 1, 3, false);
    try {
        TRANSFERT_FILE((work / "dot.jpg").string(), TEMPFOLDER, 1);
        ADD_FAILURE() << "1 x 1 cropped";
    } catch (const StagingError& e) {
        EXPECT_NE(std::string(e.what()).find("too small to crop"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(TEMPFOLDER));
}

TEST_F(Bridge, ForgedHugeHeaderIsRefusedWhateverTheCropAndLeavesNothing) {
    // A small picture whose frame header claims 65000 x 65000 pixels: the
    // solver would expand it to gigabytes on disk.
    std::string pic = (work / "huge.jpg").string();
    writePicture(pic, 16, 16, 3, false);
    forgeSize(pic, 65000, 65000);
    for (int index : {0, 1, 2, 7}) {
        auto start = std::chrono::steady_clock::now();
        try {
            TRANSFERT_FILE(pic, TEMPFOLDER, index);
            ADD_FAILURE() << "staged with index " << index;
        } catch (const StagingError& e) {
            EXPECT_NE(std::string(e.what()).find("too large"), std::string::npos) << e.what();
        }
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
        EXPECT_TRUE(fs::is_empty(TEMPFOLDER)) << index;
    }
}

// A progressive picture whose coefficients alone pass the decoder's bound
// is refused at staging, whatever the crop, so solve-field's own path never
// takes it whole; a baseline picture of the same size is decoded row by row
// and goes on.
TEST_F(Bridge, PictureBeyondTheDecoderBoundIsRefusedBeforeAnySolver) {
    const struct {
        int w, h;
        bool progressive, refused;
    } cases[] = {
        {20000, 16000, true, true},   // about 920 MB of coefficients (4:2:0)
        {16000, 12000, true, true},   // about 550 MB: luma 366, chroma 183
        {12000, 12000, true, false},  // about 412 MB: within the bound
        {8000, 6000, true, false},    // about 140 MB
        {20000, 16000, false, false}, // baseline: row by row
    };
    for (const auto& c : cases) {
        std::string pic = (work / "big.jpg").string();
        writePicture(pic, 16, 16, 3, c.progressive);
        forgeSize(pic, c.w, c.h);
        const long long bytes = jpegDecodeBytes(pic);
        if (!c.progressive) {
            EXPECT_EQ(bytes, 0);
        }
        for (int index : {0, 1, 2}) {
            fs::remove_all(TEMPFOLDER);
            try {
                checkJpegHeader(pic);
                EXPECT_FALSE(c.refused) << c.w << " x " << c.h << " accepted";
            } catch (const JpegError& e) {
                EXPECT_TRUE(c.refused) << e.what();
                EXPECT_NE(std::string(e.what()).find("too large to read within 512 MB"),
                          std::string::npos)
                    << e.what();
            }
            if (!c.refused) continue;
            try {
                TRANSFERT_FILE(pic, TEMPFOLDER, index);
                ADD_FAILURE() << "staged with index " << index;
            } catch (const StagingError& e) {
                EXPECT_NE(std::string(e.what()).find(pic), std::string::npos) << e.what();
            }
            EXPECT_TRUE(!fs::exists(TEMPFOLDER) || fs::is_empty(TEMPFOLDER));
        }
    }
}

// A full disk while staging says so, in the system's words, and leaves no
// part-written copy. /dev/full stands in for the full disk: the private
// name the copy is written under leads there.
TEST_F(Bridge, FullDiskWhileStagingSaysSo) {
    std::string pic = (work / "pic.jpg").string();
    writePicture(pic, 640, 480, 3, false);
    std::string error;
    EXPECT_FALSE(platform::copyFileBytes(pic, "/dev/full", error));
    EXPECT_NE(error.find("No space left on device"), std::string::npos) << error;
    for (int index : {0, 1}) {
        fs::remove_all(TEMPFOLDER);
        fs::create_directories(TEMPFOLDER);
        fs::create_symlink("/dev/full", fs::path(TEMPFOLDER) / "picture.jpg.partial");
        try {
            TRANSFERT_FILE(pic, TEMPFOLDER, index);
            ADD_FAILURE() << "staged onto a full disk, index " << index;
        } catch (const StagingError& e) {
            EXPECT_NE(std::string(e.what()).find("No space left on device"), std::string::npos)
                << index << ": " << e.what();
            EXPECT_EQ(std::string(e.what()).find("Input/output error"), std::string::npos);
        }
        EXPECT_FALSE(fs::exists(fs::path(TEMPFOLDER) / "picture.jpg")) << index;
    }
}

TEST_F(Bridge, ProgressivePictureCropStaysWithinTheDecoderCeiling) {
    // 20000 x 16000 progressive, under the pixel limit: its coefficients alone
    // would take about 1.9 GB; the decoder's ceiling refuses it instead.
    std::string pic = (work / "progressive.jpg").string();
    writePicture(pic, 16, 16, 3, true);
    forgeSize(pic, 20000, 16000);
    try {
        TRANSFERT_FILE(pic, TEMPFOLDER, 1);
        ADD_FAILURE() << "cropped";
    } catch (const StagingError& e) {
        SUCCEED() << e.what();
    }
    EXPECT_TRUE(fs::is_empty(TEMPFOLDER));
}

TEST_F(Bridge, StagedUnderAFixedNameAndNeverAnOlderCopy) {
    fs::create_directories(TEMPFOLDER);
    std::string chosen = (work / "same `id` $(x).jpg").string();
    writePicture(chosen, 32, 32, 3, false);
    std::ofstream(TEMPFOLDER + "/picture.jpg") << "older picture";
    std::string staged = TRANSFERT_FILE(chosen, TEMPFOLDER, 0);
    EXPECT_EQ(staged, TEMPFOLDER + "/picture.jpg");
    EXPECT_EQ(testsupport::readFile(staged), testsupport::readFile(chosen));
    const std::vector<std::pair<std::string, std::string>> names = {
        {"a.JPG", "picture.JPG"}, {"a.jpeg", "picture.jpeg"},   {"noext", "picture.jpg"},
        {"a.j`g", "picture.jpg"}, {"x.tar.jpg", "picture.jpg"}, {"a.", "picture.jpg"}};
    for (const auto& [name, staged] : names)
        EXPECT_EQ(stagedFileName("/d/" + name), staged) << name;
}

TEST_F(Bridge, CleanTempFolderEmptiesFilesAndSubfolders) {
    fs::create_directories(TEMPFOLDER + "/sub/deeper");
    std::ofstream(TEMPFOLDER + "/a.solved") << "x";
    std::ofstream(TEMPFOLDER + "/sub/deeper/b") << "x";
    CLEANTEMPFOLDER(TEMPFOLDER);
    EXPECT_TRUE(fs::is_directory(TEMPFOLDER));
    EXPECT_TRUE(fs::is_empty(TEMPFOLDER));
    fs::remove_all(TEMPFOLDER);
    CLEANTEMPFOLDER(TEMPFOLDER); // missing folder: nothing happens
    EXPECT_FALSE(fs::exists(TEMPFOLDER));
}

// Runs never see each other's files: each has its folder, removed with it;
// the folders of runs whose owner died go when the next run starts.
TEST_F(Bridge, EachRunHasItsOwnFolderAndDeadRunsAreSweptAway) {
    std::string first, second;
    {
        WorkFolder a(TEMPFOLDER), b(TEMPFOLDER);
        first = a.path(), second = b.path();
        EXPECT_NE(first, second);
        std::ofstream(first + "/picture.solved") << "a";
        CLEANTEMPFOLDER(second);
        EXPECT_TRUE(fs::exists(first + "/picture.solved")); // emptying b never touches a
        WorkFolder c(TEMPFOLDER);                           // a and b are alive: kept
        EXPECT_TRUE(fs::exists(first) && fs::exists(second));
    }
    EXPECT_FALSE(fs::exists(first));
    // A run that died without cleaning up: its folder and an unheld lock file.
    fs::create_directories(TEMPFOLDER + "/run-99999-0/tmp");
    std::ofstream(TEMPFOLDER + "/run-99999-0.lock") << "";
    std::ofstream(TEMPFOLDER + "/run-99999-0/tmp/big") << "leftover";
    std::ofstream(TEMPFOLDER + "/user-file.txt") << "not ours";
    WorkFolder d(TEMPFOLDER);
    EXPECT_FALSE(fs::exists(TEMPFOLDER + "/run-99999-0"));
    EXPECT_TRUE(fs::exists(TEMPFOLDER + "/user-file.txt"));
}

TEST(CommandTexts, SolveVerifyAndSummaryToTheCharacter) {
    const std::string TEMPFOLDER = "/home/u/.config/Aimkit/Temp";
    const std::string P = "--no-plots -N none";
    const std::string tmp = "\"`cygpath -a '/home/u/.config/Aimkit/Temp'`\"";
    const std::string pic = "\"`cygpath -a '/home/u/.config/Aimkit/Temp/m 31.jpg'`\"";
    const std::string wcs = "\"`cygpath -a '/home/u/.config/Aimkit/Temp/m 31.wcs'`\"";
    const std::string head = "/lib/astrometry/bin/solve-field.exe -b /etc/astrometry/backend.cfg ";
    const std::string file = TEMPFOLDER + "/m 31.jpg";
    struct Case {
        bool verify;
        int downsample;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {false, 2,
         head + "--overwrite " + P + " -L 10 -H 20 --sigma 5 -z 2 -D " + tmp + " " + pic + " "},
        {false, 1,
         head + "--overwrite " + P + " -L 10 -H 20 --sigma 5 -D " + tmp + " " + pic + " "},
        {false, 0,
         head + "--overwrite " + P + " -L 10 -H 20 --sigma 5 -z 0 -D " + tmp + " " + pic + " "},
        {false, -3,
         head + "--overwrite " + P + " -L 10 -H 20 --sigma 5 -z -3 -D " + tmp + " " + pic + " "},
        {true, 2,
         head + "--continue " + P + " -L 10 -H 20 --sigma 5 -z 2 -D " + tmp + " --verify " + wcs +
             " " + pic + " "},
        {true, 1,
         head + "--continue " + P + " -L 10 -H 20 --sigma 5 -D " + tmp + " --verify " + wcs + " " +
             pic + " "},
    };
    for (const auto& c : cases)
        EXPECT_EQ(
            solveFieldCommand(c.verify, file, TEMPFOLDER, limits("10", "20", 5, c.downsample), P),
            c.expected);
    EXPECT_EQ(solveFieldCommand(false, file, TEMPFOLDER, limits("1;rm -rf ~", "$(x)", 7, 1), ""),
              head + "--overwrite  -L '1;rm -rf ~' -H '$(x)' --sigma 7 -D " + tmp + " " + pic +
                  " ");
    EXPECT_EQ(wcsinfoCommand(TEMPFOLDER + "/m 31.wcs"), "/lib/astrometry/bin/wcsinfo.exe " + wcs);
    EXPECT_EQ(wcsXy2rdCommand(TEMPFOLDER + "/m 31.wcs", 3000.5, -12.25),
              "/lib/astrometry/bin/wcs-xy2rd.exe -w " + wcs + " -x 3000.500 -y -12.250");
    // Shell characters in a path are escaped for the backquotes as well.
    EXPECT_EQ(wcsinfoCommand("/a$b`c\\d\"e'f"),
              "/lib/astrometry/bin/wcsinfo.exe \"`cygpath -a '/a\\$b\\`c\\\\d\\\"e'\\\\''f'`\"");
    EXPECT_EQ(solvedMarkerPath(file), TEMPFOLDER + "/m 31.solved");
}

TEST(SolverOutput, WcsinfoKeysLastOneWinsAndPrefixesDoNotMatch) {
    double ra = 1, dec = 2, rot = 3, scale = 4;
    EXPECT_TRUE(
        readWcsinfoLines({"ra_center_h 5", "ra_center 10.5", "dec_center  -20.25 ", "pixscale 36.1",
                          "ra_center 11.5", "orientation_center_x 9", "orientation_center -150"},
                         ra, dec, rot, scale));
    EXPECT_EQ(ra, 11.5);
    EXPECT_EQ(dec, -20.25);
    EXPECT_EQ(rot, -150);
    EXPECT_EQ(scale, 36.1);
    // Any key missing: no solution.
    const std::vector<std::string> all = {"ra_center 1", "dec_center 2", "orientation_center 3",
                                          "pixscale 4"};
    for (std::size_t missing = 0; missing < all.size(); ++missing) {
        std::vector<std::string> lines = all;
        lines.erase(lines.begin() + static_cast<long>(missing));
        EXPECT_FALSE(readWcsinfoLines(lines, ra, dec, rot, scale)) << all[missing];
    }
    double keep = 7;
    EXPECT_FALSE(readWcsinfoLines({"nothing here"}, keep, keep, keep, keep));
    EXPECT_EQ(keep, 7);
    EXPECT_THROW(
        readWcsinfoLines({"ra_center nan", "dec_center 2", "orientation_center 3", "pixscale 4"},
                         ra, dec, rot, scale),
        NumberError);
    EXPECT_THROW(readWcsinfoLines({"ra_center abc"}, ra, dec, rot, scale), NumberError);
    EXPECT_THROW(readWcsinfoLines({"ra_center 1,5"}, ra, dec, rot, scale), NumberError);
}

TEST(SolverOutput, Xy2rdFirstLine) {
    double ra = 0, dec = 0;
    readXy2rdLine("Pixel (3000.500, 2000.500) -> RA,Dec (83.6000, -5.4000)", ra, dec);
    EXPECT_NEAR(ra, 83.6 * std::numbers::pi / 180, 1e-12);
    EXPECT_NEAR(dec, -5.4 * std::numbers::pi / 180, 1e-12);
    EXPECT_THROW(readXy2rdLine("", ra, dec), NumberError);
    EXPECT_THROW(readXy2rdLine("Pixel (1, 2) -> RA,Dec (x, y)", ra, dec), NumberError);
}

TEST_F(Bridge, SolveWithoutShellOrMarker) {
    SolverSetup setup{"/no/such/tree", TEMPFOLDER, "", {}, {}};
    FieldSolution field;
    double ra = 0, dec = 0;
    std::string msg;
    SolveOutcome o =
        solveField(false, setup, TEMPFOLDER + "/x.jpg", limits("1", "2", 5, 2), field, nullptr);
    EXPECT_EQ(o.status, SolveStatus::Failed);
    EXPECT_EQ(o.message, "astrometry.net call failed");
    EXPECT_NE(o.cause.find("/no/such/tree"), std::string::npos) << o.cause;
    setup.solverFolder = TEST_TREE;
    fs::create_directories(TEMPFOLDER);
    std::ofstream(TEMPFOLDER + "/x.solved") << "stale"; // from an earlier picture of this name
    EXPECT_FALSE(WCS_XY2RD(setup, TEMPFOLDER + "/y.jpg", 1, 1, ra, dec)); // no marker: no run
    EXPECT_FALSE(
        SOLVE_FIELD(setup, TEMPFOLDER + "/x.jpg", limits("1", "2", 5, 2), field, msg, nullptr));
    EXPECT_EQ(msg, "Solving failed");
    EXPECT_FALSE(fs::exists(TEMPFOLDER + "/x.solved"));
}

// With the stand-in tree: a solve whose wcsinfo says nothing is no solution,
// and a cancelled solve is neither failed nor solved.
TEST_F(Bridge, NoSummaryNoSolutionAndCancelIsNotAFailure) {
    testsupport::TempDir trees{"aimkit-fake"};
    std::string tree = testsupport::makeFakeTree(trees / "tree");
    std::string pic = testsupport::standInPicture(work / "p.jpg", {true, 10, 20, 30});
    WorkFolder run(TEMPFOLDER);
    SolverSetup setup{tree, run.path(), "", {}, {}};
    SolvedPicture solved;
    TStringList log;
    ASSERT_TRUE(solvePicture(setup, pic, {}, false, &log, solved).solved());
    EXPECT_NEAR(solved.field.ra, 10 * std::numbers::pi / 180, 1e-12);
    // wcsinfo gone from the tree: it prints "command not found" and no keys.
    std::string cmd = "sed -i '/wcsinfo.exe() {/,/^}/d' '" + tree + "/bin/bash'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    SolveOutcome o = solvePicture(setup, pic, {}, false, &log, solved);
    EXPECT_EQ(o.status, SolveStatus::NotSolved);
    EXPECT_EQ(o.message, "astrometry.net call failed");
    EXPECT_NE(log.lines.back().find("wcsinfo"), std::string::npos) << log.lines.back();
    setup.cancelRequested = [] { return true; };
    EXPECT_EQ(solvePicture(setup, pic, {}, false, &log, solved).status, SolveStatus::Cancelled);
}

TEST(ExifDate, FixedPositions) {
    EXPECT_DOUBLE_EQ(DATETIMEEXIF("2021:03:04 22:10:05"),
                     platform::encodeDateTime(2021, 3, 4, 22, 10, 5));
    EXPECT_DOUBLE_EQ(DATETIMEEXIF("2021-03-04T22:10:05+01:00"),
                     platform::encodeDateTime(2021, 3, 4, 22, 10, 5));
    for (const char* bad : {"2021:13:04 22:10:05", "2021:02:29 10:00:00", "2021:03:04 24:00:00",
                            " 2021:03:04 22:10:05", "2021:03:04", "", "abcd:ef:gh ij:kl:mn"})
        EXPECT_THROW(DATETIMEEXIF(bad), ExifError) << bad;
}

TEST_F(Bridge, ExifThroughTheRealExiftool) {
    std::string pic = (work / "with exif \"q\".jpg").string();
    writePicture(pic, 320, 200, 3, false);
    std::string cmd = "exiftool -q -overwrite_original '-DateTimeOriginal=2024:06:01 23:59:58' "
                      "-ExifImageWidth=320 -ExifImageHeight=200 '" +
                      pic + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(GETEXIFPARAM(kExiftoolPath, pic, "DateTimeOriginal"), " 2024:06:01 23:59:58");
    EXPECT_EQ(parseInteger(GETEXIFPARAM(kExiftoolPath, pic, "ExifImageWidth")), 320);
    EXPECT_DOUBLE_EQ(readShootingTime(kExiftoolPath, pic).time,
                     platform::encodeDateTime(2024, 6, 1, 23, 59, 58));
    EXPECT_THROW(GETEXIFPARAM(kExiftoolPath, pic, "GPSLatitude"), ExifError);

    // A cropped staged copy has no EXIF, but its size still reads from the frame.
    std::string staged = TRANSFERT_FILE(pic, TEMPFOLDER, 1);
    EXPECT_THROW(readShootingTime(kExiftoolPath, staged), ExifError);
    int w = 0, h = 0;
    stagedPictureSize(kExiftoolPath, staged, w, h);
    EXPECT_EQ(w, 160);
    EXPECT_EQ(h, 100);

    std::string bare = (work / "bare.jpg").string();
    writePicture(bare, 32, 32, 1, false);
    EXPECT_THROW(readShootingTime(kExiftoolPath, bare), ExifError);
    EXPECT_THROW(GETEXIFPARAM("/no/such/folder/", bare, "DateTimeOriginal"),
                 platform::ProcessError);
}

// A picture that says its offset is read at that offset; names with a tab, or
// a blank and a trailing backslash, reach exiftool as one argument.
TEST_F(Bridge, ShootingTimeWithItsOffsetAndAwkwardNames) {
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    const std::vector<std::string> names = {"tab\there.jpg", "blank and backslash \\", "plain.jpg"};
    for (const auto& name : names) {
        std::string pic = (work / name).string();
        writePicture(pic, 32, 32, 3, false);
        std::string cmd = "exiftool -q -overwrite_original '-DateTimeOriginal=2026:07:15 20:30:00' "
                          "'-OffsetTimeOriginal=+00:00' '" +
                          pic + "'";
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        ShootingTime t = readShootingTime(kExiftoolPath, pic);
        EXPECT_EQ(t.text, "2026:07:15 20:30:00") << name;
        // 20:30 UTC is 22:30 on a Paris clock in July.
        EXPECT_DOUBLE_EQ(t.time, platform::encodeDateTime(2026, 7, 15, 22, 30, 0)) << name;
    }
    std::string bare = (work / "no offset.jpg").string();
    writePicture(bare, 32, 32, 3, false);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original '-DateTimeOriginal=2026:07:15 "
                           "20:30:00' '" +
                           bare + "'")
                              .c_str()),
              0);
    EXPECT_DOUBLE_EQ(readShootingTime(kExiftoolPath, bare).time,
                     platform::encodeDateTime(2026, 7, 15, 20, 30, 0));
    EXPECT_EQ(exifOffsetMinutes("-05:30"), -330);
    for (const char* bad : {"", "+2:00", "+02-00", "02:00", "+25:00", "+02:60", "+0a:00"})
        EXPECT_THROW(exifOffsetMinutes(bad), ExifError) << bad;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

// A RAW file with a DateTimeOriginal in IFD0 and another in its Exif
// directory: the same shooting time on both paths (the star list's own
// reading, and the classic one that may start exiftool), the Exif directory's.
TEST(ShootingTimeZone, OneRawFileHasOneShootingTime) {
    testsupport::TempDir dir("tworaw");
    const std::string path = (dir / "two dates.dng").string();
    auto u16 = [](unsigned v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto u32 = [&](unsigned v) { return u16(v & 0xFFFF) + u16(v >> 16); };
    auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        return u16(tag) + u16(type) + u32(count) + u32(value);
    };
    // IFD0 at 8 (4 entries), the Exif directory at 62 (1 entry), the dates at 80 and 100.
    std::string tiff = "II*" + std::string(1, '\0') + u32(8) + u16(4) + entry(0x0100, 3, 1, 16) +
                       entry(0x0101, 3, 1, 16) + entry(0x8769, 4, 1, 62) +
                       entry(0x9003, 2, 20, 80) + u32(0) + u16(1) + entry(0x9003, 2, 20, 100) +
                       u32(0);
    ASSERT_EQ(tiff.size(), 80u);
    tiff += std::string("2026:01:01 01:00:00") + '\0' + "2026:12:15 22:00:00" + '\0';
    std::ofstream(path, std::ios::binary) << tiff;
    const auto starList = stagingKind(path).exifTags(path);
    ASSERT_TRUE(starList);
    EXPECT_EQ(starList->dateTimeOriginal, "2026:12:15 22:00:00");
    EXPECT_EQ(readShootingTime(kExiftoolPath, path).text, "2026:12:15 22:00:00");
}

// A date or an offset that is not one is said with the picture it is in.
TEST(ShootingTimeZone, ABadDateOrOffsetNamesThePicture) {
    const ExifShootingTags cases[] = {
        {"2026:13:45 22:00:00", std::nullopt},
        {"2026:12:15 22:00:00", "+25:00"},
        {"2026:12:15 22:00:00+99:00", std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            readShootingTime(kExiftoolPath, "/nowhere/shot 7.jpg", c);
            ADD_FAILURE() << c.dateTimeOriginal << " read";
        } catch (const ExifError& e) {
            EXPECT_NE(std::string(e.what()).find("\"/nowhere/shot 7.jpg\""), std::string::npos)
                << e.what();
        }
    }
}

// A time written with its own zone (exiftool gives XMP times so) is read in
// that zone, not the computer's; OffsetTimeOriginal counts for a time
// without one; an offset moves a time before 1900 the right way too.
TEST(ShootingTimeZone, ATimesOwnZoneComesFirst) {
    ::setenv("TZ", "Europe/Paris", 1);
    ::tzset();
    const struct {
        std::string date;
        std::optional<std::string> offset;
        int year, month, day, hour, minute; // UTC
    } cases[] = {
        {"2026:12:15 22:00:00+05:00", std::nullopt, 2026, 12, 15, 17, 0},
        {"2026:12:15 22:00:00-03:30", "+01:00", 2026, 12, 16, 1, 30},
        {"2026:12:15 22:00:00.25Z", std::nullopt, 2026, 12, 15, 22, 0},
        {"2026:12:15 22:00:00", "+05:00", 2026, 12, 15, 17, 0},
        {"2026:12:15 22:00:00", std::nullopt, 2026, 12, 15, 21, 0}, // Paris in winter
        // Before 1899-12-30 too (day counts with a negative whole part).
        {"1890:06:01 12:00:00", "+01:00", 1890, 6, 1, 11, 0},
        {"1890:06:01 00:30:00", "+01:00", 1890, 5, 31, 23, 30},
    };
    for (const auto& c : cases) {
        const ShootingTime t = shootingTimeFromTags({c.date, c.offset});
        EXPECT_NEAR(t.utc, platform::encodeDateTime(c.year, c.month, c.day, c.hour, c.minute, 0),
                    0.5 / 86400)
            << c.date;
        EXPECT_EQ(t.text, c.date);
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
}

TEST(CommandTexts, StarListWithItsSizeAndHints) {
    const std::string dir = "/w";
    const std::string head = "/lib/astrometry/bin/solve-field.exe -b /etc/astrometry/backend.cfg ";
    const std::string list = "\"`cygpath -a '/w/picture.xyls'`\"";
    const std::string D = " -D \"`cygpath -a '/w'`\" ";
    SolveOptions o = limits("25", "50", 5, 2);
    EXPECT_EQ(solveFieldCommand(false, "/w/picture.xyls", dir, o, "P", StarListInput{3000, 2000}),
              head +
                  "--overwrite --no-remove-lines --uniformize 0 P -L 25 -H 50 --sigma 5 "
                  "--width 3000 --height 2000" +
                  D + list + " ");
    FieldSolution f{1.0, 0.5, 0, 36};
    o.hint = hintFrom(f, true, 5);
    // Every star of a match lies within the radius: the 5 degrees the centre
    // may move, and the field's half-diagonal (18.028 degrees).
    EXPECT_EQ(solveFieldCommand(false, "/w/picture.xyls", dir, o, "P", StarListInput{3000, 2000}),
              head +
                  "--overwrite --no-remove-lines --uniformize 0 P -L 28.5000 -H 31.5000 "
                  "--sigma 5 --width 3000 --height 2000 --ra 57.295780 --dec 28.647890 "
                  "--radius 23.028" +
                  D + list + " ");
    // The picture's own command never carries a hint.
    EXPECT_EQ(solveFieldCommand(false, "/w/picture.jpg", dir, o, "P"),
              head + "--overwrite P -L 25 -H 50 --sigma 5 -z 2" + D +
                  "\"`cygpath -a '/w/picture.jpg'`\" ");
}
