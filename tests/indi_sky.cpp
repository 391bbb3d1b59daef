/*
 * Plays the equipment that the INDI tests talk to. SimulatorServer runs a real indiserver; Camera
 * follows its mount as a client, keeps the difference between where the mount says it points and
 * where it truly points, and draws the sky at the true place. HostileServer and SkyCameraServer
 * instead speak the INDI protocol themselves over a local socket, each from one thread running
 * serve(), which cuts the stream into messages and hands them to answer(). State shared between
 * the test's thread and a library or server thread is kept under a mutex, with a condition
 * variable to wait on.
 */
#include "indi_sky.h"

#include "platform/clock.h"
#include "polar/astro_calcul.h"
#include "simulate/sky_simulator.h"

#include <libindi/baseclient.h>
#include <libindi/basedevice.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <numbers>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace indisky {

namespace {
using Clock = std::chrono::steady_clock;
constexpr double PI = std::numbers::pi;
constexpr double RAD = PI / 180;

// Each try needs a fresh socket. The connection is closed at once, as only the fact that something
// listens on the port matters.
bool canConnect(int port) {
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    return ok;
}

// Brings an angle into -180 to 180, both ends included. fmod keeps the sign, so each side has its
// own correction: 359 becomes -1, and -350 becomes 10.
double wrap180(double d) {
    d = std::fmod(d, 360);
    if (d > 180) d -= 360;
    if (d < -180) d += 360;
    return d;
}
} // namespace

int freePort() {
    // The port is left at 0, which makes the system pick a free one; getsockname then tells which.
    // The socket is closed again so that a server started afterwards can bind that number.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t n = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
    const int port = ntohs(a.sin_port);
    ::close(s);
    return port;
}

// Returns once the server listens and its drivers have described themselves, or throws. The port
// is chosen first, as both the arguments and the name of the local socket are built from it.
SimulatorServer::SimulatorServer(std::vector<std::string> drivers)
    : port_(freePort()), drivers_(drivers) {
    const std::string p = std::to_string(port_);
    // Its own local socket too: the default one is shared by every server of this computer.
    std::vector<std::string> args = {"indiserver", "-p", p, "-u", "/tmp/aimkit-test-indi-" + p,
                                     "-r",         "0"};
    args.insert(args.end(), drivers.begin(), drivers.end());
    // argv holds pointers into the strings of args, so args must not grow or change from here
    // until the spawn. The same goes for envp and env below.
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    // The system finds the end of both lists by their null pointer.
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP); // its driver in its group
    // Group 0 means a new group numbered as the child's own process id. That is what lets the
    // destructor and kill() reach the server and its drivers through -pid_.
    posix_spawnattr_setpgroup(&attr, 0);
    // The simulator keeps its settings and park position in $HOME/.indi: a
    // home of its own, so every server starts as new and leaves nothing behind.
    home_ = std::make_unique<testsupport::TempDir>("indihome");
    // The inherited HOME is left out before the new one is added: with two entries, which one a
    // program sees would depend on how it searches.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::string(*e).rfind("HOME=", 0) != 0) env.push_back(*e);
    env.push_back("HOME=" + home_->str());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, "indiserver", &fa, &attr, argv.data(), envp.data()) != 0)
        throw std::runtime_error(
            "indiserver cannot start (scripts/install-deps installs indi-bin)");
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    // Starting the process says nothing about its socket, so the port is tried every 50 ms for up
    // to 10 seconds.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (!canConnect(port_)) {
        if (Clock::now() > end) throw std::runtime_error("indiserver did not listen");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Ready once every driver has said what it is: a client that comes at
    // once would otherwise find a busy machine's slower drivers missing.
    struct Drivers : INDI::BaseClient {
        // newProperty() runs on the client library's thread while the constructor waits, so the
        // set is guarded.
        std::mutex mutex;
        std::condition_variable changed;
        // A set, so that a device defining its DRIVER_INFO again still counts once.
        std::set<std::string> described;
        void newProperty(INDI::Property p) override {
            if (!p.isNameMatch("DRIVER_INFO")) return;
            std::lock_guard lock(mutex);
            described.insert(p.getDeviceName());
            changed.notify_all();
        }
    } started;
    started.setServer("localhost", static_cast<unsigned>(port_));
    if (!started.connectServer()) throw std::runtime_error("indiserver did not answer");
    {
        std::unique_lock lock(started.mutex);
        // Device names are counted against drivers: with two drivers started, two different names
        // must have come. The test is made before waiting too, so answers that came early are not
        // missed.
        if (!started.changed.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return started.described.size() >= drivers_.size(); }))
            throw std::runtime_error("indiserver's drivers did not start");
    }
    started.disconnectServer();
}

// Asks the whole group to end, then waits for the server so that no dead process is left in the
// table. After kill() pid_ is -1 and nothing is done; the test matters, as a pid_ of 0 would
// signal the test program's own group.
SimulatorServer::~SimulatorServer() {
    if (pid_ > 0) {
        ::kill(-pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
}

// Stands for a server that vanishes without a farewell: SIGKILL leaves it no chance to close in
// order. It has ended when this returns, and a second call does nothing.
void SimulatorServer::kill() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL); // the server and its driver at once
    ::waitpid(pid_, nullptr, 0);
    // Tells the destructor that the process is already waited for; its number may by then belong
    // to another.
    pid_ = -1;
}

