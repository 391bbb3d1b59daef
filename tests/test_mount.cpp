// aimkit's mount commands against INDI's telescope simulator: a camera on the
// simulated mount (tests/indi_sky.h) renders where the mount truly points,
// with a known pointing error; sync and center must bring the mount's idea
// of its position onto the sky, and every fault must stop it and say why.
#include "indi_sky.h"
#include "json_keys.h"
#include "platform/clock.h"
#include "polar/astro_calcul.h"
#include "program_runner.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

namespace {

using namespace testsupport;
using indisky::Camera;
using indisky::Position;
using indisky::separationDeg;
using indisky::SimulatorServer;

constexpr double ARCSEC = 1.0 / 3600;
// The mount's pointing error: it truly points 1.5 degrees further in R.A.
// and 0.7 degrees further north than it reports.
constexpr double kRaError = 1.5, kDecError = 0.7;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class MountTest : public ::testing::Test {
  protected:
    TempDir dir{"mountrun"}; // without the program's name: the settings folder is cut there
    fs::path camera = dir / "camera";
    int runs = 0;

    void SetUp() override {
        fs::create_directories(dir / "config" / "Aimkit");
        fs::create_directories(camera);
        std::ofstream(dir / "config" / "Aimkit" / "Aimkit.cfg", std::ios::binary)
            << TEST_TREE << "\r\n\r\n";
    }
    std::vector<std::string> environment() const {
        return {"XDG_CONFIG_HOME=" + (dir / "config").string(), "HOME=" + dir.str(), "TZ=UTC",
                "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    }
    StartedProgram start(const std::vector<std::string>& args) {
        return startProgram(std::string(TEST_BIN_DIR) + "/aimkit", args, environment(),
                            dir / ("run" + std::to_string(runs++)));
    }
    ProgramRun run(const std::vector<std::string>& args, double limit = 120) {
        return finishProgram(start(args), limit);
    }
    // A mount at a site, tracking at a starting position of date.
    static void place(Camera& cam, Position where) {
        cam.setSite(45, 10);
        cam.slewTo(where);
    }
};

// The reading of the picture moves the mount's idea of where it points onto
// the sky's: within 10" of the picture's true centre (of date), from an error
// of more than a degree; the mount itself does not move.
TEST_F(MountTest, SyncPutsTheMountOnThePicturesTrueCentre) {
    SimulatorServer server;
    Camera cam(server.port(), kRaError, kDecError);
    place(cam, {84, 20});
    const Position truth = cam.truth();
    const Position start = cam.reported();
    ASSERT_LT(separationDeg(start, {84, 20}), 0.1) << start.ra << " " << start.dec;
    ASSERT_GT(separationDeg(start, truth), 1.0);
    const std::string picture = cam.shoot(camera.string());

    // --force: the simulator's sky here lies past the sync limit from where
    // the mount first says it points.
    ProgramRun r = run({"sync", picture, "--mount", server.address(), "--json", "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    const ProgramRun sync = r;
    EXPECT_TRUE(contains(r.out, "\"mount_ra\"")) << r.out;
    cam.waitForStop(5);
    RecordProperty("sync_residual_arcsec",
                   std::to_string(separationDeg(cam.reported(), truth) * 3600));
    EXPECT_LT(separationDeg(cam.reported(), truth), 10 * ARCSEC)
        << "reported " << cam.reported().ra << " " << cam.reported().dec << ", truth " << truth.ra
        << " " << truth.dec;
    // The camera still sees the same sky: a sync moves no axis.
    EXPECT_LT(separationDeg(cam.truth(), truth), 1 * ARCSEC);
    EXPECT_FALSE(cam.slewing());

    // The address given is remembered: the next command finds the mount alone.
    r = run({"mount", "status", "--json"}, 30);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, "\"device\": \"Telescope Simulator\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"state\": \"tracking\"")) << r.out;
    EXPECT_TRUE(contains(r.out, "\"latitude\": 45")) << r.out;
    // Every key each printed is declared, and each declared one printed.
    KeyPaths status;
    status.add(r.out);
    expectKeysDeclared("mount", run({"help", "--json", "mount"}, 10).out, status, true);
    KeyPaths synced;
    synced.add(sync.out);
    expectKeysDeclared("sync", run({"help", "--json", "sync"}, 10).out, synced, true);
}

// A camera that writes JPEG pictures, or FITS pictures as astronomy cameras do.
class CenterTest : public MountTest, public ::testing::WithParamInterface<std::string> {};

// From a mount off by 1.5 degrees in R.A. and 0.7 in Dec., center reaches the
// target within 1' (by the sky the camera sees, not by what the mount says)
// in at most three pictures, one line per picture.
TEST_P(CenterTest, CenterReachesTheTargetWithinAnArcMinuteInThreeTries) {
    SimulatorServer server;
    Camera cam(server.port(), kRaError, kDecError);
    place(cam, {70, 10});
    cam.writeAs(GetParam());
    cam.shootAfterEachSlew(camera.string());
    const double targetRa = 83.82, targetDec = -5.39; // J2000
    ProgramRun r = run({"center", "83.82", "-5.39", "--watch", camera.string(), "--mount",
                        server.address(), "--json"},
                       400);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    const int tries = count(r.out, "\"try\"");
    EXPECT_GE(tries, 2) << r.out; // the first picture is off by the mount's error
    EXPECT_LE(tries, 3) << r.out;
    EXPECT_EQ(count(r.out, "\"centred\": true"), 1) << r.out;
    EXPECT_EQ(count(r.out, GetParam() + "\""), tries) << r.out; // each try the camera's picture
    EXPECT_TRUE(contains(r.err, "syncing the mount")) << r.err;
    KeyPaths printed; // a try that does not solve adds "message"
    printed.add(r.out);
    expectKeysDeclared("center", run({"help", "--json", "center"}, 10).out, printed, false);
    // The target of date, as the camera's sky has it.
    double ra, dec;
    {
        const double when = platform::nowLocal();
        J2000TOJNOW(targetRa * M_PI / 180, targetDec * M_PI / 180, when, ra, dec);
    }
    const Position target{normalizedRa(ra) * 180 / M_PI, dec * 180 / M_PI};
    RecordProperty("center_tries", tries);
    RecordProperty("center_offset_arcsec",
                   std::to_string(separationDeg(cam.truth(), target) * 3600));
    RecordProperty("center_seconds", std::to_string(r.seconds));
    EXPECT_LT(separationDeg(cam.truth(), target), 1.0 / 60)
        << "truth " << cam.truth().ra << " " << cam.truth().dec;
}

INSTANTIATE_TEST_SUITE_P(Formats, CenterTest, ::testing::Values(".jpg", ".fits"),
                         [](const auto& info) { return info.param.substr(1); });

// The server killed while the mount slews: a clear error, exit 3, soon.
TEST_F(MountTest, AServerKilledMidSlewEndsWithAClearError) {
    auto server = std::make_unique<SimulatorServer>();
    const int port = server->port();
    Camera cam(port, kRaError, kDecError);
    place(cam, {30, 10});
    StartedProgram p =
        start({"center", "200", "-20", "--watch", camera.string(), "--mount", server->address()});
    ASSERT_TRUE(cam.waitForSlewStart(20));
    server->kill();
    ProgramRun r = finishProgram(p, 20);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "localhost:" + std::to_string(port) + " went away")) << r.err;
    EXPECT_TRUE(contains(r.err, "the mount may still be moving")) << r.err;
    EXPECT_LT(r.seconds, 15);
}

// A slew that does not end in its time: aborted, and the mount is stopped
// short of the target.
TEST_F(MountTest, ASlewPastItsLimitIsAborted) {
    SimulatorServer server;
    Camera cam(server.port(), 0, 0);
    place(cam, {30, 10});
    ProgramRun r = run({"center", "200", "-20", "--watch", camera.string(), "--slew-limit", "1",
                        "--mount", server.address()},
                       30);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "did not end within 1 s; abort sent")) << r.err;
    ASSERT_TRUE(cam.waitForStop(5));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Position stoppedAt = cam.reported();
    EXPECT_FALSE(cam.slewing());
    EXPECT_GT(separationDeg(stoppedAt, {200, -20}), 10.0);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(separationDeg(cam.reported(), stoppedAt), 1.0 / 60); // still there
}

