// The solver contract on Windows, under wine, with a stand-in tree of small
// Windows programs: the command text through bash.exe --login -c, output
// streamed into the log, the run's TMPDIR, a cancel that ends a hanging
// solver, aimkit.exe from setup to a reading, shellscout.exe.
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/tstrings.h"
#include "proto/astrometry_net.h"
#include "proto/shell_quote.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"
#include "support.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <numbers>

namespace fs = std::filesystem;
using testsupport::TempDir;
using Lines = std::vector<std::string>;

namespace {

class WindowsTree : public ::testing::Test {
  protected:
    TempDir root{"aimkit tree"};
    std::string tree =
        testsupport::makeFakeTree(root.path() / fs::path(L"solver \u00e9toil\u00e9"));
    TempDir work{"aimkit work"};
    std::string temp = work.str() + "\\Temp";
};

std::string run(const std::string& program, const std::vector<std::string>& args, int& status) {
    std::vector<std::string> quoted;
    for (const auto& a : args)
        quoted.push_back(platform::quoteArgument(a));
    platform::ChildProcess child(platform::buildCommandLine(program, quoted), {true, {}});
    std::string out;
    status = platform::runToEnd(child, [&](const char* d, std::size_t n) { out.append(d, n); }, {});
    return out;
}

} // namespace

// Paths with blanks, accents, quotes and shell characters reach the tree's
// programs literally through the command text bash.exe receives.
TEST_F(WindowsTree, CommandTextReachesTheTreeLiterally) {
    WorkFolder runFolder(temp);
    SolverSetup setup{tree, runFolder.path(), "", {}, {}};
    const Lines paths = {"C:\\plain.jpg", "C:\\a b\\c d.jpg", "C:\\$HOME\\x`id`.jpg",
                         "C:\\it's \"quoted\".jpg", "C:\\Ångström\\星空.jpg"};
    for (const auto& p : paths) {
        TStringList out;
        CALL_CYGWIN_APP(setup, commandLineForm("echo " + cygpathExpression(p)), &out);
        EXPECT_EQ(out.lines, Lines{"<" + p + ">"}) << p;
    }
    TStringList env;
    CALL_CYGWIN_APP(setup, commandLineForm("env TMPDIR"), &env);
    std::string tmp = runFolder.path() + "/tmp";
    std::replace(tmp.begin(), tmp.end(), '\\', '/'); // as Cygwin reads it
    EXPECT_EQ(env.lines, Lines{tmp});
}

TEST_F(WindowsTree, AStandInPictureSolvesAndAMissingTreeSaysWhy) {
    WorkFolder runFolder(temp);
    SolverSetup setup{tree, runFolder.path(), "", {}, {}};
    fs::create_directories(work.path() / fs::path(L"nuit d'\u00e9t\u00e9"));
    std::string pic = testsupport::standInPicture(
        work.path() / fs::path(L"nuit d'\u00e9t\u00e9") / "M42 1.jpg", {true, 83.5, -5.25, 12});
    SolvedPicture solved;
    TStringList log;
    SolveOutcome o = solvePicture(setup, pic, {}, false, &log, solved);
    ASSERT_TRUE(o.solved()) << o.message << ": " << o.cause;
    EXPECT_NEAR(solved.field.ra * 180 / std::numbers::pi, 83.5, 1e-9);
    EXPECT_NEAR(solved.field.dec * 180 / std::numbers::pi, -5.25, 1e-9);
    ASSERT_FALSE(log.lines.empty());
    EXPECT_NE(log.lines.front().find("solving "), std::string::npos) << log.lines.front();

    std::string unsolvable = testsupport::standInPicture(work / "cloud.jpg", {false});
    EXPECT_EQ(solvePicture(setup, unsolvable, {}, false, &log, solved).status,
              SolveStatus::NotSolved);

    setup.solverFolder = work.str() + "\\no tree";
    o = solvePicture(setup, pic, {}, false, &log, solved);
    EXPECT_EQ(o.status, SolveStatus::Failed);
    EXPECT_NE(o.cause.find("no tree"), std::string::npos) << o.cause;
}

