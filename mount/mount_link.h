// The mount in the loop: a goto mount reached through a device layer (INDI's
// client library; a build without it has a link that says it is not there). Everything the
// tools ask of a mount goes through MountLink: where it points, its site,
// sync, slew, wait for the slew, abort. Positions crossing this seam are of
// date (the frame mounts work in), in radians; readings convert from J2000
// with mountPositionOfDate.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

class Preferences;
class SettingsStore;

// Where the mount is reached: an INDI server and the device's name.
struct MountAddress {
    std::string host = "localhost";
    int port = 7624;
    std::string device = "Telescope Simulator";
    // "HOST:PORT/DEVICE" (the device's name may hold blanks).
    std::string text() const;
};

// A text that is not an address, with what is wrong.
struct MountAddressError : std::invalid_argument {
    using std::invalid_argument::invalid_argument;
};
// "HOST:PORT/DEVICE", "HOST/DEVICE" (port 7624) or "HOST:PORT" (the
// fallback's device). Throws MountAddressError.
MountAddress parseMountAddress(const std::string& text, const MountAddress& fallback = {});

// The address remembered in the suite's preferences (keys mount_host,
// mount_port, mount_device), else the default; and its remembering.
MountAddress rememberedMountAddress(const Preferences& preferences);
bool rememberMountAddress(const SettingsStore& store, const MountAddress& address,
                          std::string& error);

// Anything the mount or its server did not do: the message says what, in
// words the user can act on; actions taken (an abort sent) are in it too.
struct MountError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A slew stopped because the user asked.
struct MountStopped : MountError {
    using MountError::MountError;
};

enum class MountMotion { Idle, Slewing, Tracking, Parked };
std::string motionText(MountMotion motion);

struct MountStatus {
    double ra = 0, dec = 0; // of date, radians
    MountMotion motion = MountMotion::Idle;
    std::string device;
};

struct MountSite {
    double latitude = 0, longitude = 0, elevation = 0; // degrees (east positive), metres
};

class MountLink {
  public:
    using Seconds = std::chrono::duration<double>;
    // Asked while waiting: true stops the slew (abort sent, MountStopped).
    using StopRequest = std::function<bool()>;
    // Told while waiting: the position reached so far.
    using Progress = std::function<void(const MountStatus&)>;

    virtual ~MountLink() = default;
    // Connects to the server and the device (which is connected if it is not),
    // until the device reports its position; throws MountError naming the
    // address when either is not there, MountStopped on a stop request.
    virtual void connect(const MountAddress& address, Seconds limit = Seconds(10),
                         const StopRequest& stop = {}) = 0;
    virtual MountStatus status() = 0;
    // The site the mount was given, when it has one.
    virtual std::optional<MountSite> site() = 0;
    // Tells the mount it points at this position of date; throws MountError
    // when it refuses.
    virtual void sync(double ra, double dec) = 0;
    // Starts a slew to a position of date (tracking once there); returns when
    // the mount has taken it.
    virtual void slew(double ra, double dec) = 0;
    // Until the slew ends. Past the limit, on a stop request or when the
    // server goes away, it sends an abort (when it still can) and throws.
    virtual MountStatus waitForSlew(Seconds limit, const StopRequest& stop = {},
                                    const Progress& progress = {}) = 0;
    // Stops any motion now (best effort: never throws); true once the mount
    // reports it is not slewing, false when it still does or no abort could
    // be sent.
    virtual bool abort() noexcept = 0;
    virtual bool connected() const = 0;
};

// The link this build has: INDI's; without INDI's client library one whose
// connect() says the mount link is not available.
std::unique_ptr<MountLink> makeMountLink();

// A J2000 position (radians) as the mount wants it: of date at `when` (a
// day-count date-time), with the suite's precession; and back.
void mountPositionOfDate(double ra2000, double dec2000, double when, double& ra, double& dec);
void j2000OfMountPosition(double ra, double dec, double when, double& ra2000, double& dec2000);

// A slew, waited for with the time limit, as every tool makes one.
MountStatus slewAndWait(MountLink& mount, double ra, double dec, MountLink::Seconds limit,
                        const MountLink::StopRequest& stop = {},
                        const MountLink::Progress& progress = {});
