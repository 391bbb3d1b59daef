// axisaim end to end: pictures of a simulated mount (tests/mount_model),
// solved by the real astrometry.net, read through the window.
#include "gui/picture_view.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "pointer/an_parameters.h"
#include "polar/main.h"
#include "scripted_dialogs.h"
#include "simulate/sky_simulator.h"
#include "sky_texts.h"
#include "support.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>

namespace fs = std::filesystem;

namespace {
// Times here are counted in days, so a minute is 1/1440 and t1 + 2 * MINUTE is two minutes after
// t1.
constexpr double MINUTE = 1.0 / 1440;

// Each test gets a fresh fixture. A Mount is rendered to a picture file, its path reaches the
// window through the scripted dialogs, and the label texts are compared with the same Mount. The
// form is declared last, so it is destroyed before the workspace and dialogs it was built from.
class AxisaimSolve : public ::testing::Test {
  protected:
    fs::path work;
    ScriptedDialogs dialogs;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<polar::TForm1> form;
    // A fixed start keeps the simulated sky the same in every run; later exposures are offsets
    // from it.
    const double t1 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);

    // The zone is set, and tzset makes the C library reread it, before the window is built, so
    // local-time conversions give UTC whatever the machine's own zone.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // The tests share this directory, so each needs its own picture names: a second render
        // under the same name would replace the first file.
        work = fs::path(TEST_PICTURES) / "mount";
        fs::create_directories(work);
        workspace = std::make_unique<Workspace>(testsupport::testWorkspace(
            work / "cfg" / "axisaim", std::string(TEST_BIN_DIR) + "/", TEST_TREE));
        form = std::make_unique<polar::TForm1>(dialogs, *workspace);
        form->resize(733, 500);
    }
    std::string render(const std::string& name, const Mount& mount, double when) {
        std::string path = (work / name).string();
        renderSkyPicture(pictureOf(skyViewAt(mount, when)), path);
        return path;
    }
    // The answer must be queued first, because click() runs the button's handler before it
    // returns. A failed ASSERT here leaves only this helper, not the calling test, which is why
    // the tests go on to check the solved state themselves.
    void click(QPushButton* b, const std::string& picture) {
        dialogs.answers.push_back(picture);
        b->click();
        ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    }
    // Arc-minutes between the axis shown (texts of date) and the model's axis of date.
    double axisOffArcmin(QLabel* ra, QLabel* dec, const Mount& mount, double when) {
        // Directions are compared rather than coordinates, because right ascension crowds together
        // near the pole: at declination 89.5 degrees, 10 degrees of it is only about 5 arc-minutes
        // on the sky.
        Vec shown = raDecToVec(raTextDegrees(ra->text().toStdString()),
                               decTextDegrees(dec->text().toStdString()));
        // The window shows the end at the pole in use, the model's axis.
        return angleBetweenDeg(shown, airlessOfDate(mount.axis, mount.site, when)) * 60;
    }
    double value(QLabel* l) { return arcminTextValue(l->text().toStdString()); }
    // Does nothing unless AIMKIT_SCREENSHOT names a directory. The events are processed so that
    // the shown tab is laid out before it is grabbed. The result of save is not checked, so a
    // picture that can't be written doesn't fail the test.
    void screenshot(int tab, const char* name) {
        if (const char* dir = std::getenv("AIMKIT_SCREENSHOT")) {
            form->PageControl1->setCurrentIndex(tab);
            form->show();
            QApplication::processEvents();
            form->grab().save(QString::fromStdString(std::string(dir) + "/" + name));
        }
    }
};
} // namespace

