// axisaim's window with a stand-in solver tree (tests/make-fake-tree): the
// flags, labels, refusals and errors of its handlers.
#include "alignment/alignment.h"
#include "alignment/axis_uncertainty.h"
#include "gui/picture_view.h"
#include "pointer/an_parameters.h"
#include "polar/astro_calcul.h"
#include "polar/main.h"
#include "window_suite.h"

#include <QApplication>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {
constexpr double DEG = std::numbers::pi / 180;

class Axisaim : public WindowSuite<polar::TForm1> {
  protected:
    void SetUp() override { openWindow("axisaim"); }
    // A stand-in picture: solved with this centre and rotation (degrees) when solvable.
    std::string picture(const std::string& name, bool solvable, double ra = 0, double dec = 0,
                        double rot = 0, const std::string& time = "2026:12:15 03:00:00") {
        return WindowSuite::picture(name, {solvable, ra, dec, rot, time});
    }
};
} // namespace

TEST_F(Axisaim, StartsWithTheSettingsOfItsWindow) {
    EXPECT_EQ(form->windowTitle(), "Astrometric Polar Alignment");
    EXPECT_EQ(form->EditLatitude->text(), "45");
    EXPECT_EQ(form->EditLongitude->text(), "6");
    EXPECT_EQ(form->EditExposure->text(), "1 s");
    EXPECT_EQ(form->EXIFTOOLPATH, (work / "tree").string() + "/");
    EXPECT_FALSE(form->FIRST_SOLVED());
    EXPECT_FALSE(form->LAST_SOLVED());
    for (QLabel* l : {form->Label_RA, form->LabelAz, form->Label_RA2, form->Label_Target_Dec})
        EXPECT_EQ(text(l), "X");
}

TEST_F(Axisaim, FlagTransitions) {
    const std::string good = picture("good.jpg", true, 83.6, -5.4, -150);
    const std::string bad = picture("bad.jpg", false);
    const std::string turned = picture("turned.jpg", true, 83.6, -5.4, -100);
    struct Step {
        const char* what;
        QPushButton* polar::TForm1::*button;
        std::optional<std::string> chosen; // nullopt: refused, no dialog
        bool first, last;
        std::string message;
    };
    using F = polar::TForm1;
    const std::vector<Step> steps = {
        {"2nd before any 1st", &F::Button2, std::nullopt, false, false,
         "A first picture must be solved before."},
        {"Adjusted before any 2nd", &F::Button3, std::nullopt, false, false,
         "Initial rotation axe must be known before."},
        {"1st failed", &F::Button1, bad, false, false, "Sorry: Solving failed"},
        {"1st solved", &F::Button1, good, true, false, ""},
        {"2nd failed", &F::Button2, bad, true, false, "Sorry, try again: Solving failed"},
        {"2nd solved", &F::Button2, turned, true, true, ""},
        {"Pole picture", &F::ButtonDirect, good, true, true, ""},
        {"Adjusted failed", &F::Button3, bad, false, true, "Sorry: Solving failed"},
        {"2nd after Adjusted", &F::Button2, std::nullopt, false, true,
         "A first picture must be solved before."},
        {"Adjusted solved", &F::Button3, good, false, true, ""},
        {"1st starts anew", &F::Button1, bad, false, false, "Sorry: Solving failed"},
    };
    for (const auto& s : steps) {
        dialogs.messages.clear();
        if (s.chosen) dialogs.answers.push_back(s.chosen);
        ((*form).*(s.button))->click();
        EXPECT_EQ(form->FIRST_SOLVED(), s.first) << s.what;
        EXPECT_EQ(form->LAST_SOLVED(), s.last) << s.what;
        EXPECT_EQ(dialogs.messages, s.message.empty() ? Lines{} : Lines{s.message}) << s.what;
    }
}

TEST_F(Axisaim, CancelledDialogChangesNothing) {
    click(form->Button1, picture("first.jpg", true, 10, 20, 30));
    form->Memo1->setPlainText("kept");
    for (QPushButton* b : {form->ButtonDirect, form->Button1, form->Button2})
        click(b, std::nullopt);
    EXPECT_TRUE(form->FIRST_SOLVED());
    EXPECT_EQ(text(form->LabelFirst), "first.jpg solved");
    EXPECT_EQ(form->Memo1->toPlainText(), "kept");
    EXPECT_EQ(dialogs.beeps, 1);
}

