// axisaim end to end: pictures of a simulated mount (tests/mount_model),
// solved by the real astrometry.net, read through the window.
#include "mount_model.h"
#include "platform/clock.h"
#include "pointer/an_parameters.h"
#include "polar/main.h"
#include "polar/picture_view.h"
#include "scripted_dialogs.h"
#include "sky_texts.h"
#include "support.h"
#include "tools/sky_simulator.h"

#include <QApplication>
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
constexpr double MINUTE = 1.0 / 1440;

class AxisaimSolve : public ::testing::Test {
  protected:
    fs::path work;
    ScriptedDialogs dialogs;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<polar::TForm1> form;
    const double t1 = platform::encodeDateTime(2026, 12, 15, 3, 0, 0);

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        work = fs::path(TEST_PICTURES) / "mount";
        fs::create_directories(work);
        workspace = std::make_unique<Workspace>(testsupport::testWorkspace(
            work / "cfg" / "axisaim", std::string(TEST_BIN_DIR) + "/", TEST_TREE));
        form = std::make_unique<polar::TForm1>(dialogs, *workspace);
        form->resize(733, 500);
    }
    std::string render(const std::string& name, const Mount& mount, double when) {
        std::string path = (work / name).string();
        renderSkyPicture(pictureOf(viewAt(mount, when)), path);
        return path;
    }
    void click(QPushButton* b, const std::string& picture) {
        dialogs.answers.push_back(picture);
        b->click();
        ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    }
    // Arc-minutes between the axis shown (texts of date) and the model's axis of date.
    double axisOffArcmin(QLabel* ra, QLabel* dec, const Mount& mount, double when) {
        Vec shown = raDecToVec(raTextDegrees(ra->text().toStdString()),
                               decTextDegrees(dec->text().toStdString()));
        Vec truth = equatorialOfDate(mount.axis, mount.site, when);
        return std::min(angleBetweenDeg(shown, truth),
                        angleBetweenDeg(shown, Vec{-truth.x, -truth.y, -truth.z})) *
               60;
    }
    double value(QLabel* l) { return arcminTextValue(l->text().toStdString()); }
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
    Mount mount = Mount::aligned({45, 6}, 36, 27, 150, 45);
    std::string p1 = render("north-1.jpg", mount, t1);
    mount.turn(75);
    std::string p2 = render("north-2.jpg", mount, t1 + 2 * MINUTE);
    click(form->Button1, p1);
    click(form->Button2, p2);
    ASSERT_TRUE(form->LAST_SOLVED());
    EXPECT_LT(axisOffArcmin(form->Label_RA2, form->Label_Dec2, mount, t1), 1.0);
    EXPECT_NEAR(value(form->LabelAz2), -36, 1.0);
    EXPECT_NEAR(value(form->LabelEle2), -27, 1.0);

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
    SkyPictureSpec shot = pictureOf(viewAt(mount, t));
    double axisRa, axisDec, x, y;
    vecToRaDec(toJ2000(equatorialOfDate(mount.axis, mount.site, t), t), axisRa, axisDec);
    ASSERT_TRUE(projectStar(shot, axisRa, axisDec, x, y));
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
// picture, after the second picture and after an adjustment.
TEST_F(AxisaimSolve, LiveViewMarksTheAxisWhereItIs) {
    Mount mount = Mount::aligned({45, 6}, 50, -35, 10, 45 + 6);
    auto axisPixelOf = [&](double when, const std::string& picture) {
        SkyPictureSpec shot = pictureOf(viewAt(mount, when));
        double ra, dec, x, y;
        vecToRaDec(toJ2000(equatorialOfDate(mount.axis, mount.site, when), when), ra, dec);
        EXPECT_TRUE(projectStar(shot, ra, dec, x, y)) << picture;
        return QPointF(x, y);
    };
    auto shown = [&](const char* label) {
        for (const auto& m : form->View->marks())
            if (m.label == label) return std::optional<QPointF>(m.at);
        return std::optional<QPointF>();
    };
    click(form->Button1, render("live-1.jpg", mount, t1));
    ASSERT_TRUE(form->View->hasPicture());
    screenshot(3, "axisaim-live-first.png");
    mount.turn(40);
    const double t2 = t1 + 3 * MINUTE;
    const std::string p2 = render("live-2.jpg", mount, t2);
    click(form->Button2, p2);
    ASSERT_TRUE(form->LAST_SOLVED());
    auto axis = shown("Axis");
    ASSERT_TRUE(axis.has_value());
    QPointF truth = axisPixelOf(t2, p2);
    EXPECT_LT(std::hypot(axis->x() - truth.x(), axis->y() - truth.y()), 3.0)
        << axis->x() << "," << axis->y() << " vs " << truth.x() << "," << truth.y();
    EXPECT_TRUE(shown("Pole").has_value());
    EXPECT_TRUE(shown("Target").has_value());

    mount.adjustAltitude(30);
    mount.adjustAzimuth(-40);
    const double t3 = t1 + 10 * MINUTE;
    const std::string p3 = render("live-3.jpg", mount, t3);
    click(form->Button3, p3);
    axis = shown("Axis");
    ASSERT_TRUE(axis.has_value());
    truth = axisPixelOf(t3, p3);
    EXPECT_LT(std::hypot(axis->x() - truth.x(), axis->y() - truth.y()), 3.0)
        << axis->x() << "," << axis->y() << " vs " << truth.x() << "," << truth.y();
    screenshot(3, "axisaim-live-adjusted.png");
}