// The mount as its messages tell it. The library's thread writes through take(), while the test's
// thread and the shooter read, so the fields below are used under the mutex, apart from the atomic
// closing. The rule throughout is truth = reported + error.
struct Camera::Client : INDI::BaseClient {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // False until the first position. Without it that first report would be compared with an empty
    // position and taken for a sync.
    bool ready = false;
    Position reported;
    IPState state = IPS_IDLE;
    Position error; // truth - reported
    // Counts each change from Busy to another state, whatever ended the movement, so a park counts
    // as well as a slew.
    long slewsEnded = 0;
    std::atomic<bool> closing{false};
    std::string folder;
    // Number of the latest picture, which also gives its file name.
    int taken = 0;
    // The true position at each shot, in the order of the numbers: the entry at index 0 belongs to
    // shot1.
    std::vector<Position> shots;

    void updateProperty(INDI::Property p) override { take(p); }
    void newProperty(INDI::Property p) override { take(p); }
    // The Camera constructor waits for this too, so that setSite() finds the property it fills in.
    bool siteDefined = false;
    void take(INDI::Property p) {
        if (p.isNameMatch("GEOGRAPHIC_COORD")) {
            std::lock_guard lock(mutex);
            siteDefined = true;
            changed.notify_all();
        }
        if (!p.isNameMatch("EQUATORIAL_EOD_COORD")) return;
        INDI::PropertyNumber n(p);
        // INDI gives right ascension in hours and this class keeps degrees: 6 hours become 90.
        Position now{n.findWidgetByName("RA")->getValue() * 15,
                     n.findWidgetByName("DEC")->getValue()};
        std::lock_guard lock(mutex);
        const IPState s = p.getState();
        // Standing still before and after, yet somewhere else: a sync. The
        // mount did not move, so the truth stays where it was.
        if (ready && state != IPS_BUSY && s != IPS_BUSY &&
            separationDeg(now, reported) > 1.0 / 3600) {
            // The error takes up what the report jumped by. With reported 100 and error 2 the
            // truth is 102; a sync to 102 makes the error 2 + 100 - 102 = 0, and the truth is
            // still 102. Wrapping covers a jump across 0: from 359.5 to 0.5 adds 359, which
            // becomes -1.
            error.ra = wrap180(error.ra + reported.ra - now.ra);
            error.dec += reported.dec - now.dec;
        }
        // Needs the old state, so it stands before state is overwritten, as does the sync test
        // above.
        if (state == IPS_BUSY && s != IPS_BUSY) ++slewsEnded;
        reported = now;
        state = s;
        ready = true;
        changed.notify_all();
    }
    // The whole vector is sent, so the other elements are turned off first: in a one-of-many
    // switch just one may be on.
    void setSwitch(const char* property, const char* element) {
        INDI::PropertySwitch sw = getDevice(kDevice.c_str()).getSwitch(property);
        sw.reset();
        sw.findWidgetByName(element)->setState(ISS_ON);
        sendNewSwitch(sw);
    }
};

Camera::Camera(int port, double raErrorDeg, double decErrorDeg) : client_(new Client) {
    // Set before connecting, because from then on the library's thread may change it in take().
    // The first reported position is therefore already wrong by this much.
    client_->error = {raErrorDeg, decErrorDeg};
    client_->setServer("localhost", static_cast<unsigned>(port));
    client_->watchDevice(kDevice.c_str());
    if (!client_->connectServer()) throw std::runtime_error("the camera cannot reach indiserver");
    const auto end = Clock::now() + std::chrono::seconds(10);
    // Connected once its position comes.
    for (bool asked = false;;) {
        {
            // Wakes at each message or after 200 ms, so that the time limit and the connect
            // request below get their turn even when the server says nothing.
            std::unique_lock lock(client_->mutex);
            if (client_->changed.wait_for(lock, std::chrono::milliseconds(200),
                                          [&] { return client_->ready && client_->siteDefined; }))
                break;
        }
        if (Clock::now() > end) throw std::runtime_error("the simulator did not connect");
        // The device can be asked to connect only once the server has told of it. The flag keeps
        // it to one request while the loop goes on waiting for position and site.
        if (!asked && client_->getDevice(kDevice.c_str()).isValid()) {
            client_->connectDevice(kDevice.c_str());
            asked = true;
        }
    }
}

// The shooter goes first, as it uses client_ until it returns; a picture being drawn is finished
// before join() comes back. Destroying a thread that is still joinable would end the program.
Camera::~Camera() {
    client_->closing = true;
    client_->changed.notify_all();
    if (shooter_.joinable()) shooter_.join();
    client_->disconnectServer();
}

// A second, independent client that watches the exposure state of the camera, so a test can tell
// what the server really does.
struct CameraWatch::Client : INDI::BaseClient {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    // Tells a reported state from the starting value: without it, waiting for "not exposing" would
    // succeed before the camera had said a word.
    bool seen = false;
    IPState state = IPS_IDLE;
    void newProperty(INDI::Property p) override { take(p); }
    void updateProperty(INDI::Property p) override { take(p); }
    void take(INDI::Property p) {
        if (!p.isNameMatch("CCD_EXPOSURE")) return;
        std::lock_guard lock(mutex);
        seen = true;
        state = p.getState();
        changed.notify_all();
    }
};

// Returns without waiting for the property; waitForExposing() makes up for that through seen.
CameraWatch::CameraWatch(int port) : client_(new Client) {
    client_->setServer("localhost", static_cast<unsigned>(port));
    client_->watchDevice(kCameraDevice.c_str());
    if (!client_->connectServer()) throw std::runtime_error("the onlooker cannot reach indiserver");
}

