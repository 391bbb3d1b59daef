// aimkit's mount commands against INDI's telescope simulator: a camera on the
// simulated mount (tests/indi_sky.h) renders where the mount truly points,
// with a known pointing error; sync and center must bring the mount's idea
// of its position onto the sky, and every fault must stop it and say why.
#include "indi_sky.h"
#include "json_keys.h"
#include "platform/clock.h"
#include "polar/astro_calcul.h"
#include "program_runner.h"
#include "simulate/sky_simulator.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <thread>

namespace {

using namespace testsupport;
using indisky::Camera;
using indisky::HostileMount;
using indisky::HostileServer;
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
    // ON_COORD_SET is back where it was: another client's goto slews.
    EXPECT_EQ(cam.coordSetOn(), "TRACK");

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

// The number after `"key": ` in JSON text (NaN when it is not there).
double jsonNumber(const std::string& json, const std::string& key) {
    const auto at = json.find("\"" + key + "\": ");
    return at == std::string::npos ? NAN : std::strtod(json.c_str() + at + key.size() + 4, nullptr);
}

// A driver defines its position as 0h, 0 degrees when it connects: the
// first status after aimkit connected it is the mount's own position, for
// the simulator as for a driver whose first report comes late.
TEST_F(MountTest, TheFirstStatusAfterConnectingTheDriverIsTheMountsPosition) {
    const auto printed = [](const std::string& json) {
        return Position{jsonNumber(json, "ra") * 180 / M_PI, jsonNumber(json, "dec") * 180 / M_PI};
    };
    {
        SimulatorServer server; // its driver not connected yet
        ProgramRun r = run({"mount", "status", "--json", "--mount", server.address()}, 30);
        ASSERT_EQ(r.status, 0) << r.err;
        Camera cam(server.port(), 0, 0);
        EXPECT_LT(separationDeg(printed(r.out), cam.reported()), 1.0)
            << r.out << " the mount reports " << cam.reported().ra << " " << cam.reported().dec;
    }
    HostileMount m;
    m.connectsLate = true;
    m.ra = "5";
    m.dec = "20";
    HostileServer server(m);
    ProgramRun r = run({"mount", "status", "--json", "--mount", server.address()}, 30);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_LT(separationDeg(printed(r.out), {75, 20}), 1.0 / 3600) << r.out;
}

// NaN, infinities and values past the ends are no position: refused in
// words naming the device, never printed as one.
TEST_F(MountTest, APositionThatIsNotOneIsRefused) {
    const struct {
        std::string ra, dec;
    } cases[] = {{"nan", "20"}, {"5", "nan"},   {"inf", "20"}, {"5", "-inf"},
                 {"5", "250"},  {"5", "-90.5"}, {"30", "20"},  {"-1", "20"}};
    for (const auto& c : cases) {
        HostileMount m;
        m.ra = c.ra;
        m.dec = c.dec;
        HostileServer server(m);
        ProgramRun r = run({"mount", "status", "--mount", server.address()}, 30);
        EXPECT_EQ(r.status, 3) << c.ra << " " << c.dec << ": " << r.out << r.err;
        EXPECT_TRUE(contains(r.err, "\"Hostile Mount\" reports R.A.")) << r.err;
        EXPECT_TRUE(contains(r.err, "not a position")) << r.err;
        EXPECT_FALSE(contains(r.out, "Dec.")) << r.out;
    }
    // Such a position during a slew: the slew is stopped, not followed blind.
    HostileMount m;
    m.slewRa = "nan";
    m.slewDec = "nan";
    HostileServer server(m);
    ProgramRun r =
        run({"center", "100", "20", "--watch", camera.string(), "--mount", server.address()}, 60);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "not a position")) << r.err;
    EXPECT_TRUE(contains(r.err, "abort sent, the mount is stopped")) << r.err;
}

// An abort the mount ignores is not called a stop: what it reports is said.
TEST_F(MountTest, AnAbortIsCheckedAgainstWhatTheMountReports) {
    HostileMount m;
    m.coordState = "Busy";
    m.ignoresAbort = true;
    HostileServer server(m);
    ProgramRun r = run({"mount", "stop", "--mount", server.address()}, 30);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "does not report it stopped: stop it at the mount")) << r.err;
    EXPECT_FALSE(contains(r.err, "the mount is stopped")) << r.err;

    r = run({"center", "200", "-20", "--watch", camera.string(), "--slew-limit", "1", "--mount",
             server.address()},
            60);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "did not end within 1 s; abort sent, but the mount still reports "
                                "a slew: stop it at the mount"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "the mount is stopped")) << r.err;
}

// `mount stop` during a slew: the mount reports it stopped, and the status
// printed after is that, not the slew before the abort.
TEST_F(MountTest, MountStopReportsTheStoppedMount) {
    SimulatorServer server;
    Camera cam(server.port(), 0, 0);
    place(cam, {30, 10});
    cam.slewTo({200, -20}, false);
    ProgramRun r = run({"mount", "stop", "--json", "--mount", server.address()}, 30);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.err, "abort sent, the mount is stopped")) << r.err;
    EXPECT_FALSE(contains(r.out, "\"state\": \"slewing\"")) << r.out;
    ASSERT_TRUE(cam.waitForStop(5));
    EXPECT_GT(separationDeg(cam.reported(), {200, -20}), 10.0);
}

