// aimkit under faults, with the stand-in solver tree: runs at the same time,
// interrupts while a solver hangs, broken trees, hostile settings and outputs.
// The program is copied beside the tree's stand-in exiftool.exe, where it
// looks for it.
#include "console/json.h"
#include "json_keys.h"
#include "program_runner.h"
#include "support.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

using namespace testsupport;
using Clock = std::chrono::steady_clock;

using Started = StartedProgram;
using Result = ProgramRun;

class AimkitFaults : public ::testing::Test {
  protected:
    TempDir dir{"akfaults"}; // a name without the program's: the settings folder is cut there
    fs::path home = dir / "home";
    std::string tree = makeFakeTree(dir / "tree");
    std::string program = tree + "/aimkit";
    int runs = 0;

    void SetUp() override {
        fs::copy_file(std::string(TEST_BIN_DIR) + "/aimkit", program);
        // Its modules beside it, as the build and the package have them.
        if (fs::exists(std::string(TEST_BIN_DIR) + "/modules"))
            fs::copy(std::string(TEST_BIN_DIR) + "/modules", tree + "/modules");
        fs::create_directories(home / "Aimkit");
        writeSettings(tree);
    }
    void writeSettings(const std::string& solverFolder) {
        std::ofstream(home / "Aimkit" / "Aimkit.cfg", std::ios::binary)
            << solverFolder << "\r\n\r\n";
    }
    Started start(const std::vector<std::string>& args) {
        return startProgram(
            program, args,
            {"XDG_CONFIG_HOME=" + home.string(), "TZ=UTC", "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
            dir / ("run" + std::to_string(runs++)));
    }
    Result finish(const Started& r, double limit = 20) { return finishProgram(r, limit); }
    Result run(const std::vector<std::string>& args, double limit = 20) {
        return finish(start(args), limit);
    }
    std::string picture(const std::string& name, StandIn p) {
        fs::create_directories((dir / name).parent_path());
        return standInPicture(dir / name, p);
    }
};

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

bool anyProcess(const std::string& pattern) {
    return std::system(("pgrep -f '" + pattern + "' >/dev/null").c_str()) == 0;
}

} // namespace

// Two runs with one settings folder, started apart by less than a solve:
// each prints its own picture's answer; the slow failing picture (of the
// same file name) never comes back solved.
TEST_F(AimkitFaults, RunsAtTheSameTimeNeverSeeEachOthersFiles) {
    std::string good = picture("a/same.jpg", {true, 10, 20, 30, "", "SLEEP 1\n"});
    std::string bad = picture("b/same.jpg", {false, 0, 0, 0, "", "SLEEP 2\n"});
    for (int i = 0; i < 3; ++i) {
        Started slow = start({"point", bad});
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        Result a = run({"point", good});
        Result b = finish(slow);
        EXPECT_EQ(a.status, 0) << a.err;
        EXPECT_TRUE(contains(a.out, "R.A. 0h 40mn 0.000s")) << a.out;
        EXPECT_EQ(b.status, 1) << b.out << b.err;
        EXPECT_TRUE(contains(b.err, "Sorry: Solving failed")) << b.err;
    }
    // Every run removed its folder.
    for (const auto& e : fs::directory_iterator(home / "Aimkit" / "Temp"))
        ADD_FAILURE() << "left behind: " << e.path();
}

// A solver that ignores signals and closes its output, in the middle of a
// series: Ctrl-C ends aimkit within two seconds, the solver with it, and the
// table keeps its whole lines.
TEST_F(AimkitFaults, InterruptEndsAHangingSeriesWithTheFileWhole) {
    std::string p1 = picture("t1.jpg", {true, 10, 20, 30, "2026:12:15 03:00:00"});
    std::string p2 = picture("t2.jpg", {true, 10, 20, 30, "2026:12:15 03:01:00", "HANG\n"});
    std::string out = (dir / "table.txt").string();
    Started r = start({"track", p1, p2, "--out", out});
    // Until the second picture's solver hangs (a busy machine takes longer).
    for (int t = 0; t < 100 && !anyProcess("^sleep 600$"); ++t)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(anyProcess("^sleep 600$"));
    ::kill(r.pid, SIGINT);
    Result res = finish(r);
    EXPECT_EQ(res.status, 130) << res.err;
    EXPECT_LT(res.seconds, 2.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(anyProcess("^sleep 600$"));
    Lines lines = crlfLines(readFile(out));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].rfind("t1.jpg\t", 0), 0u);

    // SIGTERM on a single reading does the same.
    r = start({"point", p2});
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ::kill(r.pid, SIGTERM);
    res = finish(r);
    EXPECT_EQ(res.status, 130);
    EXPECT_LT(res.seconds, 2.0);
}

