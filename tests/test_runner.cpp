#include "platform/process.h"
#include "pointer/an_parameters.h"
#include "proto/astrometry_net.h"
#include "proto/shell_quote.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

std::string emitCommand(const Lines& pieces) {
    std::string text = shellQuote(std::string(HELPER_DIR) + "/emit");
    for (const auto& p : pieces)
        text += " " + shellQuote(p);
    return commandLineForm(text);
}

class Runner : public ::testing::Test {
  protected:
    testsupport::TempDir work{"aimkit-runner"};
    SolverSetup setup{TEST_TREE, work.str(), "", {}, {}};
    Lines run(const Lines& pieces, Lines initial = {}) {
        TStringList out;
        out.lines = std::move(initial);
        CALL_CYGWIN_APP(setup, emitCommand(pieces), &out);
        return out.lines;
    }
};

} // namespace

// Every way of cutting a text into two chunks gives the same lines.
TEST(LineAssembly, EverySplitPointGivesTheSameLines) {
    const std::string text = "one\r\ntwo\nthree\rfour\r\n\r\nsix\n\nlast";
    const Lines expected = {"one", "two", "three", "four", "", "six", "", "last"};
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        for (std::size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
            TStringList out;
            LineAssembler a(out);
            a.feed(text.data(), cut);
            a.feed(text.data() + cut, cut2 - cut);
            a.feed(text.data() + cut2, text.size() - cut2);
            a.finish();
            ASSERT_EQ(out.lines, expected) << "cuts at " << cut << ", " << cut2;
        }
    }
}

TEST(LineAssembly, CrAtTheVeryEndEndsItsLine) {
    TStringList out;
    LineAssembler a(out);
    a.feed("a\r", 2);
    EXPECT_TRUE(out.lines.empty()); // could still be CR LF
    a.finish();
    EXPECT_EQ(out.lines, Lines{"a"});
}

TEST_F(Runner, LinesWrittenInPiecesArriveWhole) {
    EXPECT_EQ(run({"hel", "@30", "lo\r", "@30", "\nwor", "@30", "ld\n", "tail"}),
              (Lines{"hello", "world", "tail"}));
}

TEST_F(Runner, KeepsExistingLinesAndInterleavesStderr) {
    EXPECT_EQ(run({"out1\n", "@30", "!err1\n", "@30", "out2\n"}, {"before"}),
              (Lines{"before", "out1", "err1", "out2"}));
}

TEST_F(Runner, ReadBoundaryDoesNotCutALine) {
    // 2047 bytes then CR LF: the CR ends the first read, the LF starts the next.
    Lines got = run({"#2047", "\r\nnext\n"});
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], std::string(2047, 'x'));
    EXPECT_EQ(got[1], "next");
}

TEST_F(Runner, EndlessOutputIsReadToTheEndButKeptWithinBounds) {
    // A line without end comes in pieces; past the bound, lines are counted.
    Lines got = run({"#3000000"});
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got[0].size(), LineAssembler::kMaxLineBytes);
    std::size_t kept = 0;
    for (const auto& l : got)
        kept += l.size();
    EXPECT_EQ(kept, 3000000u);
    EXPECT_TRUE(run({}, {"kept"}) == Lines{"kept"});

    got = run({"#120000000"}); // a child printing 120 MB
    std::size_t total = 0;
    for (const auto& l : got)
        total += l.size() + 1;
    EXPECT_LE(total, LineAssembler::kMaxKeptBytes + 200);
    EXPECT_EQ(got.back().rfind("[", 0), 0u) << got.back(); // says what was not kept
}

TEST_F(Runner, NoListStillRunsToTheEnd) {
    fs::path marker = fs::temp_directory_path() / "aimkit-runner-marker";
    fs::remove(marker);
    CALL_CYGWIN_APP(setup, commandLineForm("sleep 0.2; echo done > " + shellQuote(marker.string())),
                    nullptr);
    EXPECT_TRUE(fs::exists(marker));
    fs::remove(marker);
}