TEST_F(Axisaim, DualReadingShowsAxisCurrentAndTarget) {
    click(form->Button1, picture("a.jpg", true, 30, 40, 10, "2026:12:15 03:00:00"));
    EXPECT_NEAR(form->CHAIN().firstPicture.ra, 30 * DEG, 1e-12);
    click(form->Button2, picture("b.jpg", true, 80, 45, 60, "2026:12:15 03:02:00"));
    ASSERT_TRUE(form->LAST_SOLVED());
    EXPECT_EQ(text(form->LabelSecond), "b.jpg solved");
    EXPECT_EQ(dialogs.beeps, 2);
    // What the reading gives for these two solutions, shown as it gives it.
    const double t1 = 46371.125, t2 = t1 + 2.0 / 1440;
    PictureSolution p1{30 * DEG, 40 * DEG, 10 * DEG, t1}, p2{80 * DEG, 45 * DEG, 60 * DEG, t2};
    p1.utc = t1, p2.utc = t2;
    AxisChain chain;
    chain.first(p1);
    const SecondReading s = chain.second(p2, Site{45 * DEG, 6 * DEG});
    EXPECT_EQ(text(form->Label_RA2), RATOSTR(s.raAxeNow));
    EXPECT_EQ(text(form->Label_Dec2), DECTOSTR(s.decAxeNow));
    EXPECT_EQ(text(form->LabelAz2), arcminText(s.corrections.az));
    EXPECT_EQ(text(form->LabelEle2), elevationText(s.corrections.slope, 45 * DEG));
    // Current: where the camera points at the second picture's time.
    double cra, cdec;
    J2000TOJNOW(80 * DEG, 45 * DEG, t2, cra, cdec);
    EXPECT_EQ(text(form->Label_Current_RA), RATOSTR(cra));
    EXPECT_EQ(text(form->Label_Target_Dec), DECTOSTR(s.target.decTarget));
    const double ra2 = earthRotationShift(80 * DEG, t2, t1);
    EXPECT_NEAR(form->CHAIN().raCurrent, ra2, 1e-12); // kept in the axis' frame for the carry

    // The adjustment reading: two beeps, the target kept, the chain stored.
    std::string target = text(form->Label_Target_RA);
    click(form->Button3, picture("c.jpg", true, 81, 45.5, 61, "2026:12:15 03:10:00"));
    EXPECT_EQ(text(form->LabelAdjust), "c.jpg solved");
    EXPECT_EQ(dialogs.beeps, 4);
    EXPECT_EQ(text(form->Label_Target_RA), target);
    EXPECT_EQ(text(form->LabelFirst), "Not solved");
    EXPECT_NEAR(form->CHAIN().raCurrent, 81 * DEG, 1e-12);
    EXPECT_NE(text(form->Label_RA2), "X");
}

TEST_F(Axisaim, PicturesThatDoNotLocateTheAxisAreRefused) {
    // The same picture twice, and a turn of 3 degrees: no axis can be told.
    const std::string p = picture("same.jpg", true, 50, 30, 20);
    for (const std::string& second :
         {p, picture("near.jpg", true, 50, 30, 23), picture("far.jpg", true, 50, 30, 40)}) {
        dialogs.messages.clear();
        click(form->Button1, p);
        click(form->Button2, second);
        if (second.find("far") != std::string::npos) {
            EXPECT_TRUE(form->LAST_SOLVED()); // a 20 degree turn is enough
            continue;
        }
        ASSERT_EQ(dialogs.messages.size(), 1u);
        EXPECT_EQ(dialogs.messages[0].rfind("Sorry, try again: The mount turned by ", 0), 0u)
            << dialogs.messages[0];
        EXPECT_NE(dialogs.messages[0].find("at least 5\xC2\xB0"), std::string::npos);
        EXPECT_FALSE(form->LAST_SOLVED());
        EXPECT_TRUE(form->FIRST_SOLVED());
        EXPECT_EQ(text(form->LabelSecond), "Not solved");
        EXPECT_EQ(text(form->LabelAz2), "X");
    }
}

