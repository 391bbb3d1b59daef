// The mount through INDI's client library: one connection to the server, the
// device's properties copied under a lock as the library's thread reports
// them, and the standard telescope properties to command it
// (EQUATORIAL_EOD_COORD with ON_COORD_SET, TELESCOPE_ABORT_MOTION). A module
// of its own on Linux (aimkit-mount), so only a program that turns a mount
// maps INDI's library.
#include "mount/mount_module.h"

#include <libindi/baseclient.h>
#include <libindi/basedevice.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double PI = std::numbers::pi;
constexpr auto kStopPoll = std::chrono::milliseconds(100);

// What the client knows of the device, as the library's thread left it.
struct DeviceState {
    std::set<std::string> devices;
    bool deviceThere = false, hasConnection = false, connectedOn = false;
    bool hasCoordinates = false, hasAbort = false;
    double ra = 0, dec = 0; // hours, degrees, as INDI gives them
    IPState coordState = IPS_IDLE;
    // A driver defines its position with placeholder values (0h, 0°) when
    // it connects: the position is known once the driver reports it, or at
    // once when it was connected before we came.
    bool connectingDevice = false, positionReported = false;
    // ON_COORD_SET: its elements, the one on and its state, and how many
    // times the device reported it (an answer to a change is a new report).
    bool hasCoordSet = false;
    std::set<std::string> coordSetElements;
    std::string coordSetOn;
    IPState coordSetState = IPS_IDLE;
    long coordSetReports = 0;
    bool tracking = false, hasTrackState = false, parked = false;
    std::optional<MountSite> site;
    bool serverGone = false;
    std::string lastMessage;
};

class IndiMountLink : public MountLink, public INDI::BaseClient {
  public:
    ~IndiMountLink() override {
        if (isServerConnected()) disconnectServer();
    }

    void connect(const MountAddress& address, Seconds limit, const StopRequest& stop) override {
        address_ = address;
        setServer(address.host.c_str(), static_cast<unsigned>(address.port));
        setConnectionTimeout(3, 0);
        if (!connectServer())
            throw MountError("no INDI server answers at " + address.host + ":" +
                             std::to_string(address.port) +
                             " (is indiserver running there with the mount's driver?)");
        std::unique_lock lock(mutex_);
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        // Every wait asks for a stop a few times a second: Ctrl-C while the
        // server or the driver is slow ends the connection at once.
        const auto waitUntil = [&](Clock::time_point until, const auto& done) {
            while (!done()) {
                if (stop && stop()) throw MountStopped("connecting to the mount stopped");
                if (Clock::now() >= until) return false;
                changed_.wait_until(lock, std::min(until, Clock::now() + kStopPoll));
            }
            return true;
        };
        // The server names its devices at once; one that has named others and
        // not this one for two seconds has none of that name.
        const auto named = [&] { return s_.deviceThere || s_.serverGone; };
        while (!named() && Clock::now() < end) {
            const std::size_t seen = s_.devices.size();
            waitUntil(std::min(end, Clock::now() + std::chrono::seconds(2)), named);
            if (seen > 0 && s_.devices.size() == seen) break;
        }
        const std::string server =
            "the INDI server at " + address.host + ":" + std::to_string(address.port);
        if (s_.serverGone && !s_.deviceThere)
            throw MountError(server + " closed the connection before naming the device \"" +
                             address.device + "\"");
        if (s_.devices.empty() && !s_.deviceThere)
            throw MountError(server + " named no device within " + secondsText(limit.count()) +
                             " (is the mount's driver running there?)");
        if (!s_.deviceThere) {
            // The first few: a server with thousands would fill the screen.
            constexpr std::size_t kNamed = 10;
            std::string seen;
            std::size_t n = 0;
            for (const auto& d : s_.devices)
                if (n++ < kNamed) seen += (seen.empty() ? "" : ", ") + ("\"" + d + "\"");
            if (s_.devices.size() > kNamed)
                seen += " and " + std::to_string(s_.devices.size() - kNamed) + " more";
            throw MountError(server + " has no device \"" + address.device + "\" (it has " + seen +
                             ")");
        }
        // Its CONNECTION switch says whether the driver talks to the mount yet.
        waitUntil(end, [&] { return s_.hasConnection || s_.serverGone; });
        if (!s_.connectedOn) {
            s_.connectingDevice = true;
            s_.positionReported = false;
            lock.unlock();
            connectDevice(address.device.c_str());
            lock.lock();
        }
        const bool ready = waitUntil(end, [&] {
            return (s_.connectedOn && s_.hasCoordinates && s_.positionReported) || s_.serverGone;
        });
        if (!ready && s_.connectedOn && s_.hasCoordinates)
            throw MountError("the mount \"" + address.device +
                             "\" connected but did not report its position within " +
                             secondsText(limit.count()) + ": its position is not known yet");
        if (s_.serverGone)
            throw MountError(server + " closed the connection while the mount \"" + address.device +
                             "\" was connecting" +
                             (s_.lastMessage.empty() ? "" : ": " + s_.lastMessage));
        if (!ready)
            throw MountError("the mount \"" + address.device + "\" did not connect within " +
                             secondsText(limit.count()) +
                             (s_.lastMessage.empty() ? "" : ": " + s_.lastMessage));
        // The rest of its properties come in the same burst: the site and the
        // tracking state, when it has them, are known before the first status.
        waitUntil(std::min(end, Clock::now() + std::chrono::seconds(1)),
                  [&] { return s_.site.has_value() && s_.hasTrackState; });
    }

