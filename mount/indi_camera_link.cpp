// The camera through INDI's client library, in the module aimkit-mount beside
// the mount: the standard CCD properties (CCD_EXPOSURE, CCD_BINNING,
// CCD_ABORT_EXPOSURE) command it, and the picture comes as the BLOB CCD1,
// copied under a lock as the library's thread receives it.
#include "mount/mount_module.h"

#include <libindi/baseclient.h>
#include <libindi/basedevice.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

namespace {

using Clock = std::chrono::steady_clock;
// The longest wait between two questions to the stop request, so a stop is noticed about ten times
// a second even when the server is silent.
constexpr auto kStopPoll = std::chrono::milliseconds(100);
constexpr unsigned kCcdInterface = INDI::BaseDevice::CCD_INTERFACE;

// What the server has reported so far. The library's thread writes it in the callbacks and the
// caller's thread reads it, both under mutex_. From hasConnection to frame it concerns the chosen
// device only.
struct CameraState {
    std::vector<std::string> devices;           // in the order the server named them
    std::map<std::string, unsigned> interfaces; // from each device's DRIVER_INFO
    bool hasConnection = false, connectedOn = false, hasExposure = false, hasAbort = false;
    bool hasBinning = false, hasPicture = false;
    IPState exposureState = IPS_IDLE;
    IPState binningState = IPS_IDLE;
    // Stays 1 for a camera that never reports CCD_BINNING, so setBinning(1) succeeds there while
    // setBinning(2) throws.
    int binning = 1;
    // Counts reports, even those with an unchanged value, so setBinning can tell an answer to its
    // request from what was known before.
    long binningReports = 0;
    long frames = 0; // BLOBs received from the camera
    CapturedFrame frame;
    // Set when the connection ends and not cleared again; requireCamera refuses exposures and
    // binning from then on.
    bool serverGone = false;
    std::string lastMessage;
};

class IndiCameraLink : public CameraLink, public INDI::BaseClient {
  public:
    // Disconnects while the members still exist, because the library's callbacks lock mutex_ and
    // write s_.
    ~IndiCameraLink() override {
        if (isServerConnected()) disconnectServer();
    }

    std::vector<std::string> cameras(const std::string& host, int port, Seconds limit) override {
        reachServer(host, port);
        std::unique_lock lock(mutex_);
        // Waits with the lock handed over: the condition variable releases it during each wait,
        // which lets the callbacks fill the lists.
        waitForDriverInfo(lock, limit);
        return camerasLocked();
    }