// A tree that cannot run gives its cause and exit 3; a solve whose summary
// is missing is "not solved" (1), never a solution at 0h 0°.
TEST_F(AimkitFaults, BrokenTreesSayWhyAndNeverClaimASolution) {
    std::string p = picture("p.jpg", {true, 10, 20, 30});
    fs::create_directories(dir / "empty tree");
    struct Case {
        std::string folder, cause;
    } cases[] = {{(dir / "missing").string(), "does not exist"},
                 {(dir / "empty tree").string(), "No such file or directory"}};
    for (const auto& c : cases) {
        writeSettings(c.folder);
        Result r = run({"point", p});
        EXPECT_EQ(r.status, 3) << c.folder << r.err;
        EXPECT_TRUE(contains(r.err, "astrometry.net call failed")) << r.err;
        EXPECT_TRUE(contains(r.err, c.cause)) << r.err;
    }
    writeSettings(tree);
    ASSERT_EQ(std::system(("sed -i '/wcsinfo.exe() {/,/^}/d' '" + tree + "/bin/bash'").c_str()), 0);
    Result r = run({"point", p});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(contains(r.err, "Sorry: astrometry.net call failed")) << r.err;
    EXPECT_TRUE(contains(r.err, "wcsinfo")) << r.err;
}

TEST_F(AimkitFaults, ResultPathThatIsAPictureIsRefusedBeforeAnythingIsWritten) {
    std::string a = picture("a.jpg", {true, 10, 20, 30});
    std::string b = picture("b.jpg", {true, 10, 20, 30});
    fs::create_symlink(a, dir / "link.txt");
    const std::string before = readFile(a);
    for (const std::string& out :
         {a, (dir / "link.txt").string(), (dir / "." / "a.jpg").string()}) {
        Result r = run({"track", a, b, "--out", out});
        EXPECT_EQ(r.status, 3) << out;
        EXPECT_TRUE(contains(r.err, "is one of the pictures")) << r.err;
        EXPECT_EQ(readFile(a), before) << out;
    }
    // Nor any other file that is not an earlier table: a picture of another
    // series, the user's notes.
    std::string other = picture("other.jpg", {true, 10, 20, 30});
    const std::string notes = (dir / "notes.txt").string();
    std::ofstream(notes) << "my notes\n";
    for (const std::string& out : {other, notes}) {
        const std::string kept = readFile(out);
        Result r = run({"track", a, b, "--out", out});
        EXPECT_EQ(r.status, 3) << out;
        EXPECT_TRUE(contains(r.err, "holds something else than a drift table")) << r.err;
        EXPECT_FALSE(contains(r.err, "1/2")) << "a picture was read: " << r.err;
        EXPECT_EQ(readFile(out), kept) << out;
    }
}

// The plot is checked with the table before any picture is solved: it never
// takes the table's or the summary's place, nor writes into a folder.
TEST_F(AimkitFaults, PlotPathsAreCheckedBeforeTheSeries) {
    const std::string a = picture("a.jpg", {true, 10, 20, 30});
    const std::string table = (dir / "drift.txt").string();
    std::ofstream(table) << "kept\n";
    fs::create_directories(dir / "folder.png");
    struct Case {
        std::string plot;
        int status;
        std::string said;
    };
    const std::vector<Case> cases = {
        {table, 2, "would replace"},
        {(dir / "." / "drift.txt").string(), 2, "would replace"},
        {(dir / "drift-summary.txt").string(), 2, "would replace"},
        {(dir / "folder.png").string(), 3, "it is a folder"},
        {(dir / "no such folder" / "p.png").string(), 3, "no folder"},
    };
    for (const auto& c : cases) {
        Result r = run({"track", a, "--out", table, "--plot", c.plot});
        // A build that draws no plots refuses every --plot at once.
        const bool plots = !contains(r.err, "this build draws no plots");
        EXPECT_EQ(r.status, plots ? c.status : 2) << c.plot << ": " << r.err;
        if (plots) {
            EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        }
        EXPECT_FALSE(contains(r.err, "1/1")) << "a picture was read: " << r.err;
        EXPECT_EQ(readFile(table), "kept\n") << c.plot;
    }
}