    MountStatus status() override {
        std::lock_guard lock(mutex_);
        requireServer();
        return statusLocked();
    }

    std::optional<MountSite> site() override {
        std::lock_guard lock(mutex_);
        return s_.site;
    }

    void sync(double ra, double dec) override {
        std::unique_lock lock(mutex_);
        requireServer();
        // Put back afterwards: left on SYNC, another client's next goto
        // would sync instead of slewing.
        const std::string before = s_.coordSetOn;
        const double wasRa = s_.ra, wasDec = s_.dec;
        chooseCoordSet(lock, {"SYNC"}, "sync");
        lock.unlock();
        sendCoordinates(ra, dec);
        lock.lock();
        // Its answer: the position asked for, or a refusal.
        const auto taken = [&] {
            return s_.serverGone || s_.coordState == IPS_ALERT ||
                   (s_.coordState != IPS_BUSY &&
                    separation(s_.ra, s_.dec, ra, dec) < 10.0 / 3600 * PI / 180);
        };
        changed_.wait_for(lock, std::chrono::seconds(5), taken);
        if (s_.serverGone) throw MountError(goneText("during the sync"));
        const bool refused = !taken() || s_.coordState == IPS_ALERT;
        const std::string why = s_.lastMessage;
        // What it reports now: its own position kept, or another one.
        const bool kept =
            separation(s_.ra, s_.dec, wasRa * PI / 12, wasDec * PI / 180) < 10.0 / 3600 * PI / 180;
        const std::string now =
            kept ? "it keeps its own position"
                 : "it now reports " + positionText(s_.ra, s_.dec) + ", not the position sent (" +
                       positionText(std::fmod(ra / PI * 12 + 24, 24), dec / PI * 180) + ")";
        const bool putBack = before.empty() || before == "SYNC" ||
                             setCoordSet(lock, before, std::chrono::seconds(5));
        if (refused)
            throw MountError("the mount refused the sync" + (why.empty() ? "" : ": " + why) + "; " +
                             now);
        if (!putBack)
            throw MountError("the mount took the sync, but its ON_COORD_SET did not go back to " +
                             before + ": another client's goto would sync instead of slewing");
    }

    void slew(double ra, double dec) override {
        std::unique_lock lock(mutex_);
        requireServer();
        if (s_.parked)
            throw MountError("the mount is parked: unpark it before a slew (nothing was sent)");
        chooseCoordSet(lock, {"TRACK", "SLEW"}, "slew");
        lock.unlock();
        sendCoordinates(ra, dec);
        lock.lock();
        // Taken when the mount reports the motion, its arrival or a refusal
        // (an update sent before it read the command says none of these).
        const auto taken = [&] {
            return s_.serverGone || s_.coordState == IPS_BUSY || s_.coordState == IPS_ALERT ||
                   separation(s_.ra, s_.dec, ra, dec) < 1.0 / 60 * PI / 180;
        };
        changed_.wait_for(lock, std::chrono::seconds(5), taken);
        if (s_.serverGone) throw MountError(goneText("as the slew began"));
        if (!taken() || s_.coordState == IPS_ALERT) {
            const std::string why = s_.lastMessage;
            lock.unlock();
            throw MountError("the mount did not take the slew" + (why.empty() ? "" : ": " + why) +
                             "; " + stopText());
        }
    }

