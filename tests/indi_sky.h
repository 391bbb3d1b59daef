// The mount simulator in the tests: indiserver with indi_simulator_telescope
// on a free local port, and a "camera" riding on that mount. The camera is
// its own INDI client: it follows the position the mount reports and knows
// the mount's pointing error, so it renders (with the project's sky
// generator) where the mount really points. A sync moves what the mount
// reports, not where it points: the camera sees the jump while the mount
// stands still and keeps the true pointing where it was.
#pragma once

#include "support.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

namespace indisky {

inline const std::string kDevice = "Telescope Simulator";

// A free TCP port on this computer (the kernel's choice).
int freePort();

inline const std::string kCameraDevice = "CCD Simulator";

// indiserver with the simulators' drivers (the telescope's by default),
// stopped with the object.
class SimulatorServer {
  public:
    explicit SimulatorServer(std::vector<std::string> drivers = {"indi_simulator_telescope"});
    ~SimulatorServer();
    int port() const { return port_; }
    std::string address() const { return "localhost:" + std::to_string(port_) + "/" + kDevice; }
    // Kills the server as a crash would.
    void kill();

  private:
    int port_;
    std::vector<std::string> drivers_;
    pid_t pid_ = -1;
    std::unique_ptr<testsupport::TempDir> home_;
};

struct Position {
    double ra = 0, dec = 0; // of date, degrees
};

class Camera {
  public:
    // Connects to the server's simulator; the pointing error is what the
    // mount gets wrong: it truly points at reported + error.
    Camera(int port, double raErrorDeg, double decErrorDeg);
    ~Camera();

    // The mount's site, and a slew (tracking) to a position of date, waited for.
    void setSite(double latitude, double longitude);
    void slewTo(Position p, bool wait = true);
    void park();

    Position reported() const;
    Position truth() const;
    // The element of ON_COORD_SET that is on, as the mount reports it.
    std::string coordSetOn() const;
    bool slewing() const;
    // Waits for the mount to report a slew (true) within the limit.
    bool waitForSlewStart(double seconds) const;
    // Waits until the mount is not slewing (true) within the limit.
    bool waitForStop(double seconds) const;

    // Renders the true view into the folder (written aside, then renamed
    // into place, as capture programs do); the path.
    std::string shoot(const std::string& folder);
    // From now on, one picture in the folder after each slew that ends.
    void shootAfterEachSlew(const std::string& folder);
    int picturesTaken() const;
    // Where each picture truly pointed (of date), in order.
    std::vector<Position> shots() const;
    // Pictures carry their shooting time (EXIF, UTC: run with TZ=UTC).
    void stampTimes(bool on) { stamp_ = on; }
    // The pictures' format by their extension: ".jpg" (the default), ".fits"
    // (16-bit, as astronomy cameras write) or ".dng".
    void writeAs(std::string extension) { extension_ = std::move(extension); }

  private:
    struct Client;
    std::unique_ptr<Client> client_;
    std::thread shooter_;
    bool stamp_ = false;
    std::string extension_ = ".jpg";
};

// An onlooker on the simulated camera: what its exposure is doing, as the
// camera reports it to every client.
class CameraWatch {
  public:
    explicit CameraWatch(int port);
    ~CameraWatch();
    // Waits until the camera reports an exposure under way (busy) or none,
    // true when it does within the limit.
    bool waitForExposing(bool busy, double seconds) const;

  private:
    struct Client;
    std::unique_ptr<Client> client_;
};

// A camera of the tests' own on loopback: one INDI camera device, "Sky
// Camera", whose pictures the test makes (`shoot` gives a FITS file's path,
// called on the server's thread when an exposure is asked for), sent as the
// BLOB CCD1 as a camera driver sends them.
class SkyCameraServer {
  public:
    explicit SkyCameraServer(std::function<std::string()> shoot);
    ~SkyCameraServer();
    int port() const { return port_; }
    std::string address() const { return "localhost:" + std::to_string(port_) + "/Sky Camera"; }
    int exposures() const;

  private:
    void serve();
    void answer(int fd, const std::string& message);
    std::function<std::string()> shoot_;
    int port_ = 0, listener_ = -1, wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    int exposures_ = 0;
    std::thread thread_;
};

// What the hostile mount does: the position's texts as it sends them, the
// elements of its ON_COORD_SET (the first one on), and how it answers.
struct HostileMount {
    std::string ra = "5", dec = "20";
    std::string coordState = "Idle"; // EQUATORIAL_EOD_COORD's state
    std::vector<std::string> coordSet = {"SLEW", "TRACK", "SYNC"};
    bool takesCoordSet = true; // else a change is answered Alert, unchanged
    bool ignoresAbort = false; // acknowledges it and keeps slewing
    bool silent = false;       // takes the connection and says nothing
    // Its driver not connected yet: on CONNECT it defines its position as
    // 0h, 0 degrees and reports the real one 2 s later.
    bool connectsLate = false;
    bool closesEarly = false; // sends half of its first message and closes
    int otherDevices = 0;     // names this many devices of other names, not itself
    // Its answer to a sync: this position, reported as done ("": its own kept).
    std::string syncRa, syncDec;
    // The position it reports once slewing ("": the one before).
    std::string slewRa, slewDec;
};

// A small INDI server of the tests' own on loopback, for what a simulator
// never does: one connected device, "Hostile Mount", that behaves as told.
class HostileServer {
  public:
    explicit HostileServer(HostileMount mount);
    ~HostileServer();
    int port() const { return port_; }
    std::string address() const { return "localhost:" + std::to_string(port_) + "/Hostile Mount"; }
    // Waits for a client's first message (true) within the limit.
    bool waitForClient(double seconds) const;
    // Positions (EQUATORIAL_EOD_COORD) a client sent.
    int positionsReceived() const;

  private:
    void serve();
    void answer(int fd, const std::string& message);
    std::string coordinates() const;
    std::string coordSetVector(const char* kind, const char* state) const;
    std::string definitions(const std::string& ra, const std::string& dec) const;

    HostileMount m_;
    std::string coordSetOn_;
    bool connected_;
    int lateFd_ = -1;
    std::chrono::steady_clock::time_point lateAt_;
    int port_ = 0, listener_ = -1, wake_[2] = {-1, -1};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    bool clientSpoke_ = false;
    int positions_ = 0;
    std::thread thread_;
};

// Degrees between two positions.
double separationDeg(Position a, Position b);

} // namespace indisky