// A slew goes only through ON_COORD_SET on TRACK or SLEW, as the mount
// reports it: a device without them, or one that keeps it on SYNC, is sent
// no position (which it would take as a sync).
TEST_F(MountTest, APositionIsSentOnlyWhenOnCoordSetSaysSlew) {
    const struct {
        std::vector<std::string> coordSet;
        bool takesCoordSet;
        std::string said;
    } cases[] = {
        {{"SYNC"}, true, "does not take a slew: its ON_COORD_SET has no TRACK or SLEW"},
        {{}, true, "has no ON_COORD_SET: it cannot be told to slew"},
        {{"SYNC", "TRACK"}, false, "did not put its ON_COORD_SET on TRACK"},
    };
    for (const auto& c : cases) {
        HostileMount m;
        m.coordSet = c.coordSet;
        m.takesCoordSet = c.takesCoordSet;
        HostileServer server(m);
        ProgramRun r = run(
            {"center", "100", "20", "--watch", camera.string(), "--mount", server.address()}, 60);
        EXPECT_EQ(r.status, 3) << c.said << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        EXPECT_TRUE(contains(r.err, "nothing was sent") || contains(r.err, "no position was sent"))
            << r.err;
        EXPECT_EQ(server.positionsReceived(), 0) << c.said;
    }
}

// The terminal closed (SIGHUP) while the mount slews: stopped as on Ctrl-C.
TEST_F(MountTest, AClosedTerminalStopsTheSlew) {
    SimulatorServer server;
    Camera cam(server.port(), 0, 0);
    place(cam, {30, 10});
    StartedProgram p =
        start({"center", "200", "-20", "--watch", camera.string(), "--mount", server.address()});
    ASSERT_TRUE(cam.waitForSlewStart(60));
    ::kill(p.pid, SIGHUP);
    ProgramRun r = finishProgram(p, 30);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(contains(r.err, "abort sent, the mount is stopped")) << r.err;
    ASSERT_TRUE(cam.waitForStop(5));
    EXPECT_GT(separationDeg(cam.reported(), {200, -20}), 10.0);
}

// A server that says nothing, closes mid-message or names thousands of
// other devices: each said in words, on one short line.
TEST_F(MountTest, AServersFaultsAreSaidInWords) {
    HostileMount silent, closing, crowded;
    silent.silent = true;
    closing.closesEarly = true;
    crowded.otherDevices = 5000;
    const struct {
        HostileMount mount;
        std::string said;
    } cases[] = {
        {silent, "named no device within 10 s (is the mount's driver running there?)"},
        {closing, "closed the connection before naming the device \"Hostile Mount\""},
        {crowded, "has no device \"Hostile Mount\" (it has \"Mount 1\", \"Mount 10\""},
    };
    for (const auto& c : cases) {
        HostileServer server(c.mount);
        ProgramRun r = run({"mount", "status", "--mount", server.address()}, 60);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(
            contains(r.err, "the INDI server at localhost:" + std::to_string(server.port()) + " "))
            << r.err;
        EXPECT_TRUE(contains(r.err, c.said)) << r.err;
        EXPECT_LT(r.err.size(), 2000u) << r.err.substr(0, 300);
    }
}

// A sync the mount answers with a position of its own: what it reports is
// said, not that it kept its position.
TEST_F(MountTest, ASyncAnsweredWithAnotherPositionSaysWhichOne) {
    const std::string picture = (camera / "shot.jpg").string();
    ProgramRun r = run({"simulate", "--ra", "75", "--dec", "20", "--scale", "36", "--size",
                        "3000x2000", "--out", picture},
                       60);
    ASSERT_EQ(r.status, 0) << r.err;
    HostileMount m;
    m.ra = "5";
    m.dec = "20";
    m.syncRa = "7.5";
    m.syncDec = "-10";
    HostileServer server(m);
    r = run({"sync", picture, "--mount", server.address()}, 120);
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(contains(r.err, "refused the sync; it now reports R.A. 7.5000 h, Dec. "
                                "-10.0000\u00b0, not the position sent (R.A. 5.0"))
        << r.err;
    EXPECT_FALSE(contains(r.err, "keeps its own position")) << r.err;
}

// Ctrl-C while the server keeps silent: the command ends at once, exit 130.
TEST_F(MountTest, CtrlCWhileConnectingEndsTheCommand) {
    HostileMount m;
    m.silent = true;
    HostileServer server(m);
    StartedProgram p = start({"mount", "status", "--mount", server.address()});
    ASSERT_TRUE(server.waitForClient(30));
    ::kill(p.pid, SIGINT);
    ProgramRun r = finishProgram(p, 30);
    EXPECT_EQ(r.status, 130) << r.err;
    EXPECT_TRUE(contains(r.err, "interrupted")) << r.err;
}