CameraWatch::~CameraWatch() {
    client_->disconnectServer();
}

// Gives true at once if the latest state already fits, and false when the time runs out. Every
// state other than Busy counts as not exposing, Alert included.
bool CameraWatch::waitForExposing(bool busy, double seconds) const {
    std::unique_lock lock(client_->mutex);
    return client_->changed.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
        return client_->seen && (client_->state == IPS_BUSY) == busy;
    });
}

void Camera::setSite(double latitude, double longitude) {
    INDI::PropertyNumber n = client_->getDevice(kDevice.c_str()).getNumber("GEOGRAPHIC_COORD");
    n.findWidgetByName("LAT")->setValue(latitude);
    // INDI counts longitude eastwards from 0 to 360, so 2.5 degrees west, given as -2.5, is sent
    // as 357.5.
    n.findWidgetByName("LONG")->setValue(longitude < 0 ? longitude + 360 : longitude);
    client_->sendNewNumber(n);
    // No answer is awaited here; the pause gives the driver time to take the site in before the
    // caller goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
}

// The target is in the mount's own reported coordinates, so the true pointing ends up off by the
// current error. With wait false it returns while the mount is still moving.
void Camera::slewTo(Position p, bool wait) {
    // Sent before the coordinates, because this switch decides whether the driver slews to them or
    // syncs on them.
    client_->setSwitch("ON_COORD_SET", "TRACK");
    INDI::PropertyNumber n = client_->getDevice(kDevice.c_str()).getNumber("EQUATORIAL_EOD_COORD");
    n.findWidgetByName("RA")->setValue(p.ra / 15);
    n.findWidgetByName("DEC")->setValue(p.dec);
    client_->sendNewNumber(n);
    // The start must be seen first: until Busy is reported the state is still that of the mount at
    // rest, and waitForStop() would return at once.
    if (!waitForSlewStart(5)) throw std::runtime_error("the simulator's slew did not start");
    if (wait && !waitForStop(120)) throw std::runtime_error("the simulator's slew did not end");
}

void Camera::park() {
    client_->setSwitch("TELESCOPE_PARK", "PARK");
    // Gives the mount time to report Busy before the wait for its stop. Unlike slewTo(), no start
    // is demanded, so a park without any movement passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    if (!waitForStop(120)) throw std::runtime_error("the simulator did not park");
}

Position Camera::reported() const {
    std::lock_guard lock(client_->mutex);
    return client_->reported;
}

// Both parts are read under one lock, since a sync changes report and error together. Adding 360
// before fmod keeps the result from going negative: reported 1 with error -3 gives 358.
Position Camera::truth() const {
    std::lock_guard lock(client_->mutex);
    Position t{std::fmod(client_->reported.ra + client_->error.ra + 360, 360),
               client_->reported.dec + client_->error.dec};
    return t;
}

// Gives an empty string both when the mount has no such property and when none of its switches is
// on.
std::string Camera::coordSetOn() const {
    INDI::PropertySwitch sw = client_->getDevice(kDevice.c_str()).getSwitch("ON_COORD_SET");
    auto* on = sw.isValid() ? sw.findOnSwitch() : nullptr;
    return on ? on->getName() : "";
}

bool Camera::slewing() const {
    std::lock_guard lock(client_->mutex);
    return client_->state == IPS_BUSY;
}

// True at once if the mount is already moving, false after the given time.
bool Camera::waitForSlewStart(double seconds) const {
    std::unique_lock lock(client_->mutex);
    return client_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return client_->state == IPS_BUSY; });
}

// Any state but Busy counts as stopped, Alert too. It also holds before a slew has begun, so
// callers make sure of the start first.
bool Camera::waitForStop(double seconds) const {
    std::unique_lock lock(client_->mutex);
    return client_->changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                     [&] { return client_->state != IPS_BUSY; });
}