TEST_F(AxisaimSolve, NorthernTwoPicturesThenAnAdjustment) {
    // After the site come the axis's errors in azimuth and altitude, in arc-minutes, then the
    // camera's azimuth and altitude in degrees. The labels show the errors with the opposite sign:
    // 36 and 27 read as -36 and -27.
    Mount mount = Mount::aligned({45, 6}, 36, 27, 150, 45);
    std::string p1 = render("north-1.jpg", mount, t1);
    mount.turn(75);
    // The sky turns about half a degree in these two minutes, on top of the mount's 75, so the
    // times of the pictures matter to the result.
    std::string p2 = render("north-2.jpg", mount, t1 + 2 * MINUTE);
    click(form->Button1, p1);
    click(form->Button2, p2);
    ASSERT_TRUE(form->LAST_SOLVED());
    EXPECT_LT(axisOffArcmin(form->Label_RA2, form->Label_Dec2, mount, t1), 1.0);
    EXPECT_NEAR(value(form->LabelAz2), -36, 1.0);
    EXPECT_NEAR(value(form->LabelEle2), -27, 1.0);

    // These leave 27 - 24 = 3 in altitude and 36 - 32 = 4 in azimuth, hence the -3 and -4 expected
    // below. The mount is not turned about its axis between the second and third pictures, so only
    // the adjusters and the sky's own motion change the view.
    mount.adjustAltitude(-24);
    mount.adjustAzimuth(-32);
    const double t3 = t1 + 12 * MINUTE;
    click(form->Button3, render("north-3.jpg", mount, t3));
    EXPECT_EQ(form->LabelAdjust->text(), "north-3.jpg solved");
    EXPECT_LT(axisOffArcmin(form->Label_RA2, form->Label_Dec2, mount, t3), 0.5);
    EXPECT_NEAR(value(form->LabelAz2), -4, 0.5);
    EXPECT_NEAR(value(form->LabelEle2), -3, 0.5);
    EXPECT_EQ(dialogs.beeps, 4);
    screenshot(2, "axisaim-dual.png");
}

TEST_F(AxisaimSolve, SouthernTwoPictures) {
    // The site must be entered before the pictures are solved; the northern tests with two
    // pictures or one leave these fields as the window starts with them.
    form->EditLatitude->setText("-35");
    form->EditLongitude->setText("149");
    Mount mount = Mount::aligned({-35, 149}, 30, -20, 30, 45);
    std::string p1 = render("south-1.jpg", mount, t1);
    mount.turn(-70);
    std::string p2 = render("south-2.jpg", mount, t1 + 2 * MINUTE);
    click(form->Button1, p1);
    click(form->Button2, p2);
    ASSERT_TRUE(form->LAST_SOLVED());
    EXPECT_LT(axisOffArcmin(form->Label_RA2, form->Label_Dec2, mount, t1), 1.0);
    EXPECT_NEAR(value(form->LabelAz2), -30, 1.0);
    EXPECT_NEAR(value(form->LabelEle2), 20, 1.0);
}

TEST_F(AxisaimSolve, PoleTabReadsTheAxisAtItsPixelOffset) {
    // A camera looking 4 degrees above the axis: the axis lies in the picture.
    Mount mount = Mount::aligned({45, 6}, -20, 15, -20.0 / 60, 45 + 15.0 / 60 + 4);
    const double t = t1 + 30 * MINUTE;
    std::string p = render("pole.jpg", mount, t);
    // Built from the same mount and time as the rendered file, so a position projected through it
    // is a pixel of that file.
    SkyPictureSpec shot = pictureOf(skyViewAt(mount, t));
    double axisRa, axisDec, x, y;
    // The axis is fixed to the ground, so it is first taken to the sky of date and then to J2000,
    // the frame projectStar is given here.
    vecToRaDec(toJ2000(airlessOfDate(mount.axis, mount.site, t), t), axisRa, axisDec);
    ASSERT_TRUE(projectStar(shot, axisRa, axisDec, x, y));
    // The fields take offsets from the picture's centre. Adding 1 makes the pixel count from 1,
    // and the middle of 1 to 3000 is 1500.5, so x = 1499.5 gives 0.
    form->EditX->setText(QString::number(x + 1 - 1500.5, 'f', 2));
    form->EditY->setText(QString::number(y + 1 - 1000.5, 'f', 2));
    click(form->ButtonDirect, p);
    EXPECT_EQ(form->LabelDirect->text(), "pole.jpg solved");
    EXPECT_LT(axisOffArcmin(form->Label_RA, form->Label_Dec, mount, t), 1.0);
    EXPECT_NEAR(value(form->LabelAz), 20, 1.0);
    EXPECT_NEAR(value(form->LabelEle), -15, 1.0);
    screenshot(1, "axisaim-pole.png");
    screenshot(0, "axisaim-settings.png");
}

