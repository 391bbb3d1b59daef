// axisaim's "Turn the mount for me" and skyaim's "Sync mount" and "Center..." against INDI's
// telescope simulator, with the camera of tests/indi_sky.h on the mount: the
// second picture is the turned one, the reading finds the mount's axis, the
// mount comes back at the end, and Esc or closing the window stops a turn.
#include "indi_sky.h"
#include "mount_model.h"
#include "platform/clock.h"
#include "pointer/main.h"
#include "polar/astro_calcul.h"
#include "polar/main.h"
#include "scripted_dialogs.h"
#include "settings/preferences.h"
#include "sky_texts.h"
#include "support.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

namespace {

using indisky::Camera;
using indisky::Position;
using indisky::separationDeg;
using indisky::SimulatorServer;
namespace fs = std::filesystem;

// Pumps the window's events until the condition holds or the limit passes.
bool pumpUntil(const std::function<bool()>& done, double seconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

double raDifference(Position a, Position b) {
    return std::remainder(a.ra - b.ra, 360.0);
}

class TurnTheMount : public ::testing::Test {
  protected:
    testsupport::TempDir dir{"turnrun"};
    fs::path folder = dir / "camera";
    SimulatorServer server;
    Camera cam{server.port(), 1.5, 0.7};
    ScriptedDialogs dialogs;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<polar::TForm1> form;

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        fs::create_directories(folder);
        cam.setSite(45, 10);
        // High in the sky of the site now, whatever the time of day: 20
        // degrees west of the meridian, and 20 east of it once turned.
        const double meridian =
            LOCALSIDEREALTIME(platform::nowLocal(), 10 * std::numbers::pi / 180) * 360;
        cam.slewTo({std::fmod(meridian - 20 + 360, 360), 40});
        cam.stampTimes(true);
        workspace = std::make_unique<Workspace>(testsupport::testWorkspace(
            dir / "cfg" / "axisaim", std::string(TEST_BIN_DIR) + "/", TEST_TREE));
        form = std::make_unique<polar::TForm1>(dialogs, *workspace);
        form->EditLatitude->setText("45");
        form->EditLongitude->setText("10");
        form->TurnBox->CheckBoxTurnMount->setChecked(true);
        form->show(); // Esc reaches a window that is shown
        form->activateWindow();
        dialogs.answers.push_back(server.address()); // asked at the first turn
    }
};

// The first picture, then the turn the user chose: the second picture is 40
// degrees away in R.A. at the same Dec., the alignment reading finds the
// simulated mount's axis (on the pole of date: the simulator is perfectly
// aligned), and stopping the watch turns the mount back to where it was.
TEST_F(TurnTheMount, TheSecondPictureIsTheTurnedOneAndTheReadingFollows) {
    EXPECT_EQ(form->TurnBox->SpinTurnAngle->value(), 60); // "60-90 is best"
    form->TurnBox->SpinTurnAngle->setValue(40);
    // The big words as the turn sets them: what the mount does, then what next.
    std::vector<std::string> bigWords;
    const auto shown = form->TurnBox->sayAloud;
    ASSERT_TRUE(shown);
    form->TurnBox->sayAloud = [&](const std::string& words) {
        shown(words);
        bigWords.push_back(form->LabelGuide->text().toStdString());
    };
    const Position start = cam.reported();
    // The harness's camera draws the mount's pointing without the site's
    // sky and without air: the site check doubts it, and the user reads on
    // as it stands; the readings are told there is no air.
    dialogs.confirmations.push_back(true);
    workspace->reading.pressureHpa = 0;
    form->startWatching(folder.string());
    cam.shootAfterEachSlew(folder.string());
    cam.shoot(folder.string());
    ASSERT_TRUE(pumpUntil([&] { return form->LAST_SOLVED(); }, 400))
        << form->Memo1->toPlainText().toStdString();
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    const auto shots = cam.shots();
    ASSERT_EQ(shots.size(), 2u);
    EXPECT_NEAR(raDifference(shots[1], shots[0]), 40, 0.01);
    EXPECT_NEAR(shots[1].dec, shots[0].dec, 0.01);
    EXPECT_NEAR(raDifference(cam.reported(), start), 40, 0.01);
    // The reading of the two pictures: the pole, to an arc-minute or two.
    EXPECT_LT(std::fabs(arcminTextValue(form->LabelAz2->text().toStdString())), 2)
        << form->LabelAz2->text().toStdString();
    EXPECT_LT(std::fabs(arcminTextValue(form->LabelEle2->text().toStdString())), 2)
        << form->LabelEle2->text().toStdString();
    EXPECT_GT(decTextDegrees(form->Label_Dec2->text().toStdString()), 89.95);
    EXPECT_TRUE(form->TurnBox->LabelMount->text().contains("second picture"))
        << form->TurnBox->LabelMount->text().toStdString();
    ASSERT_EQ(bigWords.size(), 2u);
    EXPECT_EQ(bigWords[0], "The mount is turning 40\xC2\xB0 in R.A.: wait until it stops");
    EXPECT_EQ(bigWords[1], "The mount has turned 40\xC2\xB0: take the second picture");

    form->ButtonWatch->click(); // the end: back where the first picture was
    EXPECT_FALSE(form->watching());
    // The simulator lands a few arc-minutes from where it is sent (it starts
    // tracking during its last step, which another client may still see as
    // a slew on a busy machine): back means there, not 40 degrees away.
    ASSERT_TRUE(pumpUntil([&] { return !cam.slewing(); }, 10));
    EXPECT_LT(separationDeg(cam.reported(), start), 0.1);
    EXPECT_FALSE(form->TurnBox->turned());
}

// Esc during the turn: the mount stops short (abort sent) and says so; a
// window closed during a turn stops it too.
TEST_F(TurnTheMount, EscOrClosingTheWindowStopsATurn) {
    form->TurnBox->SpinTurnAngle->setValue(120);
    const Position start = cam.reported();
    form->startWatching(folder.string());
    cam.shoot(folder.string());
    // Esc once the mount is well on its way.
    QTimer esc;
    QObject::connect(&esc, &QTimer::timeout, [&] {
        if (cam.slewing() && std::fabs(raDifference(cam.reported(), start)) > 5) {
            QTest::keyClick(form.get(), Qt::Key_Escape);
            esc.stop();
        }
    });
    esc.start(50);
    ASSERT_TRUE(pumpUntil([&] { return !esc.isActive(); }, 400))
        << form->Memo1->toPlainText().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !cam.slewing(); }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    QApplication::processEvents();
    EXPECT_FALSE(cam.slewing());
    const double turned = raDifference(cam.reported(), start);
    EXPECT_GT(std::fabs(turned), 5);
    EXPECT_LT(std::fabs(turned), 100); // stopped short of 120
    EXPECT_TRUE(form->Memo1->toPlainText().contains("abort sent"))
        << form->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(dialogs.messages.empty());