// Draws the sky at the true position, not the reported one, and returns the picture's path. It
// runs on the caller's thread or on the shooter's, and must be called without the mutex held,
// because truth() and the numbering below take it.
std::string Camera::shoot(const std::string& folder) {
    const Position t = truth();
    // The camera's top is 10 degrees east of the north of date; in the
    // catalogue's frame the north is elsewhere: the top is carried there
    // through a point a little way up the picture.
    const double when = platform::nowLocal();
    const double rollOfDate = 10 * RAD, step = 0.5 * RAD;
    // The point half a degree from the centre in the direction 10 degrees east of north, by the
    // spherical formulas. From declination 0 it lies about 0.49 degrees north and 0.087 degrees
    // east.
    const double upDec = std::asin(std::sin(t.dec * RAD) * std::cos(step) +
                                   std::cos(t.dec * RAD) * std::sin(step) * std::cos(rollOfDate));
    const double upRa =
        t.ra * RAD + std::atan2(std::sin(rollOfDate) * std::sin(step) * std::cos(t.dec * RAD),
                                std::cos(step) - std::sin(t.dec * RAD) * std::sin(upDec));
    double ra2000, dec2000, upRa2000, upDec2000;
    // Centre and upper point are converted for the same moment, so the direction between them
    // turns with the frame. Angles are in radians here.
    jnowToJ2000(t.ra * RAD, t.dec * RAD, when, ra2000, dec2000);
    jnowToJ2000(upRa, upDec, when, upRa2000, upDec2000);
    // The direction from the converted centre to the converted upper point, counted from north
    // towards east: this is the camera's roll in the J2000 frame. atan2 keeps the right quadrant
    // for any roll.
    const double roll2000 =
        std::atan2(std::sin(upRa2000 - ra2000) * std::cos(upDec2000),
                   std::cos(dec2000) * std::sin(upDec2000) -
                       std::sin(dec2000) * std::cos(upDec2000) * std::cos(upRa2000 - ra2000));
    // The picture is described in degrees, hence the divisions by RAD.
    SkyPictureSpec shot;
    shot.ra = normalizedRa(ra2000) / RAD;
    shot.dec = dec2000 / RAD;
    shot.roll = roll2000 / RAD;
    shot.scale = 36;
    shot.width = 3000;
    shot.height = 2000;
    // Without the stamp the time keeps its default. With it, the time is UTC in the form EXIF
    // uses, 19 characters, which fit the buffer with their end mark.
    if (stamp_) {
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char text[32];
        std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &utc);
        shot.time = text;
    }
    int n;
    {
        // Number and position are recorded in one step, so two threads shooting together get
        // different numbers and shotN still matches entry N - 1 of shots(). This comes before the
        // drawing, so the count can be ahead of the files.
        std::lock_guard lock(client_->mutex);
        n = ++client_->taken;
        client_->shots.push_back(t);
    }
    const std::string name = "shot" + std::to_string(n);
    // Written aside in a folder of its own (the renderer takes the format
    // from the name's extension, so the name is already a picture's).
    const std::string asideFolder = folder + "/." + name + ".part";
    const std::string aside = asideFolder + "/" + name + extension_;
    const std::string path = folder + "/" + name + extension_;
    std::filesystem::create_directory(asideFolder);
    renderSkyPicture(shot, aside);
    // The rename makes the whole picture appear at once under its final name. For the third shot,
    // .shot3.part/shot3 plus the extension becomes shot3 plus the extension, so a program watching
    // the folder does not meet a half-written file.
    std::filesystem::rename(aside, path);
    std::filesystem::remove(asideFolder);
    return path;
}

// Starts the thread that takes a picture whenever a movement ends, until the destructor stops it.
// Call it at most once for a Camera: assigning over a running thread ends the program.
void Camera::shootAfterEachSlew(const std::string& folder) {
    long seen;
    {
        std::lock_guard lock(client_->mutex);
        // Read before the thread starts, so that a slew ending while the thread is still coming up
        // is noticed.
        seen = client_->slewsEnded;
    }
    shooter_ = std::thread([this, folder, seen]() mutable {
        for (;;) {
            {
                std::unique_lock lock(client_->mutex);
                client_->changed.wait(
                    lock, [&] { return client_->closing || client_->slewsEnded > seen; });
                if (client_->closing) return;
                // Jumps to the latest count rather than adding one: if three slews end while a
                // picture is being drawn, one picture follows, not three.
                seen = client_->slewsEnded;
            }
            // The lock is released by now. shoot() takes the same mutex, and the library's thread
            // needs it to report the mount meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the mount settles
            shoot(folder);
        }
    });
}

// Returns a copy, so the caller can go through it while the shooter adds more.
std::vector<Position> Camera::shots() const {
    std::lock_guard lock(client_->mutex);
    return client_->shots;
}

int Camera::picturesTaken() const {
    std::lock_guard lock(client_->mutex);
    return client_->taken;
}

namespace {
const std::string kHostile = "Hostile Mount";

// The value of attribute `name` in the first tag of `xml`.
std::string attribute(const std::string& xml, const std::string& name) {
    // Only the first tag is searched, so the name of a vector is not mistaken for that of an
    // element inside it. An attribute that is not there gives an empty string.
    const std::string tag = xml.substr(0, xml.find('>'));
    const auto at = tag.find(" " + name + "=");
    if (at == std::string::npos) return "";
    // at is the space before the name, so the opening quote is the name's length plus 2 further
    // on: in <a name="X"> the space is at 2 and the quote at 8. The same character then ends the
    // value, be it a single or a double quote.
    const std::size_t open = at + name.size() + 2;
    const auto close = tag.find(tag[open], open + 1);
    return tag.substr(open + 1, close - open - 1);
}

// The names of the elements of `xml` whose text is On.
std::vector<std::string> switchesOn(const std::string& xml) {
    std::vector<std::string> on;
    for (auto at = xml.find("<oneSwitch"); at != std::string::npos;
         at = xml.find("<oneSwitch", at + 1)) {
        // Cuts out one element, from its opening tag up to its end tag, so that attribute() reads
        // this element's name.
        const std::string one = xml.substr(at, xml.find("</oneSwitch>", at) - at);
        // A client may put the value on a line of its own, so a line break before or after it is
        // accepted.
        if (one.find(">On") != std::string::npos || one.find(">\nOn") != std::string::npos ||
            one.find("On\n") != std::string::npos)
            on.push_back(attribute(one, "name"));
    }
    return on;
}

// An empty file counts as a failure, like one that cannot be opened.
bool readRegularFileBytes(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !bytes.empty();
}

void sendAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a client that
        // has gone into an error result; otherwise SIGPIPE would end the test program.
        const ssize_t n = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}
} // namespace