// A parked mount refuses the sync: said so, exit 3, its position kept.
TEST_F(MountTest, ARefusedSyncIsSaidAndChangesNothing) {
    SimulatorServer server;
    Camera cam(server.port(), kRaError, kDecError);
    place(cam, {84, 20});
    const std::string picture = cam.shoot(camera.string());
    cam.park();
    const Position before = cam.reported();
    ProgramRun r = run({"sync", picture, "--mount", server.address(), "--force"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "refused the sync")) << r.err;
    EXPECT_LT(separationDeg(cam.reported(), before), 1.0 / 60);
}

// A picture 14 degrees from where the mount says it points (a wrong picture,
// or a mount far off): the sync is refused with the reason and how to force
// it, the mount's position kept; with --force it is made.
TEST_F(MountTest, ASyncPastTheLimitNeedsForce) {
    SimulatorServer server;
    Camera cam(server.port(), 15, 0);
    place(cam, {84, 20});
    const Position truth = cam.truth();
    const Position before = cam.reported();
    ASSERT_GT(separationDeg(before, truth), 10.0);
    const std::string picture = cam.shoot(camera.string());
    ProgramRun r = run({"sync", picture, "--mount", server.address()});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "more than 10\xC2\xB0")) << r.err;
    EXPECT_TRUE(contains(r.err, "--force")) << r.err;
    EXPECT_LT(separationDeg(cam.reported(), before), 1.0 / 60);

    r = run({"sync", picture, "--mount", server.address(), "--force"});
    ASSERT_EQ(r.status, 0) << r.err;
    cam.waitForStop(5);
    EXPECT_LT(separationDeg(cam.reported(), truth), 10 * ARCSEC);
}

// No server there, a device that is not there, an address that is not one:
// each said in words naming what was asked for.
TEST_F(MountTest, AMissingServerOrDeviceIsNamed) {
    const int port = indisky::freePort();
    ProgramRun r =
        run({"mount", "status", "--mount", "localhost:" + std::to_string(port) + "/X"}, 30);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "no INDI server answers at localhost:" + std::to_string(port)))
        << r.err;

    SimulatorServer server;
    r = run({"mount", "status", "--mount", "localhost:" + std::to_string(server.port()) + "/Nope"},
            30);
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(contains(r.err, "has no device \"Nope\" (it has \"Telescope Simulator\")"))
        << r.err;

    r = run({"mount", "status", "--mount", "localhost:port/X"}, 30);
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(contains(r.err, "the port \"port\" is not a number")) << r.err;
    // Nothing that failed is remembered.
    EXPECT_FALSE(fs::exists(dir / "config" / "Aimkit" / "Preferences.ini"));
}

} // namespace