    MountStatus waitForSlew(Seconds limit, const StopRequest& stop,
                            const Progress& progress) override {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        std::unique_lock lock(mutex_);
        for (;;) {
            if (s_.serverGone) throw MountError(goneText("during the slew"));
            MountStatus now;
            try {
                now = statusLocked();
            } catch (const MountError& e) {
                // No position while it moves: stopped, not followed blind.
                const std::string what = e.what();
                lock.unlock();
                throw MountError(what + "; " + stopText());
            }
            if (s_.coordState == IPS_ALERT) {
                const std::string why = s_.lastMessage;
                lock.unlock();
                throw MountError("the slew failed" + (why.empty() ? "" : ": " + why) + "; " +
                                 stopText());
            }
            if (s_.coordState != IPS_BUSY) return now;
            // The caller's own code runs unlocked: a window pumps its events
            // there, and Esc asks the link again.
            lock.unlock();
            if (progress) progress(now);
            if (stop && stop()) throw MountStopped("slew stopped; " + stopText());
            lock.lock();
            if (Clock::now() >= end) {
                lock.unlock();
                throw MountError("the slew did not end within " + secondsText(limit.count()) +
                                 "; " + stopText());
            }
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    bool abort() noexcept override {
        try {
            {
                std::lock_guard lock(mutex_);
                if (s_.serverGone || !s_.hasAbort) return false;
            }
            INDI::PropertySwitch sw =
                getDevice(address_.device.c_str()).getSwitch("TELESCOPE_ABORT_MOTION");
            if (!sw.isValid()) return false;
            sw.reset();
            if (auto* w = sw.findWidgetByName("ABORT")) w->setState(ISS_ON);
            sendNewSwitch(sw);
            // Stopped is what the mount says: a mount that ignores the abort
            // still reports its slew.
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(5),
                              [&] { return s_.serverGone || s_.coordState != IPS_BUSY; });
            return !s_.serverGone && s_.coordState != IPS_BUSY;
        } catch (...) {
            return false;
        }
    }

    bool connected() const override {
        std::lock_guard lock(mutex_);
        return isServerConnected() && !s_.serverGone && s_.connectedOn;
    }

  protected:
    // The library's thread.
    void newDevice(INDI::BaseDevice device) override {
        std::lock_guard lock(mutex_);
        s_.devices.insert(device.getDeviceName());
        if (address_.device == device.getDeviceName()) s_.deviceThere = true;
        changed_.notify_all();
    }
    void newProperty(INDI::Property p) override { take(p, false); }
    void updateProperty(INDI::Property p) override { take(p, true); }
    void newMessage(INDI::BaseDevice device, int id) override {
        if (address_.device != device.getDeviceName()) return;
        std::lock_guard lock(mutex_);
        s_.lastMessage = device.messageQueue(id);
        // "2026-12-15T19:44:10: [ERROR] ..." reads better without its stamp.
        if (auto colon = s_.lastMessage.find(": "); colon != std::string::npos && colon < 24)
            s_.lastMessage = s_.lastMessage.substr(colon + 2);
    }
    void serverDisconnected(int) override {
        std::lock_guard lock(mutex_);
        s_.serverGone = true;
        changed_.notify_all();
    }

  private:
    void take(INDI::Property p, bool update) {
        if (address_.device != p.getDeviceName()) return;
        std::lock_guard lock(mutex_);
        s_.deviceThere = true;
        if (p.isNameMatch("CONNECTION")) {
            INDI::PropertySwitch sw(p);
            auto* on = sw.findWidgetByName("CONNECT");
            s_.hasConnection = true;
            s_.connectedOn = on && on->getState() == ISS_ON;
        } else if (p.isNameMatch("EQUATORIAL_EOD_COORD")) {
            INDI::PropertyNumber n(p);
            auto *ra = n.findWidgetByName("RA"), *dec = n.findWidgetByName("DEC");
            if (ra && dec) {
                s_.hasCoordinates = true;
                s_.ra = ra->getValue();
                s_.dec = dec->getValue();
                s_.coordState = p.getState();
                if (update || !s_.connectingDevice) s_.positionReported = true;
            }
        } else if (p.isNameMatch("ON_COORD_SET")) {
            INDI::PropertySwitch sw(p);
            s_.hasCoordSet = true;
            s_.coordSetElements.clear();
            s_.coordSetOn.clear();
            for (const auto& w : sw) {
                s_.coordSetElements.insert(w.getName());
                if (w.getState() == ISS_ON) s_.coordSetOn = w.getName();
            }
            s_.coordSetState = p.getState();
            ++s_.coordSetReports;
        } else if (p.isNameMatch("TELESCOPE_ABORT_MOTION")) {
            s_.hasAbort = true;
        } else if (p.isNameMatch("TELESCOPE_TRACK_STATE")) {
            INDI::PropertySwitch sw(p);
            auto* on = sw.findWidgetByName("TRACK_ON");
            s_.hasTrackState = true;
            s_.tracking = on && on->getState() == ISS_ON;
        } else if (p.isNameMatch("TELESCOPE_PARK")) {
            INDI::PropertySwitch sw(p);
            auto* park = sw.findWidgetByName("PARK");
            s_.parked = park && park->getState() == ISS_ON;
        } else if (p.isNameMatch("GEOGRAPHIC_COORD")) {
            INDI::PropertyNumber n(p);
            auto *lat = n.findWidgetByName("LAT"), *lon = n.findWidgetByName("LONG"),
                 *elev = n.findWidgetByName("ELEV");
            if (lat && lon && std::isfinite(lat->getValue()) && std::isfinite(lon->getValue()) &&
                std::abs(lat->getValue()) <= 90 && lon->getValue() >= -180 &&
                lon->getValue() <= 360) {
                MountSite site;
                site.latitude = lat->getValue();
                site.longitude = lon->getValue();
                if (site.longitude > 180) site.longitude -= 360; // INDI: 0 to 360 east
                site.elevation = elev && std::isfinite(elev->getValue()) ? elev->getValue() : 0;
                s_.site = site;
            }
        }
        changed_.notify_all();
    }

    void requireServer() const {
        if (s_.serverGone) throw MountError(goneText("earlier"));
        if (!s_.hasCoordinates)
            throw MountError("not connected to the mount (its position is not known)");
    }

    MountStatus statusLocked() const {
        // NaN, infinities or values past the ends are no position: a broken
        // driver or mount, said so rather than printed as one.
        if (!std::isfinite(s_.ra) || !std::isfinite(s_.dec) || s_.ra < 0 || s_.ra > 24 ||
            std::abs(s_.dec) > 90) {
            std::ostringstream o;
            o << "the mount \"" << address_.device << "\" reports R.A. " << s_.ra << " h, Dec. "
              << s_.dec << "\u00b0: that is not a position (R.A. 0 to 24 h, Dec. -90 to 90\u00b0)";
            throw MountError(o.str());
        }
        MountStatus st;
        st.ra = std::fmod(s_.ra * PI / 12 + 2 * PI, 2 * PI);
        st.dec = s_.dec * PI / 180;
        st.device = address_.device;
        st.motion = s_.coordState == IPS_BUSY ? MountMotion::Slewing
                    : s_.parked               ? MountMotion::Parked
                    : s_.tracking             ? MountMotion::Tracking
                                              : MountMotion::Idle;
        return st;
    }

    // ON_COORD_SET on the first of `wanted` the device has, as the device
    // reports it: coordinates sent while it is on another element would do
    // that instead (a sync for a slew). Nothing is sent when it cannot be.
    void chooseCoordSet(std::unique_lock<std::mutex>& lock, const std::vector<std::string>& wanted,
                        const std::string& what) {
        const std::string device = "the mount \"" + address_.device + "\"";
        if (!s_.hasCoordSet)
            throw MountError(device + " has no ON_COORD_SET: it cannot be told to " + what +
                             " (nothing was sent)");
        std::string element;
        for (const auto& w : wanted)
            if (s_.coordSetElements.count(w)) {
                element = w;
                break;
            }
        if (element.empty()) {
            std::string names;
            for (const auto& w : wanted)
                names += (names.empty() ? "" : " or ") + w;
            throw MountError(device + " does not take a " + what + ": its ON_COORD_SET has no " +
                             names + " (nothing was sent)");
        }
        if (!setCoordSet(lock, element, std::chrono::seconds(5))) {
            if (s_.serverGone) throw MountError(goneText("before the " + what));
            throw MountError(device + " did not put its ON_COORD_SET on " + element +
                             (s_.lastMessage.empty() ? "" : ": " + s_.lastMessage) +
                             " (no position was sent)");
        }
    }

    // Asks for `element` of ON_COORD_SET and waits for the device to report
    // it on; true when it does (at once when it already is).
    bool setCoordSet(std::unique_lock<std::mutex>& lock, const std::string& element,
                     std::chrono::seconds limit) {
        if (s_.coordSetOn == element && s_.coordSetState != IPS_ALERT) return true;
        const long reports = s_.coordSetReports;
        lock.unlock();
        INDI::PropertySwitch set = getDevice(address_.device.c_str()).getSwitch("ON_COORD_SET");
        auto* w = set.isValid() ? set.findWidgetByName(element.c_str()) : nullptr;
        if (w) {
            set.reset();
            w->setState(ISS_ON);
            sendNewSwitch(set);
        }
        lock.lock();
        if (!w) return false;
        changed_.wait_for(lock, limit, [&] {
            return s_.serverGone || (s_.coordSetReports > reports &&
                                     (s_.coordSetOn == element || s_.coordSetState == IPS_ALERT));
        });
        return !s_.serverGone && s_.coordSetOn == element && s_.coordSetState != IPS_ALERT;
    }

    // The position (both elements at once: one at a time would be two
    // commands), once ON_COORD_SET says what it is for.
    void sendCoordinates(double ra, double dec) {
        INDI::BaseDevice device = getDevice(address_.device.c_str());
        INDI::PropertyNumber coord = device.getNumber("EQUATORIAL_EOD_COORD");
        if (!coord.isValid()) throw MountError("the mount has no equatorial position to set");
        const double hours = std::fmod(ra / PI * 12 + 24, 24);
        coord.findWidgetByName("RA")->setValue(hours);
        coord.findWidgetByName("DEC")->setValue(dec / PI * 180);
        sendNewNumber(coord);
    }

    // Sends the abort and says what the mount made of it.
    std::string stopText() noexcept {
        if (abort()) return "abort sent, the mount is stopped";
        std::lock_guard lock(mutex_);
        if (s_.serverGone) return "no abort could be sent: the mount may still be moving";
        if (!s_.hasAbort) return "the mount has no abort: stop it at the mount";
        return "abort sent, but the mount still reports a slew: stop it at the mount";
    }

    std::string goneText(const std::string& when) const {
        return "the INDI server at " + address_.host + ":" + std::to_string(address_.port) +
               " went away " + when + "; no abort could be sent: the mount may still be moving";
    }

    static double separation(double raHours, double decDeg, double ra, double dec) {
        const double a = raHours * PI / 12, d = decDeg * PI / 180;
        const double c =
            std::sin(d) * std::sin(dec) + std::cos(d) * std::cos(dec) * std::cos(a - ra);
        return std::acos(std::clamp(c, -1.0, 1.0));
    }

    // "R.A. 5.2500 h, Dec. -20.5000°" of INDI's hours and degrees.
    static std::string positionText(double raHours, double decDeg) {
        std::ostringstream o;
        o.setf(std::ios::fixed);
        o.precision(4);
        o << "R.A. " << raHours << " h, Dec. " << decDeg << "\u00b0";
        return o.str();
    }

    static std::string secondsText(double s) {
        std::ostringstream o;
        o << s << " s";
        return o.str();
    }

    MountAddress address_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    DeviceState s_;
};

} // namespace

namespace {
MountLink* newIndiMountLink() {
    return new IndiMountLink;
}
} // namespace

CameraLink* newIndiCameraLink(); // mount/indi_camera_link.cpp

AIMKIT_MODULE_ENTRY const MountCalls* aimkit_mount_calls() {
    static const MountCalls calls{newIndiMountLink, newIndiCameraLink};
    return &calls;
}
AIMKIT_MODULE_TABLE(aimkit_mount_calls, MountCalls)