    // The way back at the end is a slew too: closing the window stops it.
    ASSERT_TRUE(form->TurnBox->turned());
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (cam.slewing()) {
            form->close();
            closer.stop();
        }
    });
    closer.start(50);
    const Position stopped = cam.reported();
    form->startWatching(folder.string());
    form->ButtonWatch->click(); // stop watching: the mount turns back
    EXPECT_FALSE(closer.isActive()) << form->Memo1->toPlainText().toStdString();
    ASSERT_TRUE(pumpUntil([&] { return !cam.slewing(); }, 10));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    // The deferred close is posted to the event loop: the abort now waits
    // for the mount to report it stopped, so the loop may not have run yet.
    QApplication::processEvents();
    EXPECT_FALSE(cam.slewing());
    const double back = raDifference(cam.reported(), start);
    EXPECT_GT(std::fabs(back), 0.5) << "stopped short of the start";
    // Never past where it was stopped (on a busy machine the close may come
    // before the mount has moved at all, and a tracking mount's reported
    // R.A. still moves by a hair).
    EXPECT_LE(std::fabs(back), std::fabs(raDifference(stopped, start)) + 0.05);
    EXPECT_FALSE(form->isVisible());
}

} // namespace

namespace {

// skyaim beside the telescope simulator, whose camera is off its reported
// pointing by (ra, dec) degrees, with one picture of that camera taken.
struct SkyaimBesideTheMount {
    testsupport::TempDir dir;
    SimulatorServer server;
    Camera cam;
    ScriptedDialogs dialogs;
    Workspace workspace;
    pointer::TForm1 form;
    Position truth, before;
    std::string picture;
    SkyaimBesideTheMount(const char* name, double ra, double dec)
        : dir{name}, cam{server.port(), ra, dec},
          workspace(testsupport::testWorkspace(dir / "cfg" / "skyaim",
                                               std::string(TEST_BIN_DIR) + "/", TEST_TREE)),
          form(dialogs, workspace) {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        cam.setSite(45, 10);
        cam.slewTo({84, 20});
        truth = cam.truth();
        before = cam.reported();
        picture = cam.shoot(dir.str());
    }
    void solve() {
        dialogs.answers.push_back(picture);
        form.ButtonDirect->click();
    }
};

// skyaim: "Sync mount" waits for a solved picture, then tells the mount where
// the picture truly points (within 10" of the camera's truth, of date).
TEST(SkyaimMount, SyncMountAfterASolveCorrectsTheMount) {
    SkyaimBesideTheMount s("syncrun", 1.5, 0.7);
    EXPECT_FALSE(s.form.MountBox->ButtonSyncMount->isEnabled()); // nothing solved yet
    s.solve();
    ASSERT_EQ(s.form.LabelDirect->text().toStdString(), "Solved");
    ASSERT_TRUE(s.form.MountBox->ButtonSyncMount->isEnabled());
    s.dialogs.answers.push_back(s.server.address());
    // The simulator's sky here lies past the sync limit: asked, and accepted.
    s.dialogs.confirmations.push_back(true);
    s.form.MountBox->ButtonSyncMount->click();
    ASSERT_TRUE(s.dialogs.messages.empty()) << s.dialogs.messages.front();
    EXPECT_LT(separationDeg(s.cam.reported(), s.truth), 10.0 / 3600);
    EXPECT_TRUE(s.form.Memo1->toPlainText().contains("Mount: synced"))
        << s.form.Memo1->toPlainText().toStdString();
    // The address that answered is remembered for the next start.
    EXPECT_EQ(rememberedMountAddress(s.workspace.store.preferences()).text(), s.server.address());
}

// A picture 14 degrees from where the mount says it points: "Sync mount"
// asks first; declined, nothing is synced, the reason said; accepted, synced.
TEST(SkyaimMount, ASyncPastTheLimitAsksFirst) {
    SkyaimBesideTheMount s("syncfar", 15, 0);
    s.solve();
    ASSERT_EQ(s.form.LabelDirect->text().toStdString(), "Solved");
    s.dialogs.answers.push_back(s.server.address());
    s.dialogs.confirmations.push_back(false);
    s.form.MountBox->ButtonSyncMount->click();
    ASSERT_FALSE(s.dialogs.prompts.empty());
    EXPECT_NE(s.dialogs.prompts.back().find("more than 10\xC2\xB0"), std::string::npos)
        << s.dialogs.prompts.back();
    EXPECT_LT(separationDeg(s.cam.reported(), s.before), 1.0 / 60);
    EXPECT_TRUE(s.form.Memo1->toPlainText().contains("not synced"))
        << s.form.Memo1->toPlainText().toStdString();
    s.dialogs.confirmations.push_back(true);
    s.form.MountBox->ButtonSyncMount->click();
    EXPECT_LT(separationDeg(s.cam.reported(), s.truth), 10.0 / 3600);
}

} // namespace