// The plot drawn through its module (Qt mapped for it alone): a whole PNG of
// the plot's size beside the table.
TEST_F(AimkitFaults, PlotIsDrawnThroughItsModule) {
#ifndef AIMKIT_PLOT
    GTEST_SKIP() << "this build draws no plots";
#endif
    const std::string a = picture("a.jpg", {true, 10, 20, 30, "2026:12:15 03:00:00"});
    const std::string c = picture("c.jpg", {true, 10.01, 20, 30, "2026:12:15 03:02:00"});
    const std::string plot = (dir / "drift.png").string();
    Result r = run({"track", a, c, "--out", (dir / "drift.txt").string(), "--plot", plot});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string png = readFile(plot);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // The header's width and height, big-endian.
    const auto number = [&](std::size_t at) {
        unsigned n = 0;
        for (std::size_t i = at; i < at + 4; ++i)
            n = n << 8 | static_cast<unsigned char>(png[i]);
        return n;
    };
    EXPECT_EQ(number(16), 800u);
    EXPECT_EQ(number(20), 500u);
    EXPECT_EQ(png.substr(png.size() - 8, 4), "IEND");
}

// The program moved away from its modules still starts and reads JPEG
// pictures; each part that needs a module it cannot load says which and why,
// with status 3, before anything is solved or written.
TEST_F(AimkitFaults, MissingModuleIsSaidByThePartThatNeedsIt) {
    for (const char* module : {"fits", "raw", "mount", "plot"})
        fs::remove(tree + "/modules/aimkit-" + module + ".so");
    const std::string a = picture("a.jpg", {true, 10, 20, 30, "2026:12:15 03:00:00"});
    const std::string raw = (dir / "shot.nef").string();
    std::ofstream(raw, std::ios::binary) << "II*";
    const std::string simulated = (dir / "simulated.fits").string();
    const std::string plot = (dir / "drift.png").string();
    struct Case {
        std::vector<std::string> args;
        std::string module, said;
    };
    std::vector<Case> cases = {
        {{"point", raw}, "raw", "shot.nef: camera RAW pictures are not read: "},
        {{"simulate", "--ra", "10", "--dec", "20", "--size", "300x200", "--out", simulated},
         "fits",
         "FITS pictures are not read: "},
        {{"mount", "status", "--mount", "127.0.0.1:1/Telescope Simulator"},
         "mount",
         "the mount link is not available: "},
    };
#ifdef AIMKIT_PLOT
    cases.push_back({{"track", a, "--out", (dir / "drift.txt").string(), "--plot", plot},
                     "plot",
                     "plots are not drawn: "});
#endif
    for (const auto& c : cases) {
        Result r = run(c.args);
        EXPECT_EQ(r.status, 3) << c.args[0] << ": " << r.out << r.err;
        EXPECT_TRUE(contains(r.err, c.said + tree + "/modules/aimkit-" + c.module +
                                        ".so cannot be loaded: "))
            << r.err;
        EXPECT_FALSE(contains(r.err, "1/1")) << "a picture was read: " << r.err;
    }
    EXPECT_FALSE(fs::exists(simulated));
    EXPECT_FALSE(fs::exists(plot));
    EXPECT_FALSE(fs::exists(dir / "drift.txt"));
    Result jpeg = run({"point", a});
    EXPECT_EQ(jpeg.status, 0) << jpeg.err;
    EXPECT_TRUE(contains(jpeg.out, "R.A. 0h 40mn 0.000s")) << jpeg.out;
}

// A picture without a shooting time is skipped like one that did not solve,
// named as the user named it; the series goes on.
TEST_F(AimkitFaults, UndatedPictureInASeriesIsSkipped) {
    const std::string a = picture("a.jpg", {true, 10, 20, 30, "2026:12:15 03:00:00"});
    const std::string undated = picture("undated.jpg", {true, 10, 20, 30, ""});
    const std::string c = picture("c.jpg", {true, 10.01, 20, 30, "2026:12:15 03:02:00"});
    const std::string table = (dir / "drift.txt").string();
    Result r = run({"track", a, undated, c, "--out", table, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "2/3 undated.jpg: ")) << r.err;
    EXPECT_TRUE(contains(r.err, undated)) << r.err;
    EXPECT_FALSE(contains(r.err, "picture.jpg")) << r.err;
    EXPECT_TRUE(contains(r.out, "\"lines\": 2")) << r.out;
    EXPECT_EQ(crlfLines(readFile(table)).size(), 3u);
}