// The face's event pump comes with the setup: a window's is called in slices
// while a silent child runs (it stays responsive); a console passes none and
// the child runs all the same; a pump that throws (aimkit's on Ctrl-C) ends
// the child and the solve with its exception.
TEST_F(Runner, TheSetupsEventPumpRunsWhileTheChildIsSilent) {
    using Clock = std::chrono::steady_clock;
    std::vector<Clock::time_point> calls;
    SolverSetup pumped = setup;
    pumped.pumpEvents = [&] { calls.push_back(Clock::now()); };
    TStringList out;
    CALL_CYGWIN_APP(pumped, emitCommand({"@2000", "x\n"}), &out);
    EXPECT_EQ(out.lines, Lines{"x"});
    ASSERT_GE(calls.size(), 20u);
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_LT(calls[i] - calls[i - 1], std::chrono::milliseconds(250)); // 50 ms slices

    EXPECT_FALSE(setup.pumpEvents);
    EXPECT_EQ(run({"@300", "y\n"}), Lines{"y"});

    struct Stop {};
    SolverSetup stopping = setup;
    int pumps = 0;
    stopping.pumpEvents = [&] {
        if (++pumps == 5) throw Stop{};
    };
    TStringList none;
    EXPECT_THROW(CALL_CYGWIN_APP(stopping, emitCommand({"@3000", "z\n"}), &none), Stop);
    EXPECT_EQ(pumps, 5);
    EXPECT_TRUE(none.lines.empty());
}

TEST_F(Runner, ShellThatCannotStartThrowsWithItsCause) {
    testsupport::TempDir trees{"aimkit-trees"};
    fs::create_directories(trees / "nobash" / "bin");
    fs::create_directories(trees / "dirbash" / "bin" / "bash");
    fs::create_directories(trees / "noexec" / "bin");
    std::ofstream(trees / "noexec" / "bin" / "bash") << "#!/bin/sh\n";
    struct Case {
        std::string folder, cause;
    } cases[] = {{"/no/such/tree", "does not exist"},
                 {"", "No solver folder"},
                 {(trees / "nobash").string(), "No such file"},
                 {(trees / "dirbash").string(), "ermission denied"},
                 {(trees / "noexec").string(), "ermission denied"}};
    for (const auto& c : cases) {
        SolverSetup s = setup;
        s.solverFolder = c.folder;
        TStringList out;
        try {
            CALL_CYGWIN_APP(s, commandLineForm("true"), &out);
            ADD_FAILURE() << c.folder << " ran";
        } catch (const SolverError& e) {
            EXPECT_NE(std::string(e.what()).find(c.cause), std::string::npos) << e.what();
        }
    }
}

TEST_F(Runner, ChildGetsTheRunsOwnTemporaryFolderAsTmpdir) {
    TStringList out;
    CALL_CYGWIN_APP(setup, commandLineForm("echo \"$TMPDIR\""), &out);
    EXPECT_EQ(out.lines, Lines{work.str() + "/tmp"});
}