// aimkit capture against INDI's camera simulator: the server's cameras are
// listed (the mount is not one), pictures come as FITS, are saved whole under
// names of their own and read; a wrong device is named.
TEST_F(MountTest, CaptureTakesTheCamerasPicturesAndReadsThem) {
    SimulatorServer server({"indi_simulator_telescope", "indi_simulator_ccd"});
    const std::string at = "localhost:" + std::to_string(server.port());
    ProgramRun r = run({"capture", "--list", at, "--json"}, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"cameras\": [\"" + indisky::kCameraDevice + "\"]}\n");

    r = run({"capture", "--camera", at, "--exposure", "0.5", "--bin", "2", "--count", "2", "--out",
             camera.string(), "--json"},
            120);
    ASSERT_EQ(r.status, 0) << r.err;
    KeyPaths printed;
    printed.add(r.out);
    expectKeysDeclared("capture", run({"help", "--json", "capture"}, 10).out, printed, false);
    EXPECT_EQ(count(r.out, "\"camera\": \"" + indisky::kCameraDevice + "\""), 2) << r.out;
    // The simulator's 1280 x 1024 sensor, binned 2 x 2.
    EXPECT_EQ(count(r.out, "\"width\": 640, \"height\": 512"), 2) << r.out;
    std::vector<fs::path> saved;
    for (const auto& e : fs::directory_iterator(camera))
        saved.push_back(e.path());
    ASSERT_EQ(saved.size(), 2u); // no temporary file left beside them
    for (const auto& f : saved) {
        EXPECT_EQ(f.extension(), ".fits") << f;
        EXPECT_TRUE(contains(r.out, f.filename().string())) << r.out;
        std::ifstream in(f, std::ios::binary);
        std::string head(30, '\0');
        in.read(head.data(), 30);
        EXPECT_EQ(head.substr(0, 6), "SIMPLE") << f;
        EXPECT_EQ(fs::file_size(f) % 2880, 0u) << f; // whole FITS blocks
    }

    const struct {
        std::string camera, said;
    } wrong[] = {
        {at + "/Telescope Simulator", "the device \"Telescope Simulator\" at " + at +
                                          " is not a camera (its cameras: \"CCD Simulator\")"},
        {at + "/Nikon", "has no device \"Nikon\""},
    };
    for (const auto& w : wrong) {
        r = run({"capture", "--camera", w.camera, "--out", camera.string()}, 60);
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(contains(r.err, w.said)) << r.err;
    }
}

// With --solve each picture the camera sends is solved: the sky camera's
// picture of a known place is found there.
TEST_F(MountTest, CaptureSolvesThePicturesWhenAsked) {
    const std::string rendered = (dir / "sky.fits").string();
    SkyPictureSpec shot;
    shot.ra = 75;
    shot.dec = 20;
    shot.roll = 10;
    shot.width = 3000;
    shot.height = 2000;
    renderSkyPicture(shot, rendered);
    indisky::SkyCameraServer sky([&] { return rendered; });
    ProgramRun r = run(
        {"capture", "--camera", sky.address(), "--solve", "--out", camera.string(), "--json"}, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sky.exposures(), 1);
    EXPECT_TRUE(contains(r.out, "\"solved\": true")) << r.out;
    const auto number = [&](const std::string& key) {
        const auto at = r.out.find("\"" + key + "\": ");
        return at == std::string::npos ? NAN : std::stod(r.out.substr(at + key.size() + 4));
    };
    EXPECT_NEAR(number("ra") * 180 / M_PI, 75, 0.01) << r.out;
    EXPECT_NEAR(number("dec") * 180 / M_PI, 20, 0.01) << r.out;
    r = run({"capture", "--camera", sky.address(), "--out", camera.string()}, 300);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(contains(r.out, ".fits: 3000 x 2000 pixels")) << r.out;
}

// Ctrl-C (or SIGTERM) during a capture loop's exposure: the exposure is
// aborted (the camera reports none under way), the command ends with exit
// 130, and nothing is left in the folder of the picture that never came.
TEST_F(MountTest, CtrlCAbortsTheCaptureLoopsExposure) {
    SimulatorServer server({"indi_simulator_ccd"});
    const std::string at = "localhost:" + std::to_string(server.port());
    indisky::CameraWatch watch(server.port());
    for (int signal : {SIGINT, SIGTERM}) {
        StartedProgram p = start({"capture", "--camera", at + "/" + indisky::kCameraDevice,
                                  "--exposure", "600", "--loop", "--out", camera.string()});
        ASSERT_TRUE(watch.waitForExposing(true, 60));
        ::kill(p.pid, signal);
        ProgramRun r = finishProgram(p, 30);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_TRUE(contains(r.err, "exposure stopped; the exposure was aborted")) << r.err;
        EXPECT_TRUE(watch.waitForExposing(false, 5));
        EXPECT_TRUE(fs::is_empty(camera));
    }
}

} // namespace
