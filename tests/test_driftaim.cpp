// driftaim: the number forms, and the window's series with a stand-in solver
// tree (tests/make-fake-tree).
#include "drift/drift_table.h"
#include "pointer/an_parameters.h"
#include "tracker/main.h"
#include "window_suite.h"

#include <QApplication>
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#ifndef _WIN32
#include <sys/resource.h>
#endif

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

TEST(DriftNumbers, LongAndShortForms) {
    // Values exact in binary show every digit; the others show their own digits
    // of extended precision, so only the digits that precision holds are fixed.
    struct Case {
        long double value;
        std::string longText, shortText;
    };
    const std::vector<Case> cases = {
        {0, " 0.00000000000000000000E+0000", " 0.0000000000000000E+000"},
        {-0.0L, " 0.00000000000000000000E+0000", " 0.0000000000000000E+000"},
        {83.5L, " 8.35000000000000000000E+0001", " 8.3500000000000000E+001"},
        {-12.25L, "-1.22500000000000000000E+0001", "-1.2250000000000000E+001"},
        {30.5L, " 3.05000000000000000000E+0001", " 3.0500000000000000E+001"},
        {0.125L, " 1.25000000000000000000E-0001", " 1.2500000000000000E-001"},
        {-1048576.0L, "-1.04857600000000000000E+0006", "-1.0485760000000000E+006"},
        {1.5e-300L, " 1.500000000000000000", " 1.5000000000000000E-300"},
        {-2.5e300L, "-2.", "-2.5000000000000000E+300"},
        // Just below ten: 17 significant digits round up to the next power of ten.
        {std::nextafter(10.0L, 0.0L), " 9.99999999999999999", " 1.0000000000000000E+001"},
        {-std::nextafter(1e-6L, 0.0L), "-9.99999999999999999", "-1.0000000000000000E-006"},
    };
    for (const auto& c : cases) {
        std::string l = longForm(c.value), s = shortForm(c.value);
        EXPECT_EQ(l.substr(0, c.longText.size()), c.longText) << l;
        EXPECT_EQ(s, c.shortText);
        EXPECT_EQ(l.size(), 29u) << l;
        EXPECT_EQ(s.size(), 24u) << s;
    }
    EXPECT_EQ(longForm(1.5e-300L).substr(23), "E-0300");
    EXPECT_EQ(longForm(-2.5e300L).substr(23), "E+0300");
    EXPECT_NEAR(std::stold(longForm(-2.5e300L)) / -2.5e300L, 1.0L, 1e-18L);
}

namespace {
Lines fields(const std::string& line) {
    Lines out;
    std::size_t start = 0, tab;
    while ((tab = line.find('\t', start)) != std::string::npos) {
        out.push_back(line.substr(start, tab - start));
        start = tab + 1;
    }
    out.push_back(line.substr(start));
    return out;
}
} // namespace

TEST(DriftNumbers, LinesOfTheTable) {
    EXPECT_EQ(
        driftHeader(),
        "Filename\tDateTimeOriginal\tRA\tDec\tRotation\tDuration\tDeltaRA\tDeltaDec\tDeltaRot");
    const double DEG = std::numbers::pi / 180;
    TrackedPicture first{"a b.jpg", "2026:12:15 03:00:00", 83.5 * DEG, -12.25 * DEG, 30.5 * DEG,
                         46371.125};
    Lines f = fields(driftLine(first, first));
    ASSERT_EQ(f.size(), 9u);
    EXPECT_EQ(f[0], "a b.jpg");
    EXPECT_EQ(f[1], "2026:12:15 03:00:00");
    EXPECT_NEAR(std::stold(f[2]), 83.5L, 1e-13L);
    EXPECT_NEAR(std::stold(f[3]), -12.25L, 1e-13L);
    EXPECT_EQ(f[5], " 0.0000000000000000E+000");
    for (int i = 6; i < 9; ++i)
        EXPECT_EQ(f[i], " 0.00000000000000000000E+0000");
    TrackedPicture later = first;
    later.time += 30.5 / 86400;
    later.dec -= 1.0 / 3600 * DEG;
    later.ra += 2.0 / 3600 * DEG;
    f = fields(driftLine(later, first));
    EXPECT_NEAR(std::stold(f[5]), 30.5L, 1e-5L); // day counts hold about 10 microseconds
    EXPECT_NEAR(std::stold(f[6]), 2.0L, 1e-9L);
    EXPECT_NEAR(std::stold(f[7]), -1.0L, 1e-9L);
}

namespace {
class Driftaim : public WindowSuite<tracker::TForm1> {
  protected:
    std::vector<int> progress;
    std::function<void()> onPump;
    // Fires at each pass of the window's event pump (a zero timer), as it
    // handles its events while a series runs.
    QTimer pumped;