namespace {

// skyaim: "Center..." slews to the target and centres it with the pictures
// the camera writes into the folder, here FITS pictures as astronomy cameras
// write them: within 1' of the target by the camera's sky, with a beep.
TEST(SkyaimMount, CenterTakesTheCamerasFitsPictures) {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    testsupport::TempDir dir{"centerrun"};
    const fs::path folder = dir / "camera";
    fs::create_directories(folder);
    SimulatorServer server;
    Camera cam{server.port(), 1.5, 0.7};
    cam.setSite(45, 10);
    cam.slewTo({70, 10});
    cam.writeAs(".fits");
    cam.shootAfterEachSlew(folder.string());
    ScriptedDialogs dialogs;
    Workspace workspace = testsupport::testWorkspace(dir / "cfg" / "skyaim",
                                                     std::string(TEST_BIN_DIR) + "/", TEST_TREE);
    pointer::TForm1 form(dialogs, workspace);
    dialogs.answers.push_back("83.82 -5.39"); // J2000
    dialogs.answers.push_back(folder.string());
    dialogs.answers.push_back(server.address());
    form.MountBox->ButtonCenter->click();
    const std::string log = form.Memo1->toPlainText().toStdString();
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    EXPECT_EQ(dialogs.beeps, 1) << log;
    EXPECT_NE(log.find(".fits: R.A."), std::string::npos) << log;
    EXPECT_NE(log.find(": centred"), std::string::npos) << log;
    double ra, dec;
    J2000TOJNOW(83.82 * M_PI / 180, -5.39 * M_PI / 180, platform::nowLocal(), ra, dec);
    const Position target{normalizedRa(ra) * 180 / M_PI, dec * 180 / M_PI};
    EXPECT_LT(separationDeg(cam.truth(), target), 1.0 / 60)
        << "truth " << cam.truth().ra << " " << cam.truth().dec << "\n"
        << log;
}

} // namespace