// A child that closed its output but keeps running, and one that hangs
// silently: a cancel ends either within a pump slice, group included.
TEST_F(Runner, CancelEndsAHangingOrSilentChildAndItsGroup) {
    // A sleep of this test's own (its process id in the fraction), so that
    // another run of it on the machine is not taken for a leftover.
    const std::string sleep = "sleep 30." + std::to_string(::getpid());
    for (const std::string& cmd : {"exec >/dev/null 2>&1; " + sleep, sleep + " & " + sleep}) {
        SolverSetup s = setup;
        auto start = std::chrono::steady_clock::now();
        s.cancelRequested = [&] {
            return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
        };
        TStringList out;
        EXPECT_THROW(CALL_CYGWIN_APP(s, commandLineForm(cmd + "; echo $$"), &out), SolveCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << cmd;
    }
    // Nothing of those shells is left: no sleep of ours with our tree in its group.
    EXPECT_NE(std::system(("pgrep -f '^" + sleep + "$' >/dev/null").c_str()), 0);
}

TEST_F(Runner, PathsReachProgramsLiterallyThroughCygpath) {
    const Lines paths = {"/tmp/plain.jpg",     "/tmp/a b/c d.jpg",         "/tmp/$HOME/x`id`.jpg",
                         "/tmp/back\\slash\\", "/tmp/it's \"quoted\".jpg", "/tmp/$(echo hi)*?;&|"};
    for (const auto& p : paths) {
        TStringList out;
        CALL_CYGWIN_APP(setup, commandLineForm("printf '<%s>\\n' " + cygpathExpression(p)), &out);
        EXPECT_EQ(out.lines, Lines{"<" + p + ">"}) << p;
    }
}

TEST_F(Runner, LimitsThatAreNotNumbersCannotRunCommands) {
    fs::path marker = fs::temp_directory_path() / "aimkit-injected";
    fs::remove(marker);
    for (const std::string& limit :
         {"1; touch " + marker.string(), "$(touch " + marker.string() + ")"}) {
        TStringList out;
        CALL_CYGWIN_APP(setup, commandLineForm("printf '<%s>\\n' " + numberArgument(limit)), &out);
        EXPECT_EQ(out.lines, Lines{"<" + limit + ">"});
    }
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_EQ(numberArgument("25"), "25");
    EXPECT_EQ(numberArgument("-0.5"), "-0.5");
    EXPECT_EQ(numberArgument("1e3"), "1e3");
    EXPECT_EQ(numberArgument(""), "''");
}

// The real wcsinfo, through the tree, on a WCS header written by hand.
TEST_F(Runner, WcsinfoThroughTheTreeGivesTheFourKeys) {
    auto card = [](const std::string& s) { return s + std::string(80 - s.size(), ' '); };
    std::string header =
        card("SIMPLE  =                    T") + card("BITPIX  =                    8") +
        card("NAXIS   =                    0") + card("WCSAXES =                    2") +
        card("CTYPE1  = 'RA---TAN'") + card("CTYPE2  = 'DEC--TAN'") +
        card("EQUINOX =               2000.0") + card("CRVAL1  =                 83.5") +
        card("CRVAL2  =                -12.25") + card("CRPIX1  =                500.5") +
        card("CRPIX2  =                300.5") + card("CD1_1   =         -0.01") +
        card("CD1_2   =                  0.0") + card("CD2_1   =                  0.0") +
        card("CD2_2   =          0.01") + card("IMAGEW  =                 1000") +
        card("IMAGEH  =                  600") + card("END");
    header.resize(2880, ' ');
    std::string wcs = work.str() + "/field with blank.wcs";
    std::ofstream(wcs, std::ios::binary) << header;
    TStringList lines;
    CALL_CYGWIN_APP(setup, commandLineForm(wcsinfoCommand(wcs)), &lines);
    double ra = -1, dec = -1, rot = -1, scale = -1;
    EXPECT_TRUE(readWcsinfoLines(lines.lines, ra, dec, rot, scale));
    EXPECT_NEAR(ra, 83.5, 1e-6);
    EXPECT_NEAR(dec, -12.25, 1e-6);
    EXPECT_NEAR(scale, 36.0, 1e-6);
    EXPECT_NEAR(rot, 0.0, 1e-6); // north up, east left
}

TEST(PlainNumbers, ScannedWithoutRecursion) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"25", true},     {"-0.5", true}, {"+3", true},     {"5.", true},
        {".5", true},     {"1e3", true},  {"2.5E-2", true}, {"", false},
        {".", false},     {"+", false},   {"1e", false},    {"e3", false},
        {"1.2.3", false}, {"1 ", false},  {"0x10", false},  {"1;ls", false}};
    for (const auto& [text, plain] : cases)
        EXPECT_EQ(isPlainNumber(text), plain) << text;
    // An edit box takes fields of this length; a regular expression overflowed the stack.
    EXPECT_TRUE(isPlainNumber(std::string(200000, '7')));
    EXPECT_FALSE(isPlainNumber(std::string(200000, '7') + "x"));
}