// connected_ is set from m_, not from the mount moved away, so m_ has to be initialised first.
HostileServer::HostileServer(HostileMount mount)
    : m_(std::move(mount)), connected_(!m_.connectsLate) {
    // The first choice listed is the one that is on at the start.
    if (!m_.coordSet.empty()) coordSetOn_ = m_.coordSet.front();
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    // Port 0 lets the system choose. The socket listens before the constructor returns, so a
    // client may connect even if the thread has not yet reached its first accept. The pipe is
    // there to wake that thread.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0 || ::pipe(wake_) != 0)
        throw std::runtime_error("the hostile INDI server cannot listen");
    port_ = ntohs(a.sin_port);
    // Started last, since serve() uses the listener and the pipe from its first step.
    thread_ = std::thread([this] { serve(); });
}

// The byte in the pipe ends serve(). The descriptors are closed only after the join, while nobody
// polls them any more.
HostileServer::~HostileServer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

// Any bytes from a client count, even when the mount is set to be silent and answers nothing.
bool HostileServer::waitForClient(double seconds) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&] { return clientSpoke_; });
}

int HostileServer::positionsReceived() const {
    std::lock_guard lock(mutex_);
    return positions_;
}

// Reports the mount's present state, which answer() changes. It is called on the serving thread,
// the same one that makes those changes.
std::string HostileServer::coordinates() const {
    return "<setNumberVector device=\"" + kHostile + "\" name=\"EQUATORIAL_EOD_COORD\" state=\"" +
           m_.coordState + "\">\n<oneNumber name=\"RA\">" + m_.ra +
           "</oneNumber>\n<oneNumber name=\"DEC\">" + m_.dec + "</oneNumber>\n</setNumberVector>\n";
}

// kind is "def" or "set". A definition carries label, permission and rule and holds defSwitch
// elements; an update leaves those out and holds oneSwitch elements.
std::string HostileServer::coordSetVector(const char* kind, const char* state) const {
    const std::string k = kind;
    std::string v = "<" + k + "SwitchVector device=\"" + kHostile +
                    "\" name=\"ON_COORD_SET\" state=\"" + state + "\"" +
                    (k == "def" ? " label=\"On Set\" group=\"Main\" perm=\"rw\" "
                                  "rule=\"OneOfMany\" timeout=\"60\""
                                : "") +
                    ">\n";
    const std::string one = k == "def" ? "defSwitch" : "oneSwitch";
    // On goes to the element equal to coordSetOn_, the others are Off.
    for (const auto& e : m_.coordSet)
        v += "<" + one + " name=\"" + e + "\">" + (e == coordSetOn_ ? "On" : "Off") + "</" + one +
             ">\n";
    return v + "</" + k + "SwitchVector>\n";
}

// The position is passed in rather than read from m_, because a mount that connects late is first
// defined at 0, 0.
std::string HostileServer::definitions(const std::string& ra, const std::string& dec) const {
    const std::string d = "device=\"" + kHostile + "\" ";
    std::string defs =
        "<defNumberVector " + d +
        "name=\"EQUATORIAL_EOD_COORD\" label=\"Eq. Coordinates\" group=\"Main\" state=\"" +
        m_.coordState +
        "\" perm=\"rw\" timeout=\"60\">\n<defNumber name=\"RA\" format=\"%10.6m\" min=\"0\" "
        "max=\"24\" step=\"0\">" +
        ra +
        "</defNumber>\n<defNumber name=\"DEC\" format=\"%10.6m\" min=\"-90\" max=\"90\" "
        "step=\"0\">" +
        dec + "</defNumber>\n</defNumberVector>\n<defSwitchVector " + d +
        "name=\"TELESCOPE_ABORT_MOTION\" label=\"Abort\" group=\"Main\" state=\"Idle\" "
        "perm=\"rw\" rule=\"AtMostOne\" timeout=\"60\">\n<defSwitch "
        "name=\"ABORT\">Off</defSwitch>\n</defSwitchVector>\n";
    // A mount with no choices listed does not define the property at all, so a client must cope
    // without it.
    if (!m_.coordSet.empty()) defs += coordSetVector("def", "Ok");
    return defs;
}