TEST_F(Axisaim, FailedSecondPictureBlanksTheResultsAndKeepsTheFirst) {
    click(form->Button1, picture("a.jpg", true, 30, 40, 10));
    click(form->Button2, picture("b.jpg", true, 80, 45, 60, "2026:12:15 03:02:00"));
    click(form->Button2, picture("bad.jpg", false));
    EXPECT_EQ(dialogs.messages, Lines{"Sorry, try again: Solving failed"});
    for (QLabel* l : {form->Label_RA2, form->Label_Dec2, form->LabelAz2, form->LabelEle2,
                      form->Label_Current_RA, form->Label_Current_Dec, form->Label_Target_RA,
                      form->Label_Target_Dec})
        EXPECT_EQ(text(l), "X");
    EXPECT_EQ(text(form->LabelSecond), "Not solved");
    EXPECT_TRUE(form->FIRST_SOLVED());
}

TEST_F(Axisaim, BadFieldsAndMissingExifStopWithAnErrorReport) {
    // A latitude with a decimal comma: the Pole reading stops after R.A. and Dec.
    form->EditLatitude->setText("45,5");
    click(form->ButtonDirect, picture("p.jpg", true, 10, 89, 0));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_NE(dialogs.messages[0].find("45,5"), std::string::npos);
    EXPECT_NE(text(form->Label_RA), "X");
    EXPECT_EQ(text(form->LabelAz), "X");
    EXPECT_EQ(text(form->LabelDirect), "Solving...");
    EXPECT_TRUE(form->ButtonDirect->isEnabled());

    // A picture without a shooting time: every label keeps its text.
    dialogs.messages.clear();
    form->EditLatitude->setText("45.5");
    const std::string notime = picture("notime.jpg", true, 10, 20, 30, "");
    click(form->Button1, notime);
    ASSERT_EQ(dialogs.messages.size(), 1u);
    // The user's picture named, not the copy the solver read.
    EXPECT_EQ(dialogs.messages[0], "No EXIF tag \"DateTimeOriginal\" in \"" + notime + "\"");
    EXPECT_EQ(text(form->LabelFirst), "Solving...");
    EXPECT_FALSE(form->FIRST_SOLVED());

    // A bad offset stops before the pixel is converted.
    dialogs.messages.clear();
    form->EditX->setText("1O");
    click(form->ButtonDirect, picture("q.jpg", true, 10, 89, 0));
    EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(Axisaim, PoleReadingConvertsTheOffsetPixel) {
    form->EditX->setText("-12.5");
    form->EditY->setText("7");
    click(form->ButtonDirect, picture("p.jpg", true, 10, 80, 0));
    EXPECT_EQ(text(form->LabelDirect), "p.jpg solved");
    EXPECT_EQ(dialogs.beeps, 1);
    // The stand-in converts every pixel to (10, 89); shown precessed to the shooting date.
    double t = 46371.125, ra, dec;
    J2000TOJNOW(10 * DEG, 89 * DEG, t, ra, dec);
    EXPECT_EQ(text(form->Label_RA), RATOSTR(ra));
    EXPECT_EQ(text(form->Label_Dec), DECTOSTR(dec));
    // The axis on the ground is what the picture shows there, through the air.
    Corrections c = poleCorrections(10 * DEG, 89 * DEG, Site{45 * DEG, 6 * DEG}, t);
    EXPECT_EQ(text(form->LabelAz), arcminText(c.az));
    EXPECT_EQ(text(form->LabelEle), elevationText(c.slope, 45 * DEG));
    EXPECT_NE(form->Memo1->toPlainText().indexOf("solving"), -1);
}

// Watching the camera's folder: each new picture is the next reading, with
// no dialog; one that fails is logged and skipped; Esc stops watching.
TEST_F(Axisaim, WatchedFolderReadsEachNewPicture) {
    fs::create_directories(work / "camera");
    form->show();
    form->startWatching((work / "camera").string());
    auto guide = [&] { return text(form->LabelGuide); };
    EXPECT_EQ(guide().rfind("Waiting for the first picture", 0), 0u) << guide();
    // Two looks see a picture complete, then it is read: wait for the log
    // to grow (a busy machine may take longer).
    auto arrive = [&](const std::string& name, testsupport::StandIn p) {
        const int before = dialogs.beeps;
        const auto logBefore = form->Memo1->toPlainText();
        testsupport::standInPicture(work / "camera" / name, p);
        QTest::qWait(1100);
        for (int i = 0; i < 100 && dialogs.beeps == before &&
                        form->Memo1->toPlainText().count("Solving failed") ==
                            logBefore.count("Solving failed");
             ++i)
            QTest::qWait(100);
        QTest::qWait(100);
    };
    arrive("a.jpg", {true, 30, 40, 10, "2026:12:15 03:00:00"});
    EXPECT_EQ(text(form->LabelFirst), "a.jpg solved");
    EXPECT_EQ(guide().rfind("Turn the mount at least 5\xC2\xB0 in R.A.", 0), 0u) << guide();
    arrive("b.jpg", {true, 80, 45, 60, "2026:12:15 03:02:00"});
    EXPECT_EQ(text(form->LabelSecond), "b.jpg solved");
    EXPECT_TRUE(form->LAST_SOLVED());
    EXPECT_EQ(form->LabelAdviceAz->text().left(9), "Azimuth: ");
    EXPECT_EQ(guide(), "Turn the adjusters as shown, then take another picture");
    arrive("noise.jpg", {false, 0, 0, 0, "2026:12:15 03:05:00"});
    EXPECT_TRUE(dialogs.messages.empty()); // logged, not a box
    EXPECT_NE(form->Memo1->toPlainText().toStdString().find("Solving failed"), std::string::npos);
    // In sight too, with what to try.
    EXPECT_EQ(
        text(form->LabelFailure).rfind("noise.jpg: Solving failed\nTry another lens preset", 0), 0u)
        << text(form->LabelFailure);
    EXPECT_TRUE(form->LabelFailure->isVisible());
    EXPECT_TRUE(form->LAST_SOLVED()); // the chain untouched
    arrive("c.jpg", {true, 81, 45.5, 61, "2026:12:15 03:10:00"});
    EXPECT_EQ(text(form->LabelAdjust), "c.jpg solved");
    EXPECT_EQ(text(form->LabelFailure), "");
    EXPECT_EQ(dialogs.beeps, 4);
    // A picture shot before the last one (an old one copied in): a new
    // alignment, not an adjustment of the old axis.
    arrive("d.jpg", {true, 81, 45.5, 61, "2026:12:15 02:50:00"});
    EXPECT_EQ(text(form->LabelFirst), "d.jpg solved") << form->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(form->FIRST_SOLVED());
    EXPECT_FALSE(form->LAST_SOLVED());
    EXPECT_NE(form->Memo1->toPlainText().indexOf(
                  "d.jpg starts a new alignment: it was shot before the previous picture"),
              -1);
    EXPECT_EQ(guide().rfind("Turn the mount", 0), 0u) << guide();
    form->ButtonStartOver->click();
    EXPECT_FALSE(form->FIRST_SOLVED());
    EXPECT_EQ(text(form->LabelFirst), "Not solved");
    EXPECT_FALSE(form->View->hasPicture());
    EXPECT_EQ(guide().rfind("Waiting for the first picture", 0), 0u) << guide();
    QTest::keyClick(form.get(), Qt::Key_Escape);
    EXPECT_FALSE(form->watching());
    EXPECT_EQ(form->ButtonWatch->text(), "Watch folder...");
}

// The site and the Pole offsets are kept in the suite's own preferences.
TEST_F(Axisaim, SiteIsRememberedBetweenRuns) {
    form->EditLatitude->setText("-33.9");
    form->EditLongitude->setText("18.4");
    form->EditX->setText("12");
    form->CheckBoxRefraction->click();
    EXPECT_TRUE(workspace->reading.refraction);
    // The air of the night: the readings use it at once, and it is kept.
    form->EditTemperature->setValue(-20);
    form->EditPressure->setValue(850);
    EXPECT_EQ(workspace->reading.temperatureC, -20);
    EXPECT_EQ(workspace->reading.pressureHpa, 850);
    const Site aimed = aimedSite(Site{-33.9 * DEG, 18.4 * DEG}, *workspace);
    EXPECT_TRUE(aimed.seenPole);
    EXPECT_EQ(aimed.air.pressureHpa, 850);
    EXPECT_EQ(workspace->store.preferences().get("temperature"), std::optional<std::string>("-20"));
    EXPECT_EQ(workspace->store.preferences().get("pressure"), std::optional<std::string>("850"));
    form->close();
    workspace->reading = {};
    polar::TForm1 again(dialogs, *workspace);
    EXPECT_EQ(again.EditLatitude->text(), "-33.9");
    EXPECT_EQ(again.EditLongitude->text(), "18.4");
    EXPECT_EQ(again.EditX->text(), "12");
    EXPECT_EQ(workspace->store.preferences().get("refraction"), std::optional<std::string>("on"));
    EXPECT_TRUE(fs::exists(workspace->store.preferencesFile()));
    EXPECT_FALSE(testsupport::readFile(workspace->store.settingsFile()).find("-33.9") !=
                 std::string::npos);
}

// The Live tab gives the picture the window; the log is behind "Details".
TEST_F(Axisaim, LiveTabGivesThePictureTheWindow) {
    form->show();
    form->resize(1200, 800);
    form->PageControl1->setCurrentWidget(form->TabLive);
    QApplication::processEvents();
    EXPECT_FALSE(form->Memo1->isVisible());
    EXPECT_GT(form->View->width(), 600);
    EXPECT_GT(form->View->height(), 600);
    form->CheckBoxDetails->click();
    QApplication::processEvents();
    EXPECT_TRUE(form->Memo1->isVisible());
    EXPECT_GT(form->View->height(), 450);
    // The other tabs keep their row above the log.
    form->PageControl1->setCurrentWidget(form->TabDual);
    QApplication::processEvents();
    EXPECT_EQ(form->PageControl1->height(), 208);
    EXPECT_TRUE(form->Memo1->isVisible());
}

// The advice's total states the axis's uncertainty, after the second picture
// and after each adjustment (pictures turned about an axis near the pole, so
// no warning takes the advice's place).
TEST_F(Axisaim, AdviceStatesTheAxisUncertainty) {
    click(form->Button1, picture("a.jpg", true, 30, 40, 10, "2026:12:15 03:00:00"));
    // Turned some 60 degrees about an axis near the pole; the sky turned half
    // a degree meanwhile.
    click(form->Button2, picture("b.jpg", true, 90.5, 40.3, 10.2, "2026:12:15 03:02:00"));
    ASSERT_TRUE(form->LAST_SOLVED());
    const double stated = form->CHAIN().axisUncertaintyArcmin();
    EXPECT_GT(stated, 0);
    // The axis on the ground, against the pole of the site (45, 6).
    const Site site{45 * DEG, 6 * DEG};
    const double t2 = 46371.125 + 2.0 / 1440;
    Advice advice =
        adviceFor(groundCorrections(form->CHAIN().axisOnGround, site, skyOf(site, t2)), 45 * DEG);
    addUncertainty(advice, stated);
    EXPECT_EQ(text(form->LabelAdviceTotal), advice.total);
    EXPECT_NE(advice.total.find("\xC2\xB1 "), std::string::npos) << advice.total;
    click(form->Button3, picture("c.jpg", true, 91.5, 40.5, 10.3, "2026:12:15 03:10:00"));
    EXPECT_EQ(text(form->LabelAdjust), "c.jpg solved");
    // Carried on, the uncertainty only grows.
    EXPECT_GE(form->CHAIN().axisUncertaintyArcmin(), stated);
    EXPECT_NE(text(form->LabelAdviceTotal).find("\xC2\xB1 "), std::string::npos)
        << text(form->LabelAdviceTotal);
}

// A picture that gives no reading says so in the Live view: its name, the
// cause in one line and what to try; the next reading clears it. The
// readings' time, error and ± collect under the picture.
TEST_F(Axisaim, FailedPicturesShowInTheLiveViewWithTheHistoryOfReadings) {
    const TLens& lens = workspace->settings.lenses.front();
    const std::string lensHint = "Try another lens preset: \"" + lens.NAME +
                                 "\" looks for fields " + lens.LOWERFOV + "\xC2\xB0 to " +
                                 lens.UPPERFOV + "\xC2\xB0 wide";
    {
        std::ofstream text(work / "notes.jpg");
        text << "not a picture\n";
    }
    struct Case {
        std::string picture;
        std::string shown; // the label's start: the name and the cause
        std::string hint;  // in the label's second line
    };
    const Case cases[] = {
        {picture("noise.jpg", false), "noise.jpg: Solving failed", lensHint},
        {(work / "notes.jpg").string(), "notes.jpg: ", "Try another file type: the camera's JPEG"},
        {picture("notime.jpg", true, 10, 20, 30, ""),
         "notime.jpg: No EXIF tag \"DateTimeOriginal\" in \"notime.jpg\"",
         "Check the camera's clock"},
    };
    for (const Case& c : cases) {
        try {
            form->readNext(c.picture);
        } catch (const std::exception&) {
            // an error goes on to the log (watchTick) or a box (the buttons)
        }
        const std::string shown = text(form->LabelFailure);
        EXPECT_EQ(shown.rfind(c.shown, 0), 0u) << shown;
        const auto lineBreak = shown.find('\n');
        ASSERT_NE(lineBreak, std::string::npos) << shown;
        EXPECT_EQ(shown.find('\n', lineBreak + 1), std::string::npos)
            << shown; // the cause in one line
        EXPECT_EQ(shown.find(c.hint, lineBreak), lineBreak + 1) << shown;
        EXPECT_EQ(shown.find(work.string()), std::string::npos) << shown; // the name, not the path
        EXPECT_FALSE(form->FIRST_SOLVED());
    }
    EXPECT_EQ(text(form->LabelHistory), "");

    // Read, then turned too little: the refusal is the failure; its words say what to do.
    click(form->Button1, picture("a.jpg", true, 30, 40, 10));
    EXPECT_EQ(text(form->LabelFailure), "");
    dialogs.messages.clear();
    click(form->Button2, picture("near.jpg", true, 30, 40, 13));
    EXPECT_EQ(text(form->LabelFailure).rfind("near.jpg: The mount turned by ", 0), 0u)
        << text(form->LabelFailure);

    // Two readings: two lines of time, error and ±.
    click(form->Button2, picture("b.jpg", true, 90.5, 40.3, 10.2, "2026:12:15 03:02:00"));
    ASSERT_TRUE(form->LAST_SOLVED());
    EXPECT_EQ(text(form->LabelFailure), "");
    click(form->Button3, picture("c.jpg", true, 91.5, 40.5, 10.3, "2026:12:15 03:10:00"));
    const QStringList lines = form->LabelHistory->text().split('\n');
    ASSERT_EQ(lines.size(), 2) << text(form->LabelHistory);
    EXPECT_TRUE(lines[0].startsWith("03:02:00  ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("03:10:00  ")) << lines[1].toStdString();
    // The error and its ± as the advice says them.
    EXPECT_NE(text(form->LabelAdviceTotal).find(lines[1].mid(10).toStdString()), std::string::npos)
        << lines[1].toStdString() << " / " << text(form->LabelAdviceTotal);
    EXPECT_TRUE(lines[1].endsWith(
        QString::fromStdString(uncertaintyText(form->CHAIN().axisUncertaintyArcmin()))))
        << lines[1].toStdString();
    // The history keeps the last few readings.
    for (int i = 0; i < polar::TForm1::kHistoryLines + 2; ++i)
        click(form->Button3, picture("d" + std::to_string(i) + ".jpg", true, 91.5, 40.5, 10.3,
                                     "2026:12:15 03:" + std::to_string(20 + i) + ":00"));
    EXPECT_EQ(form->LabelHistory->text().split('\n').size(), polar::TForm1::kHistoryLines);
    EXPECT_TRUE(form->LabelHistory->text().endsWith(
        QString::fromStdString(uncertaintyText(form->CHAIN().axisUncertaintyArcmin()))));
    form->ButtonStartOver->click();
    EXPECT_EQ(text(form->LabelHistory), "");
}

// The camera clock's offset set in the Live tab: the next reading's time
// moves by it, without a new start, and the next start keeps it.
TEST_F(Axisaim, ClockOffsetSetInTheLiveTabMovesTheNextReadingsTime) {
    const std::string p = picture("p.jpg", true, 10, 80, 0, "2026:12:15 03:00:00");
    struct Case {
        double minutes;
        const char* shot; // the time the reading used
        const char* said; // the offset beside it
    };
    const Case cases[] = {
        {0, "Shot 2026-12-15 03:00:00 UTC", ""},
        {60, "Shot 2026-12-15 04:00:00 UTC", "(camera clock +60.0 min)"},
        {-90, "Shot 2026-12-15 01:30:00 UTC", "(camera clock -90.0 min)"},
    };
    for (const Case& c : cases) {
        form->EditClockOffset->setValue(c.minutes);
        EXPECT_DOUBLE_EQ(workspace->reading.clockOffsetMinutes, c.minutes);
        click(form->ButtonDirect, p);
        ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
        const std::string clock = text(form->LabelClock);
        EXPECT_EQ(clock.rfind(c.shot, 0), 0u) << c.minutes << ": " << clock;
        EXPECT_EQ(clock.find("(camera clock") != std::string::npos, *c.said != 0) << clock;
        EXPECT_NE(clock.find(c.said), std::string::npos) << clock;
    }
    // The sign told by an example, beside the box.
    EXPECT_NE(text(form->LabelClockSign).find("shows 21:00 when it is 22:00 needs +60"),
              std::string::npos);
    // Kept: the next start reads it.
    EXPECT_EQ(workspace->store.preferences().get("clock_offset"),
              std::optional<std::string>("-90.0"));
    form.reset();
    workspace->reading = readingPreferences(workspace->store.preferences());
    polar::TForm1 again(dialogs, *workspace);
    EXPECT_DOUBLE_EQ(again.EditClockOffset->value(), -90);
    EXPECT_DOUBLE_EQ(workspace->reading.clockOffsetMinutes, -90);
}

// Pictures near the south pole with latitude +33 typed (its sign lost): the
// doubt, with its likely cause, stands in the advice's place and is asked
// about; declined, no axis and no advice. Mended to -33, the reading is made;
// confirmed as it stands, it is made too, and not asked again.
TEST_F(Axisaim, ASiteThePicturesDoNotFitIsDoubtedBeforeAnyAdvice) {
    const std::string a = picture("a.jpg", true, 30, -80, 10, "2026:12:15 03:00:00");
    const std::string b = picture("b.jpg", true, 100, -79, 70, "2026:12:15 03:02:00");
    form->EditLongitude->setText("151");
    form->EditLatitude->setText("33");
    click(form->Button1, a);
    dialogs.confirmations.push_back(false);
    click(form->Button2, b);
    ASSERT_FALSE(dialogs.prompts.empty());
    EXPECT_NE(dialogs.prompts.back().find("Is your latitude south (negative)?"), std::string::npos)
        << dialogs.prompts.back();
    EXPECT_NE(text(form->LabelAdviceTotal).find("Is your latitude south (negative)?"),
              std::string::npos)
        << text(form->LabelAdviceTotal);
    EXPECT_EQ(text(form->LabelAdviceAz), "");
    EXPECT_EQ(text(form->LabelAz2), "X");
    EXPECT_FALSE(form->LAST_SOLVED());
    EXPECT_TRUE(form->FIRST_SOLVED());

    form->EditLatitude->setText("-33");
    click(form->Button2, b);
    EXPECT_TRUE(form->LAST_SOLVED());
    EXPECT_NE(text(form->LabelAz2), "X");
    EXPECT_EQ(text(form->LabelAdviceAz).rfind("Azimuth: ", 0), 0u) << text(form->LabelAdviceAz);

    form->EditLatitude->setText("33");
    click(form->Button1, a);
    dialogs.confirmations.push_back(true);
    click(form->Button2, b);
    EXPECT_TRUE(form->LAST_SOLVED());
    EXPECT_EQ(text(form->LabelAdviceAz).rfind("Azimuth: ", 0), 0u) << text(form->LabelAdviceAz);
    EXPECT_TRUE(form->Memo1->toPlainText().contains("The site is confirmed as it stands"));
    const std::size_t asked = dialogs.prompts.size();
    click(form->Button1, a);
    click(form->Button2, b);
    EXPECT_EQ(dialogs.prompts.size(), asked + 2) << "only the two pictures' dialogs";
    EXPECT_TRUE(form->LAST_SOLVED());
}

// "Turn the mount for me" turns 60 degrees unless told otherwise: the window's
// own "60-90 is best".
TEST_F(Axisaim, TheMountTurnsSixtyDegreesByDefault) {
    EXPECT_EQ(form->TurnBox->SpinTurnAngle->value(), 60);
    EXPECT_FALSE(form->TurnBox->CheckBoxTurnMount->isChecked());
}