namespace {

// The arc-minutes of the advice's words: "Azimuth: 1° 04.9' east (to your
// right)" is +64.9, "Altitude: lower 4.9'" is -4.9.
double wordsArcmin(const std::string& words) {
    std::string amount = words.substr(words.find(": ") + 2);
    for (const char* verb : {"raise ", "lower "})
        if (amount.rfind(verb, 0) == 0) amount = amount.substr(6);
    double degrees = 0;
    if (const auto deg = amount.find("\xC2\xB0"); deg != std::string::npos) {
        degrees = std::stod(amount.substr(0, deg));
        amount = amount.substr(deg + 3);
    }
    const bool negative =
        words.find(" west") != std::string::npos || words.find(": lower") != std::string::npos;
    return (negative ? -1 : 1) * (degrees * 60 + std::stod(amount));
}

// axisaim with the camera and the mount in the loop: the telescope
// simulator is the mount; the sky camera (tests/indi_sky.h) is a camera on
// a mount of known axis error under the real sky, turned as the simulator
// turns and tracking as it tracks. Both are chosen as the Settings tab keeps
// them in Preferences.ini.
class CameraInTheLoop : public ::testing::Test {
  protected:
    testsupport::TempDir dir{"cameraloop"};
    SimulatorServer server;
    Camera mountClient{server.port(), 0, 0};
    std::mutex modelMutex;
    Mount model = Mount::aligned({45, 10}, 35, -25, 110, 45);
    Position lastReported;
    double lastUtc = 0;
    int shots = 0;
    indisky::SkyCameraServer sky{[this] { return shoot(); }};
    ScriptedDialogs dialogs;
    std::unique_ptr<Workspace> workspace;
    std::unique_ptr<polar::TForm1> form;

    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        mountClient.setSite(45, 10);
        lastReported = mountClient.reported();
        lastUtc = platform::nowUtc();
        workspace = std::make_unique<Workspace>(testsupport::testWorkspace(
            dir / "cfg" / "axisaim", std::string(TEST_BIN_DIR) + "/", TEST_TREE));
        form = std::make_unique<polar::TForm1>(dialogs, *workspace);
        form->EditLatitude->setText("45");
        form->EditLongitude->setText("10");
        form->show();
        form->activateWindow();
    }

    // The sky camera's picture: the model mount turned as the simulator
    // turned since the last one (a slew to a larger R.A. turns it against
    // the tracking), and tracking for the time between.
    std::string shoot() {
        std::lock_guard lock(modelMutex);
        const Position now = mountClient.reported();
        const double utc = platform::nowUtc();
        const double tracking = trackingDegreesPerMinute(model.site);
        model.turn(-std::copysign(1.0, tracking) * raDifference(now, lastReported) +
                   tracking * (utc - lastUtc) * 1440);
        lastReported = now;
        lastUtc = utc;
        SkyPictureSpec shot = pictureOf(skyViewAt(model, utc));
        shot.seed = 700 + static_cast<unsigned>(++shots);
        const std::string path = (dir / ("sky" + std::to_string(shots) + ".fits")).string();
        renderSkyPicture(shot, path);
        return path;
    }