    // Finds the device, subscribes to its pictures, reads its properties, connects it if needed,
    // and then asks for FITS sent to this client. One deadline, `end`, covers the waits here, and
    // the shorter waits of 2 and 3 seconds are cut to it.
    void connect(const MountAddress& address, Seconds limit, const StopRequest& stop) override {
        reachServer(address.host, address.port);
        std::unique_lock lock(mutex_);
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        // The stop is asked unlocked: a window pumps its events there, and
        // its Esc may ask this link again.
        const auto stopped = [&] {
            if (!stop) return false;
            lock.unlock();
            const bool yes = stop();
            lock.lock();
            return yes;
        };
        // Needs the lock held and returns with it held. `done` is asked before the clock, so a
        // condition met just at the deadline still counts; false means the time ran out.
        const auto waitUntil = [&](Clock::time_point until, const auto& done) {
            while (!done()) {
                if (stopped()) throw CameraStopped("connecting to the camera stopped");
                if (Clock::now() >= until) return false;
                changed_.wait_until(lock, std::min(until, Clock::now() + kStopPoll));
            }
            return true;
        };
        waitForDriverInfo(lock, limit);
        const std::vector<std::string> found = camerasLocked();
        if (address.device.empty()) {
            if (found.empty())
                throw CameraError(server() + " has no camera" + devicesSeen() +
                                  " (is the camera's driver running there?)");
            device_ = found.front();
        } else {
            device_ = address.device;
            // A driver slower than the others says what it is a moment later.
            waitUntil(std::min(end, Clock::now() + std::chrono::seconds(3)),
                      [&] { return s_.serverGone || s_.interfaces.count(device_) > 0; });
            if (std::find(s_.devices.begin(), s_.devices.end(), device_) == s_.devices.end())
                throw CameraError(server() + " has no device \"" + device_ + "\"" + devicesSeen());
            const auto i = s_.interfaces.find(device_);
            // The device is refused only when its DRIVER_INFO says it is no camera. One that has
            // said nothing of itself is accepted by name, though camerasLocked does not list it.
            if (i != s_.interfaces.end() && !(i->second & kCcdInterface))
                throw CameraError("the device \"" + device_ + "\" at " + address.host + ":" +
                                  std::to_string(address.port) + " is not a camera" +
                                  (found.empty() ? "" : " (its cameras: " + quoted(found) + ")"));
        }
        // Flags from an earlier camera, or from before this point, must not pass for this one's.
        // readProperties sets them again from the properties the library already holds.
        s_.hasConnection = s_.connectedOn = s_.hasExposure = s_.hasAbort = false;
        s_.hasBinning = s_.hasPicture = false;
        lock.unlock();
        // Pictures of this camera come with its properties on this connection.
        setBLOBMode(B_ALSO, device_.c_str(), nullptr);
        // Its properties again, now that they are read (they came before the
        // device was chosen).
        lock.lock();
        // Needed because the server does not repeat a property that has not changed: without this,
        // one received before the device was chosen would stay unseen.
        readProperties(lock);
        waitUntil(end, [&] { return s_.hasConnection || s_.serverGone; });
        // A camera that is already on gets no command. One whose CONNECTION did not come in time
        // counts as off.
        if (!s_.connectedOn) {
            lock.unlock();
            connectDevice(device_.c_str());
            lock.lock();
        }
        const bool ready =
            waitUntil(end, [&] { return (s_.connectedOn && s_.hasExposure) || s_.serverGone; });
        // Asked before `ready`, which is also true when the server went away.
        if (s_.serverGone)
            throw CameraError(server() + " closed the connection while the camera \"" + device_ +
                              "\" was connecting" + said());
        if (!ready)
            throw CameraError("the camera \"" + device_ + "\" did not connect within " +
                              secondsText(limit.count()) + said());
        // The rest of its properties come in the same burst.
        waitUntil(std::min(end, Clock::now() + std::chrono::seconds(2)),
                  [&] { return s_.hasBinning && s_.hasPicture; });
        lock.unlock();
        // The picture to this client, as FITS: a camera left uploading to its
        // own disk, or sending its native format, would send none the readers take.
        chooseSwitch("UPLOAD_MODE", "UPLOAD_CLIENT");
        // No answer is awaited for either switch. Should the camera still send another format,
        // savePicture refuses the picture by its extension.
        chooseSwitch("CCD_TRANSFER_FORMAT", "FORMAT_FITS");
    }

    std::string device() const override { return device_; }

    void setBinning(int binning) override {
        std::unique_lock lock(mutex_);
        requireCamera();
        // Nothing is sent for a binning already in force. After an alert it is sent again, since
        // the last request was refused.
        if (s_.binning == binning && s_.binningState != IPS_ALERT) return;
        if (!s_.hasBinning)
            throw CameraError("the camera \"" + device_ + "\" has no binning (CCD_BINNING)");
        // Read under the lock before sending, so even an answer that comes at once raises the
        // count above it.
        const long reports = s_.binningReports;
        lock.unlock();
        INDI::PropertyNumber bin = getDevice(device_.c_str()).getNumber("CCD_BINNING");
        if (!bin.isValid())
            throw CameraError("the camera \"" + device_ + "\" has no binning (CCD_BINNING)");
        for (auto* name : {"HOR_BIN", "VER_BIN"})
            if (auto* w = bin.findWidgetByName(name)) {
                if (binning < w->getMin() || binning > w->getMax())
                    throw CameraError("the camera \"" + device_ + "\" bins " +
                                      std::to_string(static_cast<int>(w->getMin())) + " to " +
                                      std::to_string(static_cast<int>(w->getMax())) + ", not " +
                                      std::to_string(binning));
                w->setValue(binning);
            }
        sendNewNumber(bin);
        lock.lock();
        // Its answer: the binning asked for, or a refusal (a report of the
        // old binning may come first, from before the request).
        changed_.wait_for(lock, std::chrono::seconds(5), [&] {
            // Going from 1 to 2, a late report of 1 does not end the wait, nor does 2 while still
            // busy; 2 with another state does. An alert ends it too, but only one reported after
            // the request, as an old alert does not raise the count.
            return s_.serverGone || (s_.binningReports > reports &&
                                     ((s_.binning == binning && s_.binningState != IPS_BUSY) ||
                                      s_.binningState == IPS_ALERT));
        });
        if (s_.serverGone) throw CameraError(goneText("while binning was set"));
        // After 5 seconds without an answer the last reported binning decides, so a camera that
        // kept the old one ends here as well.
        if (s_.binning != binning || s_.binningState == IPS_ALERT)
            throw CameraError("the camera \"" + device_ + "\" did not take binning " +
                              std::to_string(binning) + said());
    }

