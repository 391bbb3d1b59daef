// A tracking series read with the next picture made ready on a second thread,
// against the same series read one picture after the other, with the real
// astrometry.net: the same table byte for byte, the steps in order, every
// line whole while the next picture is already in hand, and a stop or an
// error that keeps only whole lines.
#include "pointer/an_parameters.h"
#include "readings/tracking_run.h"
#include "simulate/sky_simulator.h"
#include "support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace fs = std::filesystem;

namespace {

struct Interrupt {};

class TrackingSeries : public ::testing::Test {
  protected:
    testsupport::TempDir dir{"aimkit-tracking-run"};
    fs::path work = dir.path();
    Workspace workspace = makeWorkspace();
    TLens lens{"Twelve", "8", "16", 5, 2, 0, "1 s"};

    Workspace makeWorkspace() {
        fs::create_directories(work / "config" / "Aimkit");
        Workspace w = testsupport::testWorkspace(work / "config" / "Aimkit",
                                                 std::string(TEST_BIN_DIR) + "/", TEST_TREE);
        w.settings.cygwinParams = DEFAULT_PARAM;
        return w;
    }

    // A 12 degree field drifting 36" of R.A. a minute; `time` empty: no EXIF.
    std::string picture(const std::string& name, int minute, bool dated = true) {
        const fs::path path = work / name;
        if (!fs::exists(path)) {
            SkyPictureSpec shot;
            shot.ra = 120 + minute * 0.01;
            shot.dec = 30;
            shot.roll = 15;
            shot.seed = 60 + static_cast<unsigned>(minute);
            if (dated) shot.time = "2026:12:15 03:0" + std::to_string(minute) + ":00";
            renderSkyPicture(shot, path.string());
        }
        return path.string();
    }

    std::vector<std::string> series() {
        return {picture("t0.jpg", 0), picture("t1.jpg", 1), picture("undated.jpg", 2, false),
                picture("t3.jpg", 3), picture("t4.jpg", 4)};
    }
};

struct Seen {
    std::size_t index;
    std::string picture;
    SolveStatus status;
    FieldSolution field;
};

// The staged copies (in whichever working folder) of the run whose current
// picture is staged at `current`.
std::vector<fs::path> otherStagedCopies(const std::string& current) {
    std::vector<fs::path> out;
    const fs::path folder = fs::path(current).parent_path();
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder.parent_path(), ec), end; !ec && it != end;
         it.increment(ec))
        if (it->path().filename() == fs::path(current).filename() &&
            it->path().parent_path() != folder)
            out.push_back(it->path());
    return out;
}

} // namespace

// Read ahead, each step comes in order with the table holding exactly the
// lines of the pictures solved so far, each whole, while the next picture
// is already staged beside the current one: and the table, the steps and
// the solutions are those of the series read one by one.
TEST_F(TrackingSeries, ReadingAheadKeepsOrderWholeLinesAndTheSameTable) {
    const std::vector<std::string> pictures = series();
    std::vector<Seen> seen[2];
    for (bool ahead : {false, true}) {
        const std::string table = (work / (ahead ? "ahead.txt" : "one-by-one.txt")).string();
        Solver solver(workspace);
        TrackingRun run(solver, solveOptionsFor(lens), true, false, pictures, table, true);
        run.setReadAhead(ahead);
        ASSERT_EQ(run.readAhead(), ahead);
        std::size_t solved = 0;
        run.readAll([] { return false; },
                    [&](const TrackingRun::Step& step) {
                        seen[ahead].push_back(
                            {step.index, step.picture, step.outcome.status, step.solved.field});
                        solved += step.outcome.solved();
                        const std::string text = testsupport::readFile(table);
                        ASSERT_EQ(text.substr(text.size() - 2), "\r\n")
                            << "a cut line at " << step.index;
                        // The header and a line for each picture solved so far.
                        EXPECT_EQ(testsupport::crlfLines(text).size(), 1 + solved);
                        if (!ahead || step.index + 1 == pictures.size()) return;
                        // The next picture is staged while this one is handed on.
                        std::vector<fs::path> next;
                        for (int i = 0; i < 600 && next.empty(); ++i) {
                            next = otherStagedCopies(step.solved.staged);
                            if (next.empty())
                                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                        }
                        ASSERT_EQ(next.size(), 1u) << "nothing made ready beside " << step.picture;
                        EXPECT_EQ(fs::file_size(next[0]), fs::file_size(pictures[step.index + 1]));
                    },
                    nullptr);
        run.close();
        EXPECT_EQ(run.read(), pictures.size());
        EXPECT_EQ(run.lines(), 4);
    }
    EXPECT_EQ(testsupport::readFile(work / "ahead.txt"),
              testsupport::readFile(work / "one-by-one.txt"));
    ASSERT_EQ(seen[0].size(), pictures.size());
    ASSERT_EQ(seen[1].size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        SCOPED_TRACE(pictures[i]);
        EXPECT_EQ(seen[1][i].index, i);
        EXPECT_EQ(seen[1][i].picture, pictures[i]);
        EXPECT_EQ(seen[1][i].status, seen[0][i].status);
        EXPECT_EQ(seen[1][i].field.ra, seen[0][i].field.ra);
        EXPECT_EQ(seen[1][i].field.dec, seen[0][i].field.dec);
        EXPECT_EQ(seen[1][i].field.rotation, seen[0][i].field.rotation);
    }
    EXPECT_EQ(seen[1][2].status, SolveStatus::NotSolved); // the undated picture: no line
}