// Runs on the serving thread, one whole message at a time. The order of the getProperties branches
// matters: closing early wins over listing other devices, and both win over the normal
// definitions. Messages that match no branch get no reply.
void HostileServer::answer(int fd, const std::string& message) {
    const std::string name = attribute(message, "name");
    if (message.rfind("<getProperties", 0) == 0 && m_.closesEarly) {
        // Breaks off inside an attribute, then shuts the connection down. The descriptor is not
        // closed here: serve() reads the end of the stream and closes it.
        sendAll(fd, "<defSwitchVector device=\"" + kHostile + "\" name=\"CONNEC");
        ::shutdown(fd, SHUT_RDWR);
    } else if (message.rfind("<getProperties", 0) == 0 && m_.otherDevices > 0) {
        std::string defs;
        // Lists Mount 1, Mount 2 and so on, each disconnected. The hostile mount is not among them
        // in this case.
        for (int i = 1; i <= m_.otherDevices; ++i)
            defs += "<defSwitchVector device=\"Mount " + std::to_string(i) +
                    "\" name=\"CONNECTION\" label=\"Connection\" group=\"Main\" state=\"Ok\" "
                    "perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\">\n<defSwitch "
                    "name=\"CONNECT\">Off</defSwitch>\n<defSwitch "
                    "name=\"DISCONNECT\">On</defSwitch>\n</defSwitchVector>\n";
        sendAll(fd, defs);
    } else if (message.rfind("<getProperties", 0) == 0) {
        sendAll(fd, "<defSwitchVector device=\"" + kHostile +
                        "\" name=\"CONNECTION\" label=\"Connection\" group=\"Main\" "
                        "state=\"Ok\" perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\">\n"
                        "<defSwitch name=\"CONNECT\">" +
                        (connected_ ? "On" : "Off") +
                        "</defSwitch>\n<defSwitch name=\"DISCONNECT\">" +
                        (connected_ ? "Off" : "On") + "</defSwitch>\n</defSwitchVector>\n");
        // Before it is connected the mount shows just its CONNECTION switch, so a client has to
        // connect to get a position.
        if (connected_) sendAll(fd, definitions(m_.ra, m_.dec));
    } else if (message.rfind("<newSwitchVector", 0) == 0 && name == "CONNECTION") {
        const auto on = switchesOn(message);
        // Passes over a repeated request and anything other than CONNECT alone, without a reply.
        if (connected_ || on.size() != 1 || on.front() != "CONNECT") return;
        // As a driver does: its position first defined as 0h, 0 degrees,
        // the real one reported a while later.
        connected_ = true;
        sendAll(fd, "<setSwitchVector device=\"" + kHostile +
                        "\" name=\"CONNECTION\" state=\"Ok\">\n<oneSwitch "
                        "name=\"CONNECT\">On</oneSwitch>\n<oneSwitch "
                        "name=\"DISCONNECT\">Off</oneSwitch>\n</setSwitchVector>\n" +
                        definitions("0", "0"));
        // Leaves the real position to serve(), which sends it when the time has come. Waiting here
        // would hold up every client. One descriptor is kept, that of the client which made the
        // connection.
        lateFd_ = fd;
        lateAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    } else if (message.rfind("<newSwitchVector", 0) == 0 && name == "ON_COORD_SET") {
        const auto on = switchesOn(message);
        // A mount that does not take the switch keeps its old choice and reports it with Alert, so
        // a client that ignores the answer would slew where it meant to sync, or the reverse.
        if (m_.takesCoordSet && on.size() == 1) coordSetOn_ = on.front();
        sendAll(fd, coordSetVector("set", m_.takesCoordSet ? "Ok" : "Alert"));
    } else if (message.rfind("<newSwitchVector", 0) == 0 && name == "TELESCOPE_ABORT_MOTION") {
        // When the abort is ignored the switch still answers Ok, while the coordinates sent along
        // keep their state, Busy after a slew. Only the coordinates tell the client that the mount
        // goes on.
        if (!m_.ignoresAbort) m_.coordState = "Idle";
        sendAll(fd, "<setSwitchVector device=\"" + kHostile +
                        "\" name=\"TELESCOPE_ABORT_MOTION\" state=\"Ok\">\n<oneSwitch "
                        "name=\"ABORT\">Off</oneSwitch>\n</setSwitchVector>\n" +
                        coordinates());
    } else if (message.rfind("<newNumberVector", 0) == 0 && name == "EQUATORIAL_EOD_COORD") {
        {
            std::lock_guard lock(mutex_);
            // Counted before the reply is sent, so a test whose client has seen the reply finds
            // the count already raised.
            ++positions_;
        }
        if (coordSetOn_ == "SYNC") {
            // The position in the message is not read: the mount goes to the one set for the test,
            // or stays where it is when none is set.
            if (!m_.syncRa.empty()) m_.ra = m_.syncRa, m_.dec = m_.syncDec;
            m_.coordState = "Ok";
        } else {
            if (!m_.slewRa.empty()) m_.ra = m_.slewRa, m_.dec = m_.slewDec;
            m_.coordState = "Busy"; // a slew that never ends
        }
        sendAll(fd, coordinates());
    }
}

namespace {

const std::string kSkyCamera = "Sky Camera";

// Three bytes make 24 bits, written as four digits of 6 bits each. A short last group is filled
// with =: the single byte "M", 77, gives 19 and 16, so TQ==.
std::string base64(const std::string& bytes) {
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Rounds up to whole groups of three: 4 bytes need (4 + 2) / 3 * 4 = 8 digits.
    out.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        // Taken as unsigned first, since a byte from 128 up could otherwise be negative and spill
        // ones over the neighbouring digits.
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left > 1) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        if (left > 2) v |= static_cast<unsigned char>(bytes[i + 2]);
        out += digits[(v >> 18) & 63];
        out += digits[(v >> 12) & 63];
        out += left > 1 ? digits[(v >> 6) & 63] : '=';
        out += left > 2 ? digits[v & 63] : '=';
    }
    return out;
}

// The messages of one client's stream, each whole, as they come.
template <class Answer> void readMessages(std::string& pending, const Answer& answer) {
    // The messages a client sends. Anything else is dropped tag by tag, while an unfinished
    // message stays in pending until more bytes come.
    static const char* kinds[] = {"getProperties", "newSwitchVector", "newNumberVector",
                                  "newTextVector", "newBLOBVector",   "enableBLOB"};
    for (;;) {
        const auto open = pending.find('<');
        if (open == std::string::npos) return;
        std::string kind;
        for (const char* k : kinds)
            if (pending.compare(open + 1, std::strlen(k), k) == 0) kind = k;
        const auto gt = pending.find('>', open);
        // Stands before the test of the kind: a name cut off by the read, such as <newSwi, matches
        // none yet and would otherwise be thrown away.
        if (gt == std::string::npos) return;
        if (kind.empty()) {
            pending.erase(0, gt + 1);
            continue;
        }
        std::size_t end;
        if (pending[gt - 1] == '/')
            end = gt + 1;
        else {
            const auto close = pending.find("</" + kind + ">", gt);
            if (close == std::string::npos) return;
            // The 3 are the characters of </ and > around the name, so end lies just past the end
            // tag.
            end = close + kind.size() + 3;
        }
        answer(pending.substr(open, end - open));
        pending.erase(0, end);
    }
}

} // namespace