// The Live view marks the mount's axis where the model's axis lies in the
// picture, after the second picture and after an adjustment, in both
// hemispheres (the south's axis is its southern end, inside the picture).
TEST_F(AxisaimSolve, LiveViewMarksTheAxisWhereItIsInBothHemispheres) {
    // The camera looks 10 degrees of azimuth away from the pole and 6 degrees above it: altitude
    // 51 for latitude 45, and 41 for latitude -35, where the pole stands at azimuth 180.
    const struct {
        const char* name;
        ModelSite site;
        double camAz, camAlt, turn;
    } cases[] = {{"north", {45, 6}, 10, 45 + 6, 40}, {"south", {-35, 149}, 190, 35 + 6, -40}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new window for each site keeps the pictures solved for the north out of the southern
        // case.
        form = std::make_unique<polar::TForm1>(dialogs, *workspace);
        form->resize(1280, 800);
        form->EditLatitude->setText(QString::number(c.site.latitude));
        form->EditLongitude->setText(QString::number(c.site.longitude));
        form->PageControl1->setCurrentWidget(form->TabLive);
        Mount mount = Mount::aligned(c.site, 50, -35, c.camAz, c.camAlt);
        // The mount is captured by reference, so this must be called while it still stands as it
        // did for the picture being checked.
        auto axisPixelOf = [&](double when, const std::string& picture) {
            // Where the light along the axis lands in the camera.
            SkyPictureSpec shot = pictureOf(skyViewAt(mount, when));
            double x, y;
            // The y component changes sign between mount.axis and the vector projectSeen takes.
            EXPECT_TRUE(projectSeen(shot, {mount.axis.x, -mount.axis.y, mount.axis.z}, x, y))
                << picture;
            return QPointF(x, y);
        };
        // Gives the first mark with this label, or nothing when the view has none.
        auto shown = [&](const char* label) {
            for (const auto& m : form->View->marks())
                if (m.label == label) return std::optional<QPointF>(m.at);
            return std::optional<QPointF>();
        };
        // The ASSERT leaves the lambda before a missing mark could be read. Two pixels at 36
        // arc-seconds each allow 1.2 arc-minutes.
        auto near = [&](const char* label, QPointF truth) {
            auto at = shown(label);
            ASSERT_TRUE(at.has_value());
            EXPECT_LT(std::hypot(at->x() - truth.x(), at->y() - truth.y()), 2.0)
                << at->x() << "," << at->y() << " vs " << truth.x() << "," << truth.y();
        };
        const std::string tag = c.name;
        screenshot(3, ("axisaim-live-" + tag + "-0-waiting.png").c_str());
        click(form->Button1, render("live-" + tag + "-1.jpg", mount, t1));
        ASSERT_TRUE(form->View->hasPicture());
        screenshot(3, ("axisaim-live-" + tag + "-1-first.png").c_str());
        mount.turn(c.turn);
        const double t2 = t1 + 3 * MINUTE;
        const std::string p2 = render("live-" + tag + "-2.jpg", mount, t2);
        click(form->Button2, p2);
        ASSERT_TRUE(form->LAST_SOLVED());
        near("Axis", axisPixelOf(t2, p2));
        // The Pole mark: where the light along the true pole lands.
        {
            const SkyPictureSpec shot = pictureOf(skyViewAt(mount, t2));
            // The pole in use stands due north or due south, at an altitude equal to the latitude
            // without its sign.
            const double pole = c.site.latitude >= 0 ? 0 : std::numbers::pi;
            double x, y;
            ASSERT_TRUE(projectSeen(
                shot, horizonVector(pole, std::fabs(c.site.latitude) * std::numbers::pi / 180), x,
                y));
            near("Pole", QPointF(x, y));
        }
        EXPECT_TRUE(shown("Target").has_value());
        // The sign of the declination tells which end of the axis is shown: the southern end must
        // read negative.
        EXPECT_EQ(form->Label_Dec2->text().startsWith("-"), c.site.latitude < 0)
            << form->Label_Dec2->text().toStdString();
        screenshot(3, ("axisaim-live-" + tag + "-2-second.png").c_str());

        // The adjusters turned, then a picture: the Axis mark follows the mount.
        auto adjusted = [&](double alt, double az, double minutes, const std::string& step) {
            // Adjustments add up on the one mount, so each call starts from where the last left
            // it.
            mount.adjustAltitude(alt);
            mount.adjustAzimuth(az);
            const double t = t1 + minutes * MINUTE;
            const std::string p = render("live-" + tag + "-" + step + ".jpg", mount, t);
            click(form->Button3, p);
            near("Axis", axisPixelOf(t, p));
        };
        // From 50 in azimuth and -35 in altitude this leaves 10 and -5; the next step, 5 and -10,
        // brings both to 0, which is why the guide must then say it is done.
        adjusted(30, -40, 10, "3");
        screenshot(3, ("axisaim-live-" + tag + "-3-adjusted.png").c_str());
        // Close to the pole the marks crowd: the view magnifies them.
        adjusted(5, -10, 14, "4");
        EXPECT_TRUE(form->View->magnifiesMarks());
        EXPECT_EQ(form->LabelGuide->text().left(5), "Done:")
            << form->LabelGuide->text().toStdString();
        screenshot(3, ("axisaim-live-" + tag + "-4-done.png").c_str());
    }
}

