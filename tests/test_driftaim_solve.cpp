// driftaim end to end: a generated series with a known drift, solved by the
// real astrometry.net.
#include "pointer/an_parameters.h"
#include "scripted_dialogs.h"
#include "simulate/sky_simulator.h"
#include "support.h"
#include "tracker/main.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <cmath>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Drives the tracking window through a whole series and checks what it leaves behind: the status
// text, the plot's samples and rates, and the table file. Five pictures with a fixed drift are
// prepared, the third holding only noise, and scripted dialogs supply their names and the output
// path. A zero timer watches the progress bar while the series runs inside the button's click.
// Afterwards the table is read back and each row is compared with the drift put in.
TEST(DriftaimSolve, SeriesWithKnownDrift) {
    ::setenv("TZ", "UTC", 1);
    fs::path work = fs::path(TEST_PICTURES) / "series";
    fs::create_directories(work);
    // A minute apart; the centre drifts by +30" in R.A. and -20" in Dec. a minute.
    Lines pictures;
    for (int i = 0; i < 5; ++i) {
        std::string path = (work / ("track-" + std::to_string(i) + ".jpg")).string();
        SkyPictureSpec shot;
        shot.ra = 120 + i * 30 / 3600.0;
        shot.dec = 30 - i * 20 / 3600.0;
        shot.roll = 10;
        shot.scale = 36;
        shot.width = 3000;
        shot.height = 2000;
        shot.seed = 10 + i;
        shot.noiseOnly = i == 2;
        shot.time = "2026:12:15 03:0" + std::to_string(i) + ":00";
        // Pictures stay in the work folder between runs and an existing one is not rendered again,
        // so a change to the values above takes effect only once the old files are deleted.
        if (!fs::exists(path)) renderSkyPicture(shot, path);
        pictures.push_back(path);
    }
    Workspace workspace = testsupport::testWorkspace(work / "cfg" / "driftaim",
                                                     std::string(TEST_BIN_DIR) + "/", TEST_TREE);
    ScriptedDialogs dialogs;
    tracker::TForm1 form(dialogs, workspace);
    form.show();
    std::vector<int> progress;
    bool shot = false;
    // At each pass of the window's event pump while the series runs.
    QTimer pumped;
    pumped.setInterval(0);
    // A bar value is recorded only when it differs from the last one. The optional screenshot is
    // taken once, in mid-series with the bar at 2.
    QObject::connect(&pumped, &QTimer::timeout, [&] {
        if (progress.empty() || progress.back() != form.ProgressBar1->value())
            progress.push_back(form.ProgressBar1->value());
        const char* dir = std::getenv("AIMKIT_SCREENSHOT");
        if (dir && !shot && form.ProgressBar1->value() == 2 && form.Memo1->blockCount() > 8) {
            form.grab().save(QString::fromStdString(std::string(dir) + "/driftaim.png"));
            shot = true;
        }
    });
    pumped.start();
    std::string out = (work / "drift.txt").string();
    // Both answers must be queued before the click, because the whole series runs before it
    // returns.
    dialogs.fileLists.push_back(pictures);
    dialogs.answers.push_back(out);
    form.ButtonPictures->click();
    pumped.stop();
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    // The end of the series is said, with the skipped picture and why.
    EXPECT_NE(form.LabelSeries->text().toStdString().find("5 of 5 pictures read, 4 in the table, "
                                                          "1 skipped"),
              std::string::npos)
        << form.LabelSeries->text().toStdString();
    EXPECT_NE(form.Memo1->toPlainText().toStdString().find("skipped track-2.jpg"),
              std::string::npos);
    EXPECT_EQ(form.plotSamples.size(), 4u);
    // +30" of R.A. a minute at Dec. 30 is 26" on the sky; -20" of Dec.
    EXPECT_NEAR(form.plotRates.ra.slope, 30 * std::cos(30 * 3.14159265358979 / 180), 0.3);
    EXPECT_NEAR(form.plotRates.dec.slope, -20, 0.3);
    if (const char* dir = std::getenv("AIMKIT_SCREENSHOT")) {
        QApplication::processEvents();
        form.grab().save(QString::fromStdString(std::string(dir) + "/driftaim-plot.png"));
    }

    // Binary mode keeps the CR LF pairs that the split below looks for; text after the last pair
    // would not be collected.
    std::ifstream in(out, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    Lines lines;
    for (std::size_t start = 0, end; (end = text.find("\r\n", start)) != std::string::npos;
         start = end + 2)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(lines.size(), 5u); // the header and four solved pictures
    EXPECT_EQ(progress.back(), 5);
    // Minute 2 is the noise picture, which has no row, so the rows jump from 1 to 3.
    const int minutes[] = {0, 1, 3, 4};
    // The table's R.A. delta is the plain coordinate difference, without the cosine that the
    // plotted rate contains: at minute 4 it is 120 arc-seconds, not 104.
    for (int k = 0; k < 4; ++k) {
        std::vector<std::string> f;
        std::size_t start = 0, tab;
        const std::string& line = lines[k + 1];
        while ((tab = line.find('\t', start)) != std::string::npos) {
            f.push_back(line.substr(start, tab - start));
            start = tab + 1;
        }
        f.push_back(line.substr(start));
        ASSERT_EQ(f.size(), 9u);
        EXPECT_EQ(f[0], "track-" + std::to_string(minutes[k]) + ".jpg");
        EXPECT_NEAR(std::stod(f[5]), minutes[k] * 60.0, 1e-3);
        // Deltas within the solver's accuracy of the rendered drift (arc-seconds).
        EXPECT_NEAR(std::stod(f[6]), minutes[k] * 30.0, 8.0) << line;
        EXPECT_NEAR(std::stod(f[7]), minutes[k] * -20.0, 8.0) << line;
        // The first picture is its own reference, so its delta is exactly zero and the text can be
        // compared digit for digit.
        if (k == 0) {
            EXPECT_EQ(f[6], " 0.00000000000000000000E+0000");
        }
    }
}