// shoot gives the path of a picture file and is called on the serving thread, so what it touches
// must allow that.
SkyCameraServer::SkyCameraServer(std::function<std::string()> shoot) : shoot_(std::move(shoot)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 4) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &n) != 0 || ::pipe(wake_) != 0)
        throw std::runtime_error("the sky camera's server cannot listen");
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// Wakes the thread, then waits for it. An exposure under way is finished first, because serve()
// looks at the pipe only between rounds.
SkyCameraServer::~SkyCameraServer() {
    (void)!::write(wake_[1], "x", 1);
    thread_.join();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

int SkyCameraServer::exposures() const {
    std::lock_guard lock(mutex_);
    return exposures_;
}

// Plays a camera that is connected from the start: getProperties brings its whole set of
// properties at once, with CONNECT already on.
void SkyCameraServer::answer(int fd, const std::string& message) {
    const std::string d = "device=\"" + kSkyCamera + "\" ";
    const std::string name = attribute(message, "name");
    const auto exposure = [&](const char* state) {
        return "<setNumberVector " + d + "name=\"CCD_EXPOSURE\" state=\"" + state +
               "\">\n<oneNumber name=\"CCD_EXPOSURE_VALUE\">0</oneNumber>\n</setNumberVector>\n";
    };
    if (message.rfind("<getProperties", 0) == 0) {
        // The interface value 2 is INDI's mark for a camera, by which clients recognise the
        // device's kind.
        sendAll(fd, "<defTextVector " + d +
                        "name=\"DRIVER_INFO\" label=\"Driver Info\" group=\"General Info\" "
                        "state=\"Idle\" perm=\"ro\" timeout=\"60\">\n<defText "
                        "name=\"DRIVER_INTERFACE\">2</defText>\n</defTextVector>\n"
                        "<defSwitchVector " +
                        d +
                        "name=\"CONNECTION\" label=\"Connection\" group=\"Main\" state=\"Ok\" "
                        "perm=\"rw\" rule=\"OneOfMany\" timeout=\"60\">\n<defSwitch "
                        "name=\"CONNECT\">On</defSwitch>\n<defSwitch "
                        "name=\"DISCONNECT\">Off</defSwitch>\n</defSwitchVector>\n"
                        "<defNumberVector " +
                        d +
                        "name=\"CCD_EXPOSURE\" label=\"Expose\" group=\"Main\" state=\"Idle\" "
                        "perm=\"rw\" timeout=\"60\">\n<defNumber name=\"CCD_EXPOSURE_VALUE\" "
                        "format=\"%5.2f\" min=\"0.01\" max=\"3600\" step=\"1\">1</defNumber>\n"
                        "</defNumberVector>\n<defSwitchVector " +
                        d +
                        "name=\"CCD_ABORT_EXPOSURE\" label=\"Abort\" group=\"Main\" state=\"Idle\" "
                        "perm=\"rw\" rule=\"AtMostOne\" timeout=\"60\">\n<defSwitch "
                        "name=\"ABORT\">Off</defSwitch>\n</defSwitchVector>\n"
                        "<defNumberVector " +
                        d +
                        "name=\"CCD_BINNING\" label=\"Binning\" group=\"Main\" state=\"Idle\" "
                        "perm=\"rw\" timeout=\"60\">\n<defNumber name=\"HOR_BIN\" format=\"%2.0f\" "
                        "min=\"1\" max=\"4\" step=\"1\">1</defNumber>\n<defNumber "
                        "name=\"VER_BIN\" format=\"%2.0f\" min=\"1\" max=\"4\" "
                        "step=\"1\">1</defNumber>\n</defNumberVector>\n"
                        "<defBLOBVector " +
                        d +
                        "name=\"CCD1\" label=\"Image\" group=\"Image\" state=\"Idle\" perm=\"ro\" "
                        "timeout=\"60\">\n<defBLOB name=\"CCD1\"/>\n</defBLOBVector>\n");
    } else if (message.rfind("<newNumberVector", 0) == 0 && name == "CCD_EXPOSURE") {
        {
            std::lock_guard lock(mutex_);
            // Raised before Busy is sent, so a client that sees the exposure begin finds it
            // counted.
            ++exposures_;
        }
        // Goes out before the picture is made. shoot_() then holds this thread, so an abort sent
        // meanwhile is read only after the picture has gone out.
        sendAll(fd, exposure("Busy"));
        std::string bytes;
        // A missing or empty picture ends the exposure with Alert and sends no image.
        if (!readRegularFileBytes(shoot_(), bytes)) return sendAll(fd, exposure("Alert"));
        // The image comes before the exposure's Ok, so a client that acts on Ok already has it.
        // size is the number of bytes before base64, not the length of the text.
        sendAll(fd, "<setBLOBVector " + d +
                        "name=\"CCD1\" state=\"Ok\">\n<oneBLOB name=\"CCD1\" "
                        "size=\"" +
                        std::to_string(bytes.size()) + "\" format=\".fits\">" + base64(bytes) +
                        "</oneBLOB>\n</setBLOBVector>\n" + exposure("Ok"));
    } else if (message.rfind("<newSwitchVector", 0) == 0 && name == "CCD_ABORT_EXPOSURE") {
        sendAll(fd, exposure("Idle"));
    } else if (message.rfind("<newNumberVector", 0) == 0 && name == "CCD_BINNING") {
        // The binning stays at 1 by 1 whatever was asked for, and the reply says so.
        sendAll(fd,
                "<setNumberVector " + d +
                    "name=\"CCD_BINNING\" state=\"Ok\">\n<oneNumber "
                    "name=\"HOR_BIN\">1</oneNumber>\n<oneNumber name=\"VER_BIN\">1</oneNumber>\n"
                    "</setNumberVector>\n");
    }
}

void SkyCameraServer::serve() {
    // fds and pending run side by side: entry i of both belongs to the same client. Entries 0 and
    // 1 are the pipe and the listener, so clients start at 2.
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::string> pending(2);
    for (;;) {
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) return;
        if (fds[0].revents) break;
        if (fds[1].revents & POLLIN) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c >= 0) {
                // The new entry has no events yet, so the loop below passes over it until the next
                // poll.
                fds.push_back({c, POLLIN, 0});
                pending.emplace_back();
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fds[i].fd);
                // The entry stays, so that the positions in both lists still agree; poll skips a
                // negative descriptor and reports nothing for it.
                fds[i].fd = -1;
                continue;
            }
            pending[i].append(buffer, static_cast<std::size_t>(n));
            // One read may end inside a message or hold several, so the bytes go through pending
            // and each complete message is answered in turn.
            readMessages(pending[i], [&](const std::string& m) { answer(fds[i].fd, m); });
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].fd >= 0) ::close(fds[i].fd);
}