    void SetUp() override {
        openWindow("driftaim");
        pumped.setInterval(0);
        QObject::connect(&pumped, &QTimer::timeout, [this] {
            if (progress.empty() || progress.back() != form->ProgressBar1->value())
                progress.push_back(form->ProgressBar1->value());
            if (onPump) onPump();
        });
        pumped.start();
    }
    void TearDown() override {
        pumped.stop();
        WindowSuite::TearDown();
    }
    std::string picture(const std::string& name, bool solvable, double ra, double dec,
                        const std::string& time) {
        return WindowSuite::picture(name, {solvable, ra, dec, 12.5, time});
    }
    Lines series() {
        return {picture("p1.jpg", true, 83.5, -12.25, "2026:12:15 03:00:00"),
                picture("p2.jpg", true, 83.501, -12.25, "2026:12:15 03:01:00"),
                picture("noise.jpg", false, 0, 0, "2026:12:15 03:02:00"),
                picture("p4.jpg", true, 83.503, -12.2501, "2026:12:15 03:03:00"),
                picture("p5.jpg", true, 83.504, -12.2502, "2026:12:15 03:04:00")};
    }
    Lines run(const Lines& pictures, const std::string& out) {
        dialogs.fileLists.push_back(pictures);
        dialogs.answers.push_back(out);
        form->ButtonPictures->click();
        return testsupport::crlfLines(testsupport::readFile(out));
    }
    // Idle, the bar where the last series got to (pictures read).
    void expectIdle(int bar) {
        EXPECT_FALSE(form->CALCULATING);
        EXPECT_FALSE(form->ButtonStop->isEnabled());
        EXPECT_FALSE(form->ProgressBar1->isEnabled());
        EXPECT_EQ(form->ProgressBar1->value(), bar);
        EXPECT_TRUE(form->ButtonPictures->isEnabled());
    }
};
} // namespace

TEST_F(Driftaim, StartsIdleWithBothBoxesTicked) {
    EXPECT_EQ(form->windowTitle(), "Astrometric tracking");
    EXPECT_TRUE(form->CheckBoxRefine->isChecked());
    EXPECT_TRUE(form->CheckBoxJNow->isChecked());
    expectIdle(0);
}

TEST_F(Driftaim, SeriesWritesOneLinePerSolvedPicture) {
    form->CheckBoxJNow->setChecked(false);
    std::string out = (work / "drift.txt").string();
    std::ofstream(out) << "an older file, replaced without a question\n";
    Lines lines = run(series(), out);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], driftHeader());
    Lines first = fields(lines[1]);
    EXPECT_EQ(first[0], "p1.jpg");
    EXPECT_NEAR(std::stold(first[2]), 83.5L, 1e-12L);
    EXPECT_EQ(first[5], " 0.0000000000000000E+000");
    EXPECT_EQ(first[6], " 0.00000000000000000000E+0000");
    Lines fourth = fields(lines[3]); // the noise picture has no line
    EXPECT_EQ(fourth[0], "p4.jpg");
    EXPECT_NEAR(std::stold(fourth[5]), 180.0L, 1e-4L);
    EXPECT_NEAR(std::stold(fourth[6]), 0.003L * 3600, 1e-6L);
    EXPECT_NEAR(std::stold(fourth[7]), -0.0001L * 3600, 1e-6L);
    EXPECT_EQ(progress, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // The series has ended: the bar reads 100 %.
    expectIdle(5);
    EXPECT_EQ(form->ProgressBar1->maximum(), 5);
    EXPECT_TRUE(dialogs.messages.empty());
}

// The window writes the summary aimkit track writes, beside the table, and
// says where; a new series starts its bar from empty.
TEST_F(Driftaim, SeriesWritesTheSummaryBesideTheTable) {
    form->CheckBoxJNow->setChecked(false);
    const std::string out = (work / "drift.txt").string();
    const fs::path summary = work / "drift-summary.txt";
    std::ofstream(summary) << "an older summary, replaced\n";
    run(series(), out);
    const Lines got = testsupport::crlfLines(testsupport::readFile(summary.string()));
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "4 pictures over 4.0 min");
    EXPECT_EQ(got[2].rfind("Dec.: ", 0), 0u) << got[2];
    EXPECT_EQ(got.back().front(), '(') << got.back(); // the axis error's note: the site was read
    EXPECT_EQ(driftSummaryPath(out), summary.string());
    EXPECT_NE(form->Memo1->toPlainText().toStdString().find("summary: " + summary.string()),
              std::string::npos);
    progress.clear();
    run({series()[0]}, (work / "one.txt").string());
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), 0);
    expectIdle(1);
    EXPECT_EQ(testsupport::crlfLines(testsupport::readFile((work / "one-summary.txt").string()))[0],
              "1 picture: one picture tells no drift");
}

