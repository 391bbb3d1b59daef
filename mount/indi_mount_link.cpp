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

namespace {

using Clock = std::chrono::steady_clock;
constexpr double PI = std::numbers::pi;

// What the client knows of the device, as the library's thread left it.
struct DeviceState {
    std::set<std::string> devices;
    bool deviceThere = false, hasConnection = false, connectedOn = false;
    bool hasCoordinates = false, hasSync = false, hasAbort = false;
    double ra = 0, dec = 0; // hours, degrees, as INDI gives them
    IPState coordState = IPS_IDLE;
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

    void connect(const MountAddress& address, Seconds limit) override {
        address_ = address;
        setServer(address.host.c_str(), static_cast<unsigned>(address.port));
        setConnectionTimeout(3, 0);
        if (!connectServer())
            throw MountError("no INDI server answers at " + address.host + ":" +
                             std::to_string(address.port) +
                             " (is indiserver running there with the mount's driver?)");
        std::unique_lock lock(mutex_);
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        // The server names its devices at once; one that has named others and
        // not this one for two seconds has none of that name.
        const auto named = [&] { return s_.deviceThere || s_.serverGone; };
        while (!named() && Clock::now() < end) {
            const std::size_t seen = s_.devices.size();
            changed_.wait_until(lock, std::min(end, Clock::now() + std::chrono::seconds(2)), named);
            if (seen > 0 && s_.devices.size() == seen) break;
        }
        if (!s_.deviceThere || s_.serverGone) {
            std::string seen;
            for (const auto& d : s_.devices)
                seen += (seen.empty() ? "" : ", ") + ("\"" + d + "\"");
            throw MountError("the INDI server at " + address.host + ":" +
                             std::to_string(address.port) + " has no device \"" + address.device +
                             "\"" + (seen.empty() ? "" : " (it has " + seen + ")"));
        }
        // Its CONNECTION switch says whether the driver talks to the mount yet.
        changed_.wait_until(lock, end, [&] { return s_.hasConnection || s_.serverGone; });
        if (!s_.connectedOn) {
            lock.unlock();
            connectDevice(address.device.c_str());
            lock.lock();
        }
        if (!changed_.wait_until(
                lock, end,
                [&] { return (s_.connectedOn && s_.hasCoordinates) || s_.serverGone; }) ||
            s_.serverGone)
            throw MountError("the mount \"" + address.device + "\" did not connect within " +
                             secondsText(limit.count()) +
                             (s_.lastMessage.empty() ? "" : ": " + s_.lastMessage));
        // The rest of its properties come in the same burst: the site and the
        // tracking state, when it has them, are known before the first status.
        changed_.wait_for(lock, std::chrono::seconds(1),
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
        if (!s_.hasSync)
            throw MountError("the mount \"" + address_.device + "\" does not take a sync");
        lock.unlock();
        sendCoordinates("SYNC", ra, dec);
        lock.lock();
        // Its answer: the position asked for, or a refusal.
        const auto taken = [&] {
            return s_.serverGone || s_.coordState == IPS_ALERT ||
                   (s_.coordState != IPS_BUSY &&
                    separation(s_.ra, s_.dec, ra, dec) < 10.0 / 3600 * PI / 180);
        };
        changed_.wait_for(lock, std::chrono::seconds(5), taken);
        if (s_.serverGone) throw MountError(goneText("during the sync"));
        if (!taken() || s_.coordState == IPS_ALERT) {
            const std::string why = s_.lastMessage;
            throw MountError("the mount refused the sync" + (why.empty() ? "" : ": " + why) +
                             "; it keeps its own position");
        }
    }

    void slew(double ra, double dec) override {
        std::unique_lock lock(mutex_);
        requireServer();
        if (s_.parked)
            throw MountError("the mount is parked: unpark it before a slew (nothing was sent)");
        lock.unlock();
        sendCoordinates("TRACK", ra, dec);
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
            abort();
            throw MountError("the mount did not take the slew" + (why.empty() ? "" : ": " + why) +
                             "; abort sent");
        }
    }

    MountStatus waitForSlew(Seconds limit, const StopRequest& stop,
                            const Progress& progress) override {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        std::unique_lock lock(mutex_);
        for (;;) {
            if (s_.serverGone) throw MountError(goneText("during the slew"));
            const MountStatus now = statusLocked();
            if (s_.coordState == IPS_ALERT) {
                const std::string why = s_.lastMessage;
                lock.unlock();
                abort();
                throw MountError("the slew failed" + (why.empty() ? "" : ": " + why) +
                                 "; abort sent");
            }
            if (s_.coordState != IPS_BUSY) return now;
            // The caller's own code runs unlocked: a window pumps its events
            // there, and Esc asks the link again.
            lock.unlock();
            if (progress) progress(now);
            if (stop && stop()) {
                abort();
                throw MountStopped("slew stopped; abort sent");
            }
            lock.lock();
            if (Clock::now() >= end) {
                lock.unlock();
                abort();
                throw MountError("the slew did not end within " + secondsText(limit.count()) +
                                 "; abort sent, the mount is stopped");
            }
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    void abort() noexcept override {
        try {
            {
                std::lock_guard lock(mutex_);
                if (s_.serverGone || !s_.hasAbort) return;
            }
            INDI::PropertySwitch sw =
                getDevice(address_.device.c_str()).getSwitch("TELESCOPE_ABORT_MOTION");
            if (!sw.isValid()) return;
            sw.reset();
            if (auto* w = sw.findWidgetByName("ABORT")) w->setState(ISS_ON);
            sendNewSwitch(sw);
        } catch (...) {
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
    void newProperty(INDI::Property p) override { take(p); }
    void updateProperty(INDI::Property p) override { take(p); }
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
    void take(INDI::Property p) {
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
            }
        } else if (p.isNameMatch("ON_COORD_SET")) {
            INDI::PropertySwitch sw(p);
            s_.hasSync = sw.findWidgetByName("SYNC") != nullptr;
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
            if (lat && lon) {
                MountSite site;
                site.latitude = lat->getValue();
                site.longitude = lon->getValue();
                if (site.longitude > 180) site.longitude -= 360; // INDI: 0 to 360 east
                site.elevation = elev ? elev->getValue() : 0;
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

    // ON_COORD_SET to `how`, then the position (both elements at once: one
    // at a time would be two commands).
    void sendCoordinates(const char* how, double ra, double dec) {
        INDI::BaseDevice device = getDevice(address_.device.c_str());
        INDI::PropertySwitch set = device.getSwitch("ON_COORD_SET");
        if (set.isValid()) {
            auto* w = set.findWidgetByName(how);
            if (!w && std::string(how) == "TRACK") w = set.findWidgetByName("SLEW");
            if (w) {
                set.reset();
                w->setState(ISS_ON);
                sendNewSwitch(set);
            }
        }
        INDI::PropertyNumber coord = device.getNumber("EQUATORIAL_EOD_COORD");
        if (!coord.isValid()) throw MountError("the mount has no equatorial position to set");
        const double hours = std::fmod(ra / PI * 12 + 24, 24);
        coord.findWidgetByName("RA")->setValue(hours);
        coord.findWidgetByName("DEC")->setValue(dec / PI * 180);
        sendNewNumber(coord);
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

AIMKIT_MODULE_ENTRY const MountCalls* aimkit_mount_calls() {
    static const MountCalls calls{newIndiMountLink};
    return &calls;
}