    // Sends the exposure time and waits until the count of received pictures moves. The lock is
    // held only around s_, not around calls into the library or the stop request, since both may
    // need it again.
    CapturedFrame expose(double seconds, Seconds spare, const StopRequest& stop) override {
        std::unique_lock lock(mutex_);
        requireCamera();
        const long before = s_.frames;
        // Emptied so that an older message is neither quoted as the reason nor taken below as the
        // sign of a refusal.
        s_.lastMessage.clear();
        lock.unlock();
        INDI::PropertyNumber exposure = getDevice(device_.c_str()).getNumber("CCD_EXPOSURE");
        auto* value =
            exposure.isValid() ? exposure.findWidgetByName("CCD_EXPOSURE_VALUE") : nullptr;
        if (!value) throw CameraError("the camera \"" + device_ + "\" has no CCD_EXPOSURE");
        // The limits come from the camera's own property, so a time it cannot take is refused
        // before anything is sent.
        if (seconds < value->getMin() || seconds > value->getMax()) {
            std::ostringstream o;
            o << "the camera \"" << device_ << "\" exposes " << value->getMin() << " to "
              << value->getMax() << " s, not " << seconds << " s";
            throw CameraError(o.str());
        }
        value->setValue(seconds);
        sendNewNumber(exposure);
        lock.lock();
        // Counted from the sending: 30 s with 60 s to spare ends 90 s from now.
        const auto end =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(Seconds(seconds) + spare);
        bool started = false;
        while (s_.frames == before) {
            if (s_.serverGone) throw CameraError(goneText("during the exposure"));
            // The state may still be the alert of an earlier exposure until the camera answers. So
            // an alert counts only once Busy was seen or a message has come since the request.
            started = started || s_.exposureState == IPS_BUSY;
            // Alert after it began (or at once: a refused exposure) is a failure.
            if (s_.exposureState == IPS_ALERT && (started || !s_.lastMessage.empty()))
                throw CameraError("the camera \"" + device_ + "\" failed the exposure" + said());
            if (stop) {
                // Unlocked: a window pumps its events there (see connect).
                lock.unlock();
                if (stop()) throw CameraStopped("exposure stopped; " + abortText());
                lock.lock();
                // The picture may have come while the stop was asked; without this, a deadline
                // passed meanwhile would throw it away.
                if (s_.frames != before) break;
            }
            if (Clock::now() >= end) {
                // Unlocked first, because abortText locks mutex_ itself and a std::mutex cannot be
                // locked twice by one thread.
                lock.unlock();
                throw CameraError("no picture came from the camera \"" + device_ + "\" within " +
                                  secondsText(seconds + spare.count()) + "; " + abortText());
            }
            // A wake without a picture does no harm, as the loop tests everything again. The time
            // limit also covers messages, which do not notify.
            changed_.wait_for(lock, kStopPoll);
        }
        // Copied under the lock, so a later picture cannot change the one returned.
        return s_.frame;
    }

    bool abortExposure() noexcept override {
        try {
            {
                // A scope of its own, so the lock is free again before the library is called.
                std::lock_guard lock(mutex_);
                if (s_.serverGone || !s_.hasAbort) return false;
            }
            INDI::PropertySwitch sw = getDevice(device_.c_str()).getSwitch("CCD_ABORT_EXPOSURE");
            if (!sw.isValid()) return false;
            // Clears the switch in the library's copy, so only ABORT is sent as on.
            sw.reset();
            if (auto* w = sw.findWidgetByName("ABORT")) w->setState(ISS_ON);
            sendNewSwitch(sw);
            std::unique_lock lock(mutex_);
            changed_.wait_for(lock, std::chrono::seconds(5),
                              [&] { return s_.serverGone || s_.exposureState != IPS_BUSY; });
            // Only Busy means an exposure is running; an alert after the abort therefore counts as
            // ended.
            return !s_.serverGone && s_.exposureState != IPS_BUSY;
        } catch (...) {
            return false;
        }
    }

    bool exposing() const override {
        std::lock_guard lock(mutex_);
        return !s_.serverGone && s_.exposureState == IPS_BUSY;
    }