TEST_F(AimkitFaults, SettingsThatAreNotAFileReadAsNoSettings) {
    std::string p = picture("p.jpg", {true, 10, 20, 30});
    fs::remove(home / "Aimkit" / "Aimkit.cfg");
    ASSERT_EQ(::mkfifo((home / "Aimkit" / "Aimkit.cfg").c_str(), 0600), 0);
    Result r = run({"point", p}, 5);
    EXPECT_NE(r.status, -1);
    EXPECT_TRUE(fs::is_fifo(home / "Aimkit" / "Aimkit.cfg")); // never written over
}

// An adjustment picture with a bad date: the readings made so far are
// printed with the error.
TEST_F(AimkitFaults, AxisJsonKeepsTheReadingsMadeBeforeAnError) {
    std::string a = picture("a.jpg", {true, 30, 40, 10, "2026:12:15 03:00:00"});
    std::string b = picture("b.jpg", {true, 80, 45, 60, "2026:12:15 03:02:00"});
    std::string c = picture("c.jpg", {true, 81, 45.5, 61, "2026:12:15 03:10:00"});
    std::string bad = picture("bad.jpg", {true, 81, 45.5, 61, "2026:13:45 03:10:00"});
    Result r = run({"axis", a, b, c, bad, "--lat", "45", "--lon", "6", "--json"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "not a valid EXIF date")) << r.err;
    std::ofstream(dir / "out.json") << r.out;
    std::string cmd = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                      "assert len(d['readings']) == 2 and len(d['pictures']) == 3, d\" '" +
                      (dir / "out.json").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << r.out;
}