// A picture no preset solves is searched once at every width; what solves
// is offered as a lens preset, and taken it is chosen and kept in the
// settings file for the next picture.
TEST_F(AxisaimSolve, APictureNoPresetSolvesOffersTheWidthThatDoes) {
    // This test changes the lens list and has it saved, so it works on its own settings directory
    // and window instead of the fixture's.
    testsupport::TempDir own("axisaim-width");
    auto w = std::make_unique<Workspace>(testsupport::testWorkspace(
        own.path() / "cfg" / "axisaim", std::string(TEST_BIN_DIR) + "/", TEST_TREE));
    // Replaces the whole list, so an added preset must land at index 1.
    w->settings.lenses = {TLens{"Huge", "60", "120", 5, 2, 0, "1 s"}};
    polar::TForm1 window(dialogs, *w);
    Mount mount = Mount::aligned({45, 6}, 0, 0, 0, 45);
    const std::string p = render("thirty degrees.jpg", mount, t1); // 3000 px at 36": 30 degrees
    dialogs.answers.push_back(p);
    // Queued before the click: the yes that accepts the offered preset.
    dialogs.confirmations.push_back(true);
    // Pressed directly because a failure message is expected here, and the click helper fails on
    // any message.
    window.ButtonDirect->click();
    EXPECT_EQ(window.LabelDirect->text(), "Not solved");
    ASSERT_EQ(dialogs.messages, std::vector<std::string>{"Sorry: Solving failed"});
    // Cleared so that the click helper's check holds for the second picture.
    dialogs.messages.clear();
    ASSERT_FALSE(dialogs.prompts.empty());
    EXPECT_NE(dialogs.prompts.back().find("solved as a field 30.0\xC2\xB0 wide"), std::string::npos)
        << dialogs.prompts.back();
    ASSERT_EQ(w->settings.lenses.size(), 2u);
    EXPECT_EQ(window.ComboBoxLens->currentText().toStdString(), w->settings.lenses[1].NAME);
    // Read back from the store, to show that the preset was written and not just held in memory.
    const Settings kept = LOADPARAMS(w->store, SettingsVariant::ReadOnly, {});
    ASSERT_EQ(kept.lenses.size(), 2u);
    EXPECT_EQ(kept.lenses[1], w->settings.lenses[1]);
    // The next picture solves with it.
    click(window.ButtonDirect, p);
    EXPECT_EQ(window.LabelDirect->text(), "thirty degrees.jpg solved");
}