  protected:
    void newDevice(INDI::BaseDevice device) override {
        std::lock_guard lock(mutex_);
        const std::string name = device.getDeviceName();
        // A device can be named here or first by its DRIVER_INFO in take(), and both look before
        // adding. The order matters: an empty address takes the first camera of the list.
        if (std::find(s_.devices.begin(), s_.devices.end(), name) == s_.devices.end())
            s_.devices.push_back(name);
        changed_.notify_all();
    }
    void newProperty(INDI::Property p) override { take(p); }
    void updateProperty(INDI::Property p) override { take(p); }
    void newMessage(INDI::BaseDevice device, int id) override {
        std::lock_guard lock(mutex_);
        // Messages of other devices on the server are dropped, so that said() quotes only the
        // chosen camera.
        if (device_ != device.getDeviceName()) return;
        s_.lastMessage = device.messageQueue(id);
        // INDI puts a time stamp before the text. YYYY-MM-DDTHH:MM:SS is 19 characters, so its ":
        // " stands at 19 and is cut off; one at 24 or later belongs to the message.
        if (auto colon = s_.lastMessage.find(": "); colon != std::string::npos && colon < 24)
            s_.lastMessage = s_.lastMessage.substr(colon + 2);
    }
    void serverDisconnected(int) override {
        std::lock_guard lock(mutex_);
        s_.serverGone = true;
        // Wakes whoever waits at once; the waits for an answer test serverGone, so they need not
        // run to their time limit.
        changed_.notify_all();
    }

  private:
    void reachServer(const std::string& host, int port) {
        // cameras() followed by connect() thus shares one connection and the devices it has
        // already named.
        if (isServerConnected()) return;
        host_ = host;
        port_ = port;
        setServer(host.c_str(), static_cast<unsigned>(port));
        setConnectionTimeout(3, 0);
        if (!connectServer())
            throw CameraError("no INDI server answers at " + host + ":" + std::to_string(port) +
                              " (is indiserver running there with the camera's driver?)");
    }

    // Until every device named has said what it is and no other came for a
    // moment, or none came for two seconds (a driver without DRIVER_INFO
    // says nothing of itself).
    void waitForDriverInfo(std::unique_lock<std::mutex>& lock, Seconds limit) {
        const auto end = Clock::now() + std::chrono::duration_cast<Clock::duration>(limit);
        const auto known = [&] {
            // Without this, an empty list would count as fully known, since the loop would find
            // nothing missing.
            if (s_.devices.empty()) return false;
            for (const auto& d : s_.devices)
                if (!s_.interfaces.count(d)) return false;
            return true;
        };
        for (;;) {
            if (s_.serverGone || Clock::now() >= end) break;
            const std::size_t seen = s_.devices.size();
            const bool all = known();
            const auto quiet =
                all ? std::chrono::milliseconds(1000) : std::chrono::milliseconds(2000);
            changed_.wait_until(lock, std::min(end, Clock::now() + quiet));
            if (s_.devices.size() != seen || known() != all) continue;
            // Quiet for a while: all is known, or what is missing never comes.
            if (all || seen > 0) break;
        }
        // A server lost after naming devices is not an error yet: cameras() can still list them,
        // and connect() reports the loss itself.
        if (s_.serverGone && s_.devices.empty())
            throw CameraError(server() + " closed the connection before naming its devices");
    }

    // The caller must hold mutex_. DRIVER_INTERFACE is a sum of bits, so the camera's bit is
    // tested, not the whole value: 6 is a camera (2) that also guides (4).
    std::vector<std::string> camerasLocked() const {
        std::vector<std::string> out;
        for (const auto& d : s_.devices)
            if (auto i = s_.interfaces.find(d);
                i != s_.interfaces.end() && (i->second & kCcdInterface))
                out.push_back(d);
        return out;
    }

    // The chosen device's properties as the library holds them.
    void readProperties(std::unique_lock<std::mutex>& lock) {
        // take() locks for each property, so the caller's lock has to be given up for the loop.
        lock.unlock();
        INDI::BaseDevice device = getDevice(device_.c_str());
        if (device.isValid())
            for (auto p : device.getProperties())
                take(p);
        lock.lock();
    }