// A stop, or an error out of a step, while the next picture is being made
// ready: the series ends there, with the lines of the pictures handed on and
// nothing of the one made ready; an error reaches the caller.
TEST_F(TrackingSeries, StopOrErrorWithTheNextPictureInHandKeepsWholeLines) {
    const std::vector<std::string> pictures = series();
    struct Case {
        const char* name;
        bool throwing;
    };
    for (const Case c : {Case{"stop", false}, Case{"error", true}}) {
        SCOPED_TRACE(c.name);
        const std::string table = (work / (std::string(c.name) + ".txt")).string();
        Solver solver(workspace);
        TrackingRun run(solver, solveOptionsFor(lens), false, false, pictures, table, true);
        ASSERT_TRUE(run.readAhead());
        std::size_t steps = 0;
        bool threw = false;
        try {
            run.readAll([&] { return steps == 2; },
                        [&](const TrackingRun::Step&) {
                            ++steps;
                            if (c.throwing && steps == 2) throw Interrupt{};
                        },
                        nullptr);
        } catch (const Interrupt&) {
            threw = true;
        }
        run.close();
        EXPECT_EQ(threw, c.throwing);
        EXPECT_EQ(steps, 2u);
        EXPECT_EQ(run.read(), 2u);
        const std::string text = testsupport::readFile(table);
        const auto lines = testsupport::crlfLines(text);
        ASSERT_EQ(lines.size(), 3u) << text;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
        EXPECT_EQ(lines[1].rfind("t0.jpg\t", 0), 0u) << lines[1];
        EXPECT_EQ(lines[2].rfind("t1.jpg\t", 0), 0u) << lines[2];
    }
}

// Two readings in one process keep their own parity: the rig whose pictures
// are mirrored starts its next search from theirs, and another reading's
// first search starts from its picture's format, not from the other rig's
// last picture; a tracking run of that other reading leaves the first rig's
// parity alone.
TEST_F(TrackingSeries, TwoReadingsInOneProcessKeepTheirOwnParity) {
    SkyPictureSpec shot;
    shot.ra = 120, shot.dec = 30, shot.roll = 15, shot.seed = 7;
    shot.mirrored = true;
    const std::string mirrored = (work / "mirrored.jpg").string();
    renderSkyPicture(shot, mirrored);
    const SolveOptions options = solveOptionsFor(lens);

    Solver rig(workspace), other(workspace);
    SolvedPicture p;
    ASSERT_TRUE(rig.solve(mirrored, options, false, nullptr, p).solved());
    ASSERT_EQ(p.field.parity, Parity::Positive);
    EXPECT_EQ(likelyParityOf("next.jpg", rig.nextOptions(options)), Parity::Positive);

    struct Case {
        const char* picture;
        Parity first;
    };
    for (const Case& c : {Case{"first.jpg", Parity::Negative}, Case{"first.fits", Parity::Both},
                          Case{"IMG_1.CR2", Parity::Negative}}) {
        SCOPED_TRACE(c.picture);
        EXPECT_EQ(likelyParityOf(c.picture, other.nextOptions(options)), c.first);
    }
    TrackingRun run(other, options, false, false, {picture("t0.jpg", 0), picture("t1.jpg", 1)},
                    (work / "other.txt").string());
    std::vector<Parity> solvedWith;
    run.readAll(
        {}, [&](const TrackingRun::Step& s) { solvedWith.push_back(s.solved.field.parity); },
        nullptr);
    run.close();
    EXPECT_EQ(solvedWith, (std::vector<Parity>{Parity::Negative, Parity::Negative}));
    EXPECT_EQ(likelyParityOf("next.jpg", other.nextOptions(options)), Parity::Negative);
    EXPECT_EQ(likelyParityOf("next.jpg", rig.nextOptions(options)), Parity::Positive);
}