// A solver that closed its output and runs on is ended by a cancel.
TEST_F(WindowsTree, CancelEndsAHangingSolver) {
    WorkFolder runFolder(temp);
    auto start = std::chrono::steady_clock::now();
    SolverSetup setup{
        tree,
        runFolder.path(),
        "",
        [&] { return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(500); },
        {}};
    std::string pic = testsupport::standInPicture(work / "hang.jpg", {true, 1, 2, 3, "", "HANG"});
    SolvedPicture solved;
    TStringList log;
    EXPECT_EQ(solvePicture(setup, pic, {}, false, &log, solved).status, SolveStatus::Cancelled);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

// aimkit.exe: setup records the tree, point reads a picture through it, with
// the shooting time from exiftool.exe beside it.
TEST_F(WindowsTree, AimkitSetupThenPoint) {
    const std::string aimkit = testsupport::nativePath(TEST_BIN_DIR) + "\\aimkit.exe";
    int status = -2;
    std::string said = run(aimkit, {"setup", tree}, status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find(tree), std::string::npos) << said;

    std::string pic = testsupport::standInPicture(
        work.path() / fs::path(L"Orion \u00e9t\u00e9.jpg"), {true, 83.5, -5.25, 12});
    said = run(aimkit, {"point", pic, "--json"}, status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("Ra 83.500000 Dec -5.250000"), std::string::npos) << said;
    EXPECT_NE(said.find("Orion \u00e9t\u00e9.jpg"), std::string::npos) << said;
    // The shooting time came from exiftool.exe beside aimkit.exe.
    EXPECT_NE(said.find("\"exif_time\": \"2026:12:15 03:00:00\""), std::string::npos) << said;

    // A series given as a wildcard (cmd.exe leaves it to the program), its
    // table under an accented name: the heading, then one CR LF line per
    // picture in name order, the second a minute later.
    fs::create_directories(work.path() / "series");
    testsupport::standInPicture(work.path() / "series" / "s1.jpg",
                                {true, 10, 20, 30, "2026:12:15 03:00:00"});
    testsupport::standInPicture(work.path() / "series" / "s2.jpg",
                                {true, 10.01, 20, 30, "2026:12:15 03:01:00"});
    const std::string table = work.str() + "\\series\\d\u00e9rive.txt";
    said = run(aimkit, {"track", work.str() + "\\series\\*.jpg", "--out", table}, status);
    ASSERT_EQ(status, 0) << said;
    std::string text;
    ASSERT_TRUE(platform::readRegularFile(table, text)) << said;
    testsupport::Lines lines = testsupport::crlfLines(text);
    ASSERT_EQ(lines.size(), 3u) << text;
    EXPECT_EQ(lines[1].rfind("s1.jpg\t", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2].rfind("s2.jpg\t2026:12:15 03:01:00\t", 0), 0u) << lines[2];

    said = run(aimkit, {"setup", work.str() + "\\nothing here"}, status);
    EXPECT_EQ(status, 3) << said;
    EXPECT_NE(said.find("bash.exe is missing"), std::string::npos) << said;
}

// aimkit.exe reads a FITS picture as the Linux build does: handed to the
// solver whole, its shooting time from its own DATE-OBS (UTC), no exiftool.
TEST_F(WindowsTree, AimkitPointsAFitsPicture) {
    const std::string aimkit = testsupport::nativePath(TEST_BIN_DIR) + "\\aimkit.exe";
    int status = -2;
    std::string said = run(aimkit, {"setup", tree}, status);
    ASSERT_EQ(status, 0) << said;
    const std::string pic =
        testsupport::standInFits(work.path() / fs::path(L"M42 \u00e9t\u00e9.fits"),
                                 {true, 83.5, -5.25, 12, "2026:07:01 22:30:00"});
    said = run(aimkit, {"point", pic, "--json"}, status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find("Ra 83.500000 Dec -5.250000"), std::string::npos) << said;
    EXPECT_NE(said.find("\"exif_time\": \"2026:07:01 22:30:00\""), std::string::npos) << said;

    // A cut one is refused with its format named.
    std::string bytes;
    ASSERT_TRUE(platform::readRegularFile(pic, bytes));
    const std::string cut = work.str() + "\\cut.fits";
    std::ofstream(platform::fsPath(cut), std::ios::binary) << bytes.substr(0, 2880 + 10);
    said = run(aimkit, {"point", cut}, status);
    EXPECT_NE(status, 0) << said;
    EXPECT_NE(said.find("cut.fits: not a complete FITS file"), std::string::npos) << said;
}

// shellscout.exe, installed in a folder with an accented name, records the
// tree under the user's local application data in cygwin.txt beside itself.
TEST_F(WindowsTree, ShellscoutRecordsTheTreeBesideItself) {
    const fs::path folder = work.path() / fs::path(L"Programmes \u00e9t\u00e9");
    fs::create_directories(folder);
    fs::copy_file(platform::fsPath(testsupport::nativePath(TEST_BIN_DIR) + "\\shellscout.exe"),
                  folder / "shellscout.exe");
    std::string error;
    ASSERT_TRUE(platform::replaceFile(platform::pathText(folder / "cygwin.txt"), "old\r\n", error));
    int status = -2;
    std::string said = run(platform::pathText(folder / "shellscout.exe"), {}, status);
    ASSERT_EQ(status, 0) << said;
    std::string text;
    ASSERT_TRUE(platform::readRegularFile(platform::pathText(folder / "cygwin.txt"), text));
    EXPECT_EQ(text, platform::localAppDataFolder() + "\\cygwin_ansvr\r\n");
}

// Output through the Windows pipe arrives as the POSIX runner's tests expect:
// lines written in pieces whole, standard error interleaved, a CR LF split
// across reads, a 120 MB child read to its end within the bound.
TEST_F(WindowsTree, StreamedOutputArrivesInWholeLines) {
    WorkFolder runFolder(temp);
    SolverSetup setup{tree, runFolder.path(), "", {}, {}};
    auto emitted = [&](const Lines& pieces) {
        std::string text = shellQuote(testsupport::nativePath(HELPER_DIR) + "\\emit.exe");
        for (const auto& p : pieces)
            text += " " + shellQuote(p);
        TStringList out;
        CALL_CYGWIN_APP(setup, commandLineForm(text), &out);
        return out.lines;
    };
    struct Case {
        Lines pieces, lines;
    };
    const std::vector<Case> cases = {
        {{"hel", "@30", "lo\\r", "@30", "\\nwor", "@30", "ld\\n", "tail"},
         {"hello", "world", "tail"}},
        {{"out1\\n", "@30", "!err1\\n", "@30", "out2\\n"}, {"out1", "err1", "out2"}},
        {{"#2047", "\\r\\nnext\\n"}, {std::string(2047, 'x'), "next"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(emitted(c.pieces), c.lines) << c.pieces.front();

    Lines got = emitted({"#120000000"});
    std::size_t total = 0;
    for (const auto& l : got)
        total += l.size() + 1;
    EXPECT_LE(total, LineAssembler::kMaxKeptBytes + 200);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back().rfind("[", 0), 0u) << got.back(); // says what was not kept
}