    // Runs on the library's thread for new and changed properties, and on the caller's through
    // readProperties. It must be entered without the lock.
    void take(INDI::Property p) {
        std::lock_guard lock(mutex_);
        if (p.isNameMatch("DRIVER_INFO")) {
            INDI::PropertyText t(p);
            const std::string name = p.getDeviceName();
            if (std::find(s_.devices.begin(), s_.devices.end(), name) == s_.devices.end())
                s_.devices.push_back(name);
            // A missing or unreadable value becomes 0: the device is then known, but is not a
            // camera.
            if (auto* w = t.findWidgetByName("DRIVER_INTERFACE"))
                s_.interfaces[name] = static_cast<unsigned>(
                    std::strtoul(w->getText() ? w->getText() : "0", nullptr, 10));
            changed_.notify_all();
        }
        // DRIVER_INFO is kept for every device, as it is needed to choose one; the rest only for
        // the chosen camera.
        if (device_.empty() || device_ != p.getDeviceName()) return;
        if (p.isNameMatch("CONNECTION")) {
            INDI::PropertySwitch sw(p);
            auto* on = sw.findWidgetByName("CONNECT");
            s_.hasConnection = true;
            s_.connectedOn = on && on->getState() == ISS_ON;
        } else if (p.isNameMatch("CCD_EXPOSURE")) {
            s_.hasExposure = true;
            s_.exposureState = p.getState();
        } else if (p.isNameMatch("CCD_ABORT_EXPOSURE")) {
            s_.hasAbort = true;
        } else if (p.isNameMatch("CCD_BINNING")) {
            s_.hasBinning = true;
            INDI::PropertyNumber n(p);
            // Only the horizontal value is kept, as setBinning asks for the same value in both
            // directions.
            if (auto* h = n.findWidgetByName("HOR_BIN"))
                s_.binning = static_cast<int>(h->getValue());
            s_.binningState = p.getState();
            ++s_.binningReports;
        } else if (p.isNameMatch("CCD1") && p.getType() == INDI_BLOB) {
            s_.hasPicture = true;
            INDI::PropertyBlob b(p);
            auto* w = b.findWidgetByName("CCD1");
            // Defining the property sends no picture: only a BLOB with bytes is one.
            if (w && w->getBlob() && w->getBlobLen() > 0 && p.getState() == IPS_OK) {
                s_.frame.bytes = w->getBlobAsString();
                s_.frame.format = w->getFormat() ? w->getFormat() : "";
                // Raised after bytes and format are in place and under the same lock, so expose
                // never sees a new count with an old picture.
                ++s_.frames;
            }
        }
        changed_.notify_all();
    }

    // Puts a switch on the element when the camera has both (best effort).
    void chooseSwitch(const char* property, const char* element) {
        // Called without the lock: sending may bring an answer through take(). A camera without
        // the property or the element is left as it is.
        INDI::PropertySwitch sw = getDevice(device_.c_str()).getSwitch(property);
        if (!sw.isValid()) return;
        auto* w = sw.findWidgetByName(element);
        if (!w || w->getState() == ISS_ON) return;
        // The other elements go off first, so that exactly one is on in what is sent.
        sw.reset();
        w->setState(ISS_ON);
        sendNewSwitch(sw);
    }

    // The caller must hold mutex_. The lost server is told first, as connectedOn may still be true
    // from before.
    void requireCamera() const {
        if (s_.serverGone) throw CameraError(goneText("earlier"));
        if (!s_.connectedOn || !s_.hasExposure)
            throw CameraError("not connected to the camera" +
                              (device_.empty() ? "" : " \"" + device_ + "\""));
    }

    // Aborts and says what came of it, for the end of an error message. The caller must not hold
    // mutex_. The reasons go from the lost server to the missing abort, which leaves a camera that
    // did not stop in time.
    std::string abortText() noexcept {
        if (abortExposure()) return "the exposure was aborted";
        std::lock_guard lock(mutex_);
        if (s_.serverGone) return "no abort could be sent: the server went away";
        if (!s_.hasAbort) return "the camera has no abort: it finishes the exposure";
        return "abort sent, but the camera still reports an exposure";
    }

    std::string server() const {
        return "the INDI server at " + host_ + ":" + std::to_string(port_);
    }
    std::string goneText(const std::string& when) const { return server() + " went away " + when; }
    std::string said() const { return s_.lastMessage.empty() ? "" : ": " + s_.lastMessage; }
    std::string devicesSeen() const {
        return s_.devices.empty() ? "" : " (it has " + quoted(s_.devices) + ")";
    }
    static std::string quoted(const std::vector<std::string>& names) {
        // The first few: a server with many would fill the screen.
        constexpr std::size_t kNamed = 10;
        std::string out;
        // Of twelve names the first ten are quoted, followed by "and 2 more".
        for (std::size_t i = 0; i < names.size() && i < kNamed; ++i)
            out += (out.empty() ? "\"" : ", \"") + names[i] + "\"";
        if (names.size() > kNamed) out += " and " + std::to_string(names.size() - kNamed) + " more";
        return out;
    }
    static std::string secondsText(double s) {
        std::ostringstream o;
        o << s << " s";
        return o.str();
    }

    std::string host_;
    int port_ = 0;
    // Empty until connect() chooses. It is also the filter of take() and newMessage(), so it is
    // set under mutex_.
    std::string device_;
    // Mutable because exposing() is const and has to lock.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    CameraState s_;
};

} // namespace

// The caller owns the link and must delete it; CameraLink's virtual destructor then runs the
// disconnect above.
CameraLink* newIndiCameraLink() {
    return new IndiCameraLink;
}