// A camera writing into a watched folder: a picture appears in two halves
// (never read half written), then the rest; the readings are those of
// `aimkit axis` on the same pictures, a picture that fails is skipped.
TEST_F(AimkitFaults, WatchReadsEachNewPictureOnceCompleteAsAxisDoes) {
    fs::create_directories(dir / "camera");
    std::vector<std::string> shots = {
        picture("src/a.jpg", {true, 30, 40, 10, "2026:12:15 03:00:00"}),
        picture("src/b.jpg", {true, 80, 45, 60, "2026:12:15 03:02:00"}),
        picture("src/bad.jpg", {false, 0, 0, 0, "2026:12:15 03:05:00"}),
        picture("src/c.jpg", {true, 81, 45.5, 61, "2026:12:15 03:10:00"})};
    std::ofstream(dir / "camera" / "old.jpg") << "there before: not new";
    Started w = start({"watch", (dir / "camera").string(), "--lat", "45", "--lon", "6", "--json"});
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (std::size_t i = 0; i < shots.size(); ++i) {
        const std::string bytes = readFile(shots[i]);
        const fs::path target = dir / "camera" / fs::path(shots[i]).filename();
        {
            std::ofstream half(target, std::ios::binary);
            half << bytes.substr(0, bytes.size() / 2);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // more than two looks
        std::ofstream(target, std::ios::binary | std::ios::app) << bytes.substr(bytes.size() / 2);
        // Until its line is out, after the opening guidance (a busy machine may take longer).
        for (int t = 0; t < 300; ++t) {
            const std::string out = readFile(w.out);
            if (static_cast<std::size_t>(std::count(out.begin(), out.end(), '\n')) > i + 1) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    ::kill(w.pid, SIGINT);
    Result r = finish(w);
    EXPECT_EQ(r.status, 130) << r.err;
    KeyPaths printed;
    printed.add(r.out);
    expectKeysDeclared("watch", run({"help", "--json", "watch"}).out, printed, false);
    Result axis =
        run({"axis", shots[0], shots[1], shots[3], "--lat", "45", "--lon", "6", "--json"});
    ASSERT_EQ(axis.status, 0) << axis.err;
    std::ofstream(dir / "watch.json") << r.out;
    std::ofstream(dir / "axis.json") << axis.out;
    const std::string check = R"(
import json, sys
objects = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
axis = json.load(open(sys.argv[2]))
assert objects[0]['next'] == 'first', objects[0]
lines = [l for l in objects if 'step' in l]
steps = [l['step'] for l in lines]
assert steps == ['first', 'second', 'failed', 'adjusted'], steps
assert [l.get('next') for l in lines] == ['turn', 'adjust', None, 'adjust'], lines
assert lines[2]['message'].startswith('Solving failed'), lines[2]
for got, want in zip([lines[1], lines[3]], axis['readings']):
    for key in ('az_text', 'ele_text'):
        assert got[key] == want[key], (key, got[key], want[key])
    assert got['axis']['ra_text'] == want['axis']['ra_text']
    assert len(got['advice']) == 3
assert lines[1]['target'] == axis['readings'][0]['target']
)";
    std::ofstream(dir / "check.py") << check;
    EXPECT_EQ(
        std::system(("python3 '" + (dir / "check.py").string() + "' '" +
                     (dir / "watch.json").string() + "' '" + (dir / "axis.json").string() + "'")
                        .c_str()),
        0)
        << r.out << "\n---\n"
        << axis.out;
}

// Every key a command's --json output prints is one its declaration lists
// (docs/aimkit.md is made from those lists); for the readings run here
// through their cases, every key listed is printed too, so a list cannot
// keep a key the output has lost.
TEST_F(AimkitFaults, JsonKeysAreThoseEachCommandDeclares) {
    std::string a = picture("a.jpg", {true, 30, 40, 10, "2026:12:15 03:00:00"});
    std::string b = picture("b.jpg", {true, 80, 45, 60, "2026:12:15 03:02:00"});
    std::string c = picture("c.jpg", {true, 81, 45.5, 61, "2026:12:15 03:10:00"});
    std::string bad = picture("bad.jpg", {false, 0, 0, 0});
    const std::string table = (dir / "table.txt").string();
    const std::vector<std::string> site = {"--lat", "45", "--lon", "6", "--json"};
    auto with = [](std::vector<std::string> args, const std::vector<std::string>& more) {
        args.insert(args.end(), more.begin(), more.end());
        return args;
    };
    const struct {
        std::string command;
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        {"point", {{"point", a, "--json"}, {"point", bad, "--json"}}},
        {"pole", {with({"pole", a}, site), with({"pole", bad}, site)}},
        {"axis", {with({"axis", a, b, c}, site), with({"axis", a, bad}, site)}},
        {"track", {with({"track", a, b, c, "--out", table}, site)}},
    };
    for (const auto& k : cases) {
        KeyPaths printed;
        for (const auto& args : k.runs) {
            const Result r = run(args);
            EXPECT_NE(r.out, "") << k.command << ": " << r.err;
            printed.add(r.out);
        }
        expectKeysDeclared(k.command, run({"help", "--json", k.command}).out, printed, true);
    }
    // Commands without --json declare nothing.
    for (const char* command : {"setup", "simulate"}) {
        const Result r = run({"help", "--json", command});
        EXPECT_EQ(r.status, 0) << command;
        EXPECT_EQ(r.out, "") << command;
    }
}

// $, a backquote or a bracket in the home folder's name: the run's files go
// where the solver takes their paths, and the picture solves. In the solver
// folder's own path, when nothing solves: the cause is said, as a solver
// error (exit 3), not as "no solution".
TEST_F(AimkitFaults, ShellSpecialCharactersInHomeOrInTheSolverFolder) {
    std::string p = picture("p.jpg", {true, 10, 20, 30});
    for (const std::string name : {"home $x", "home `id`", "home (1)"}) {
        home = dir / name;
        fs::create_directories(home / "Aimkit");
        writeSettings(tree);
        Result r = run({"point", p, "--json"});
        EXPECT_EQ(r.status, 0) << name << "\n" << r.out << r.err;
        EXPECT_TRUE(contains(r.out, "\"solved\": true")) << name << "\n" << r.out;
    }
    home = dir / "home";
    const std::string odd = makeFakeTree(dir / "solver $(x) `y`");
    writeSettings(odd);
    Result r = run({"point", p});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_TRUE(contains(r.err, "has characters the solver may not take in a path")) << r.err;
    EXPECT_TRUE(contains(r.err, odd)) << r.err;
    EXPECT_FALSE(contains(r.err, "found no solution")) << r.err;
}

// A file name that is not UTF-8 (from another system): the JSON is still JSON.
TEST_F(AimkitFaults, JsonStaysValidWithANameThatIsNotUtf8) {
    std::string p = picture("caf\xE9 \xFF.jpg", {true, 10, 20, 30});
    Result r = run({"point", p, "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ofstream(dir / "out.json", std::ios::binary) << r.out;
    const std::string check =
        "python3 -c \"import json,sys; d=json.loads(open(sys.argv[1], "
        "'rb').read().decode('utf-8')); "
        "assert d['pictures'][0]['file'].endswith('caf\\ufffd \\ufffd.jpg'), d\" '" +
        (dir / "out.json").string() + "'";
    EXPECT_EQ(std::system(check.c_str()), 0) << r.out;
}

TEST(Json, StringsAreAlwaysValidUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"plain", "\"plain\""},
        {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                       // UTF-8 kept as it is
        {"\xF0\x9F\x94\xAD", "\"\xF0\x9F\x94\xAD\""},             // four bytes
        {"caf\xE9", "\"caf\\ufffd\""},                            // Latin-1
        {"\xFF\xFE", "\"\\ufffd\\ufffd\""},                       // never in UTF-8
        {"\xC3", "\"\\ufffd\""},                                  // cut sequence
        {"\xC3(", "\"\\ufffd(\""},                                // bad continuation
        {"\xC0\xAF", "\"\\ufffd\\ufffd\""},                       // overlong "/"
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\""},            // a surrogate
        {"\xF4\x90\x80\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\""}, // past U+10FFFF
        {"a\"b\\c\n\x01", "\"a\\\"b\\\\c\\n\\u0001\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(json::str(c.in), c.out) << c.in;
}

// A progressive picture beyond the decoder's bound is refused before any
// solver runs, on the classic path too, naming the user's file.
TEST_F(AimkitFaults, PictureBeyondTheDecoderBoundIsRefusedBeforeSolving) {
    TestJpeg big;
    big.progressive = true;
    big.components = 3;
    big.comment = "SOLVE\nra_center 10\ndec_center 20\norientation_center 30\npixscale 36\n";
    writeTestJpeg(dir / "big.jpg", big);
    {
        std::fstream f(dir / "big.jpg", std::ios::in | std::ios::out | std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(f)), {});
        const auto sof = bytes.find("\xFF\xC2");
        ASSERT_NE(sof, std::string::npos);
        const char size[] = {static_cast<char>(16000 >> 8), static_cast<char>(16000 & 255),
                             static_cast<char>(20000 >> 8), static_cast<char>(20000 & 255)};
        f.seekp(static_cast<std::streamoff>(sof + 5));
        f.write(size, 4);
    }
    for (const char* path : {"--classic", "--json"}) {
        Result r = run({"point", (dir / "big.jpg").string(), path});
        EXPECT_EQ(r.status, 3) << r.out << r.err;
        EXPECT_TRUE(contains(r.err, (dir / "big.jpg").string())) << r.err;
        EXPECT_TRUE(contains(r.err, "too large to read within 512 MB")) << r.err;
    }
}

// The watched folder removed, then back: said on the log and in the JSON
// lines, and pictures written after its return are read.
TEST_F(AimkitFaults, WatchSaysTheFolderIsGoneAndGoesOnWhenItIsBack) {
    fs::create_directories(dir / "camera");
    const std::string shot = picture("src/a.jpg", {true, 30, 40, 10, "2026:12:15 03:00:00"});
    Started w = start({"watch", (dir / "camera").string(), "--lat", "45", "--lon", "6", "--json"});
    auto waitFor = [&](const std::string& part) {
        for (int t = 0; t < 200; ++t) {
            if (contains(readFile(w.out), part)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    };
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    fs::remove_all(dir / "camera");
    EXPECT_TRUE(waitFor("\"state\": \"missing\""));
    fs::create_directories(dir / "camera");
    EXPECT_TRUE(waitFor("\"state\": \"watching\""));
    fs::copy_file(shot, dir / "camera" / "a.jpg");
    EXPECT_TRUE(waitFor("\"step\": \"first\""));
    ::kill(w.pid, SIGINT);
    Result r = finish(w);
    EXPECT_EQ(r.status, 130);
    EXPECT_TRUE(contains(r.err, "is not there (removed or renamed)")) << r.err;
    KeyPaths printed;
    printed.add(r.out);
    expectKeysDeclared("watch", run({"help", "--json", "watch"}).out, printed, false);
}

// A second picture of another part of the sky: the reading comes with a
// warning in words, in the text and in the JSON.
TEST_F(AimkitFaults, StrayPictureReadingCarriesAWarning) {
    std::string a = picture("a.jpg", {true, 30, 40, 10, "2026:12:15 03:00:00"});
    std::string stray = picture("stray.jpg", {true, 200, -30, 60, "2026:12:15 03:02:00"});
    Result text = run({"axis", a, stray, "--lat", "45", "--lon", "6"});
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_TRUE(contains(text.out, "Warning: The axis found lies ")) << text.out;
    Result r = run({"axis", a, stray, "--lat", "45", "--lon", "6", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::ofstream(dir / "out.json") << r.out;
    const std::string cmd = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); "
                            "w=d['readings'][0]['warning']; assert 'from the pole' in w, w\" '" +
                            (dir / "out.json").string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << r.out;
}

// Pictures near the south pole read with latitude +33 (its sign lost): their
// fields lie below that site's horizon; axis says so with the likely cause
// and gives no advice, nor does the adjustment after it. With -33, the advice.
// (A stand-in's picture holds no real sky for the Pole reading's axis: that
// check is the library's test.)
TEST_F(AimkitFaults, ALatitudeOfTheWrongSignIsSaidAndGivesNoAdvice) {
    std::string a = picture("a.jpg", {true, 30, -80, 10, "2026:12:15 03:00:00"});
    std::string b = picture("b.jpg", {true, 100, -79, 70, "2026:12:15 03:02:00"});
    std::string c = picture("c.jpg", {true, 101, -79.2, 71, "2026:12:15 03:05:00"});
    for (const std::string latitude : {"33", "-33"}) {
        const bool wrong = latitude == "33";
        for (auto args : {std::vector<std::string>{"axis", a, b}, {"axis", a, b, c}}) {
            args.insert(args.end(), {"--lat", latitude, "--lon", "151"});
            const Result r = run(args);
            EXPECT_EQ(r.status, wrong ? 1 : 0) << args[0] << " " << latitude << ": " << r.err;
            EXPECT_EQ(contains(r.err, "Is your latitude south (negative)?"), wrong)
                << args[0] << " " << latitude << ": " << r.err;
            EXPECT_EQ(contains(r.out, "Azimuth:"), !wrong)
                << args[0] << " " << latitude << ": " << r.out;
        }
    }
    // Checked and kept, the site gets its advice with the doubt as a warning.
    const Result r = run({"axis", a, b, c, "--lat", "33", "--lon", "151", "--site-checked"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "Warning: ")) << r.out;
    EXPECT_TRUE(contains(r.out, "Is your latitude south (negative)?")) << r.out;
    EXPECT_EQ(count(r.out, "Azimuth:"), 2) << r.out; // the second picture's and the adjustment's
}

// skygen says its options when asked, and points to them after a mistake.
TEST_F(AimkitFaults, SkygenHelpListsItsOptions) {
    const std::string skygen = std::string(TEST_BIN_DIR) + "/skygen";
    for (const char* ask : {"--help", "-h"}) {
        const Result r = runProgram(skygen, {ask}, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"},
                                    dir / "skygen-help", 20);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.rfind("Usage: skygen --ra DEG --dec DEG", 0), 0u) << r.out;
        for (const char* option : {"--roll", "--scale", "--size", "--time", "--seed",
                                   "--noise-only", "--nebula", "--bitpix", "--out"})
            EXPECT_TRUE(contains(r.out, option)) << option;
        EXPECT_TRUE(contains(r.out, "(default 100)")); // a practice picture's scale
        EXPECT_TRUE(r.err.empty()) << r.err;
    }
    const Result wrong =
        runProgram(skygen, {"--rah", "10"}, {"PATH=/usr/bin:/bin"}, dir / "skygen-wrong", 20);
    EXPECT_EQ(wrong.status, 2);
    EXPECT_EQ(wrong.err, "skygen: unknown option --rah (skygen --help lists the options)\n");
    EXPECT_TRUE(wrong.out.empty());
}