    double axisOffPoleArcmin() {
        std::lock_guard lock(modelMutex);
        const Vec pole = horizontal(0, 45);
        return angleBetweenDeg(model.axis, pole) * 60;
    }
};

// The Settings tab: "Find cameras" lists the server's cameras (not its
// mount), and the camera and the mount's address chosen there are kept in
// Preferences.ini and come back in a new window.
TEST_F(CameraInTheLoop, TheSettingsTabKeepsTheCameraAndTheMount) {
    SimulatorServer cameras({"indi_simulator_telescope", "indi_simulator_ccd"});
    form->Devices->EditCameraServer->setText(
        QString::fromStdString("localhost:" + std::to_string(cameras.port())));
    form->Devices->ButtonFindCameras->click();
    ASSERT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    ASSERT_EQ(form->Devices->ComboBoxCamera->count(), 1);
    EXPECT_EQ(form->Devices->ComboBoxCamera->itemText(0).toStdString(), indisky::kCameraDevice);
    form->Devices->EditMountAddress->setText(QString::fromStdString(server.address()));
    form->Devices->rememberMount();
    const Preferences p = workspace->store.preferences();
    EXPECT_EQ(p.get("camera_port", ""), std::to_string(cameras.port()));
    EXPECT_EQ(p.get("camera_device", ""), indisky::kCameraDevice);
    EXPECT_EQ(p.get("mount_port", ""), std::to_string(server.port()));
    if (const char* shots = std::getenv("AIMKIT_SCREENSHOT")) {
        form->PageControl1->setCurrentWidget(form->TabSettings);
        QApplication::processEvents();
        form->grab().save(QString::fromStdString(std::string(shots) + "/axisaim-settings.png"));
    }
    polar::TForm1 again(dialogs, *workspace);
    EXPECT_EQ(again.Devices->ComboBoxCamera->currentText().toStdString(), indisky::kCameraDevice);
    EXPECT_EQ(again.Devices->EditMountAddress->text().toStdString(), server.address());
}

// "Align for me": the first picture, the turn (60 degrees, the mount
// asked for no address: it is the Settings tab's), the second, then a
// picture after each turn of the adjusters, which a scripted user makes as
// the words say, until the window says "Aligned" and the mount's axis is
// within 1' of the pole. The trend shows the error falling.
TEST_F(CameraInTheLoop, AlignForMeReachesAlignedFollowingItsWords) {
    std::string error;
    ASSERT_TRUE(rememberCameraAddress(workspace->store, parseCameraAddress(sky.address()), error));
    ASSERT_TRUE(rememberMountAddress(workspace->store, parseMountAddress(server.address()), error));
    const double meridian =
        LOCALSIDEREALTIME(platform::nowLocal(), 10 * std::numbers::pi / 180) * 360;
    mountClient.slewTo({std::fmod(meridian - 30 + 360, 360), 40});
    {
        std::lock_guard lock(modelMutex);
        lastReported = mountClient.reported();
        lastUtc = platform::nowUtc();
    }
    const Position start = mountClient.reported();
    ASSERT_GT(axisOffPoleArcmin(), 30);
    // The user: after each reading, the adjusters as the words say.
    QString followed;
    int adjustments = 0;
    QObject::connect(form->Memo1, &QPlainTextEdit::textChanged, [&] {
        const QString az = form->LabelAdviceAz->text(), alt = form->LabelAdviceAlt->text();
        const QString said = az + alt + form->LabelAdviceTotal->text();
        if (az.isEmpty() || said == followed ||
            form->LabelAdviceTotal->text().startsWith("Aligned"))
            return;
        followed = said;
        const double east = wordsArcmin(az.toStdString()), up = wordsArcmin(alt.toStdString());
        std::lock_guard lock(modelMutex);
        model.adjustAzimuth(0.8 * east);
        model.adjustAltitude(0.8 * up);
        ++adjustments;
    });
    form->ButtonAlign->click();
    EXPECT_TRUE(form->aligning());
    ASSERT_TRUE(
        pumpUntil([&] { return form->LabelAdviceTotal->text().startsWith("Aligned"); }, 900))
        << form->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front();
    EXPECT_LT(axisOffPoleArcmin(), 1.0) << form->Memo1->toPlainText().toStdString();
    EXPECT_GE(adjustments, 2);
    // The mount turned once, by the default angle.
    EXPECT_NEAR(std::fabs(raDifference(mountClient.reported(), start)), 60, 0.5);
    const std::vector<double>& trend = form->Trend->errors();
    ASSERT_GE(trend.size(), 3u);
    EXPECT_TRUE(form->Trend->isVisible());
    EXPECT_LT(trend.back(), 1.0);
    EXPECT_LT(trend.back(), trend.front() / 10);
    if (const char* shots = std::getenv("AIMKIT_SCREENSHOT")) {
        form->resize(1100, 700);
        QApplication::processEvents();
        form->grab().save(QString::fromStdString(std::string(shots) + "/axisaim-align-for-me.png"));
    }
    // Esc stops the loop, the exposure under way aborted.
    QTest::keyClick(form.get(), Qt::Key_Escape);
    ASSERT_TRUE(pumpUntil([&] { return !form->aligning(); }, 60));
    EXPECT_EQ(form->ButtonAlign->text().toStdString(), "Align for me");
}