// Works as the sky camera's loop does, with two additions: the position promised by a late
// connection, and a mount that reads but keeps silent.
void HostileServer::serve() {
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    std::vector<std::string> pending(2);
    static const char* kinds[] = {"getProperties", "newSwitchVector", "newNumberVector",
                                  "newTextVector", "newBLOBVector",   "enableBLOB"};
    for (;;) {
        // The 200 ms limit also serves the late position: with no traffic at all the loop still
        // comes round, so it goes out soon after its 2 seconds are over.
        if (::poll(fds.data(), fds.size(), 200) < 0 && errno != EINTR) return;
        if (fds[0].revents) break;
        if (lateFd_ >= 0 && std::chrono::steady_clock::now() >= lateAt_) {
            sendAll(lateFd_, coordinates());
            // Marks the late report as sent, so it goes out once.
            lateFd_ = -1;
        }
        if (fds[1].revents & POLLIN) {
            const int c = ::accept(listener_, nullptr, nullptr);
            if (c >= 0) {
                fds.push_back({c, POLLIN, 0});
                pending.emplace_back();
            }
        }
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[4096];
            const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                ::close(fds[i].fd);
                fds[i].fd = -1; // poll skips it from now on
                continue;
            }
            {
                std::lock_guard lock(mutex_);
                // Set before the silent case is sorted out, so waitForClient() works with a silent
                // mount as well.
                clientSpoke_ = true;
                changed_.notify_all();
            }
            // The bytes are read and dropped, leaving the client with an open connection and no
            // answer.
            if (m_.silent) continue;
            std::string& p = pending[i];
            p.append(buffer, static_cast<std::size_t>(n));
            // Whole messages: a tag closed by itself, or up to its end tag.
            for (;;) {
                const auto open = p.find('<');
                if (open == std::string::npos) break;
                std::string kind;
                for (const char* k : kinds)
                    if (p.compare(open + 1, std::strlen(k), k) == 0) kind = k;
                const auto gt = p.find('>', open);
                if (kind.empty() || gt == std::string::npos) {
                    // An unfinished tag waits for more bytes, even if its kind is not known yet; a
                    // complete tag of another kind is dropped.
                    if (gt == std::string::npos) break;
                    p.erase(0, gt + 1);
                    continue;
                }
                std::size_t end;
                if (p[gt - 1] == '/')
                    end = gt + 1;
                else {
                    const auto close = p.find("</" + kind + ">", gt);
                    if (close == std::string::npos) break;
                    end = close + kind.size() + 3;
                }
                // The message is handed over as a copy, then cut from the buffer, and the loop
                // looks for another in what remains.
                answer(fds[i].fd, p.substr(open, end - open));
                p.erase(0, end);
            }
        }
    }
    for (std::size_t i = 2; i < fds.size(); ++i)
        if (fds[i].fd >= 0) ::close(fds[i].fd);
}

double separationDeg(Position a, Position b) {
    // The cosine of the angle between two directions on the sphere. The difference in right
    // ascension needs no wrapping: 359.5 and 0.5 at declination 0 give 1 degree.
    const double c = std::sin(a.dec * RAD) * std::sin(b.dec * RAD) +
                     std::cos(a.dec * RAD) * std::cos(b.dec * RAD) * std::cos((a.ra - b.ra) * RAD);
    // Rounding can bring the cosine of two equal positions slightly above 1, where acos gives NaN;
    // the clamp makes that 0 degrees.
    return std::acos(std::clamp(c, -1.0, 1.0)) / RAD;
}

} // namespace indisky