// The series keeps the preset and the boxes of its start: ticking JNow (or
// Refine) while it runs changes nothing in its table, and the boxes are not
// offered while it runs.
TEST_F(Driftaim, BoxesTickedDuringASeriesChangeNothingInIt) {
    form->CheckBoxJNow->setChecked(false);
    const Lines j2000 = run(series(), (work / "j2000.txt").string());
    bool offered = false;
    onPump = [this, &offered] {
        if (form->ProgressBar1->value() != 1 || !form->CALCULATING) return;
        offered = offered || form->CheckBoxJNow->isEnabled() || form->CheckBoxRefine->isEnabled();
        form->CheckBoxJNow->setChecked(true);
        form->CheckBoxRefine->setChecked(false);
    };
    form->CheckBoxJNow->setChecked(false);
    form->CheckBoxRefine->setChecked(true);
    EXPECT_EQ(run(series(), (work / "ticked.txt").string()), j2000);
    EXPECT_FALSE(offered);
    EXPECT_TRUE(form->CheckBoxJNow->isEnabled()); // offered again once the series ended
}

TEST_F(Driftaim, CancelledDialogsTouchNoFile) {
    std::string out = (work / "keep.txt").string();
    std::ofstream(out) << "keep";
    dialogs.fileLists.push_back(std::nullopt);
    form->ButtonPictures->click();
    dialogs.fileLists.push_back(series());
    dialogs.answers.push_back(std::nullopt);
    form->ButtonPictures->click();
    std::ifstream in(out);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
}

TEST_F(Driftaim, StopAfterTheSecondPictureKeepsTheLinesSoFar) {
    onPump = [this] {
        if (form->ProgressBar1->value() == 2 && form->CALCULATING) form->ButtonStop->click();
    };
    Lines lines = run(series(), (work / "stopped.txt").string());
    EXPECT_EQ(lines.size(), 3u);
    expectIdle(2); // stopped after two of five: the bar is not full
}

TEST_F(Driftaim, ClosingDuringASeriesFinishesThePictureAndTheFile) {
    form->show();
    onPump = [this] {
        if (form->ProgressBar1->value() == 1 && form->CALCULATING) form->close();
    };
    Lines lines = run(series(), (work / "closed.txt").string());
    EXPECT_EQ(lines.size(), 2u);
    QCoreApplication::processEvents(); // the window closes once the series has ended
    EXPECT_FALSE(form->isVisible());
}

TEST_F(Driftaim, ErrorsEndTheSeriesAndReachTheReport) {
    Lines pictures = series();
    pictures.insert(pictures.begin() + 2, picture("notime.jpg", true, 83.502, -12.25, ""));
    Lines lines = run(pictures, (work / "partial.txt").string());
    EXPECT_EQ(lines.size(), 3u); // header and the two lines before the picture without a time
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find("DateTimeOriginal"), std::string::npos);
    // Said of the user's picture, not of its working copy.
    EXPECT_NE(dialogs.messages[0].find((work / "notime.jpg").string()), std::string::npos)
        << dialogs.messages[0];
    EXPECT_EQ(dialogs.messages[0].find("picture.jpg"), std::string::npos);
    expectIdle(2); // ended at the third picture

    dialogs.messages.clear();
    dialogs.fileLists.push_back(series());
    dialogs.answers.push_back((work / "no such folder" / "out.txt").string());
    form->ButtonPictures->click();
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find("Cannot create file"), std::string::npos);
    expectIdle(0); // no series ran
}

#ifndef _WIN32 // a file size limit of the process is POSIX
// A full disk: the line that does not fit is not left cut; the file keeps
// its whole lines and the write reports the error.
TEST(DriftFile, AFailedWriteLeavesOnlyWholeLines) {
    testsupport::TempDir dir{"aimkit-full"};
    const std::string path = (dir / "table.txt").string();
    const std::string line(100, '7');
    // The file may not grow past 250 bytes: as a full disk, for this process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 250;
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    {
        TDriftFile file(path);
        file.writeLine(line);
        file.writeLine(line);
        try {
            file.writeLine(line);
        } catch (const WriteError& e) {
            error = e.what();
        }
        file.close();
    }
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, SIG_DFL);
    EXPECT_NE(error.find(path), std::string::npos) << error;
    EXPECT_EQ(testsupport::readFile(path), line + "\r\n" + line + "\r\n");
}
#endif