// "Use the camera": each picture of the camera is read as a watched
// folder's picture (the simulator's pictures hold no stars: each one is
// said not solved, by its name), until the button is pressed again.
TEST_F(CameraInTheLoop, UseTheCameraReadsEachPictureAsItComes) {
    SimulatorServer cameras({"indi_simulator_ccd"});
    std::string error;
    ASSERT_TRUE(
        rememberCameraAddress(workspace->store,
                              parseCameraAddress("localhost:" + std::to_string(cameras.port()) +
                                                 "/" + indisky::kCameraDevice),
                              error));
    form->EditExposure->setText("0.5 s");
    form->ButtonCamera->click();
    EXPECT_TRUE(form->usingCamera());
    ASSERT_TRUE(pumpUntil([&] { return form->LabelFailure->text().startsWith("capture-"); }, 300))
        << form->Memo1->toPlainText().toStdString();
    EXPECT_TRUE(form->LabelFailure->text().contains(".fits: "))
        << form->LabelFailure->text().toStdString();
    EXPECT_TRUE(form->LabelCamera->text().startsWith("Camera: capture-"))
        << form->LabelCamera->text().toStdString();
    form->ButtonCamera->click();
    EXPECT_FALSE(form->usingCamera());
    EXPECT_EQ(form->ButtonCamera->text().toStdString(), "Use the camera");
    EXPECT_TRUE(dialogs.messages.empty()) << dialogs.messages.front() << "\n"
                                          << form->Memo1->toPlainText().toStdString();
}

} // namespace

// A mount that keeps another site than the one typed (its latitude's sign
// lost in the window): before it turns, the doubt is asked with the likely
// typo; declined, the mount does not turn and aligning stops.
TEST_F(CameraInTheLoop, AlignForMeAsksBeforeTurningAMountOfAnotherSite) {
    std::string error;
    ASSERT_TRUE(rememberCameraAddress(workspace->store, parseCameraAddress(sky.address()), error));
    ASSERT_TRUE(rememberMountAddress(workspace->store, parseMountAddress(server.address()), error));
    mountClient.setSite(-45, 10);
    const double meridian =
        LOCALSIDEREALTIME(platform::nowLocal(), 10 * std::numbers::pi / 180) * 360;
    mountClient.slewTo({std::fmod(meridian - 30 + 360, 360), 40});
    {
        std::lock_guard lock(modelMutex);
        lastReported = mountClient.reported();
        lastUtc = platform::nowUtc();
    }
    const Position start = mountClient.reported();
    dialogs.confirmations.push_back(false);
    form->ButtonAlign->click();
    ASSERT_TRUE(pumpUntil([&] { return !form->aligning(); }, 300))
        << form->Memo1->toPlainText().toStdString();
    ASSERT_FALSE(dialogs.prompts.empty());
    EXPECT_NE(dialogs.prompts.back().find("Is your latitude south (negative)?"), std::string::npos)
        << dialogs.prompts.back();
    EXPECT_LT(std::fabs(raDifference(mountClient.reported(), start)), 1);
    EXPECT_NE(form->Memo1->toPlainText().indexOf("the site was not confirmed"), -1);
}
