/*
 * Turns camera addresses into preferences and back, and writes received pictures to disk.
 * takePicture has the link expose and passes the frame to savePicture, which checks folder and
 * frame before it chooses a name, so a refused picture leaves no file. The link for builds without
 * a camera throws its stored reason from the calls that need one. Faults found here are thrown as
 * CameraError, except a failed save of the address, which returns false with the error text.
 */
#include "mount/camera_link.h"

#include "platform/folders.h"
#include "settings/preferences.h"
#include "settings/settings_store.h"

#include <charconv>
#include <ctime>
#include <filesystem>

MountAddress parseCameraAddress(const std::string& text) {
    MountAddress fallback;
    // A camera address without a device must stay without one, so the default device of a mount
    // address is not passed on.
    fallback.device.clear();
    return parseMountAddress(text, fallback);
}

std::optional<MountAddress> rememberedCameraAddress(const Preferences& preferences) {
    auto host = preferences.get("camera_host");
    if (!host || host->empty()) return std::nullopt;
    MountAddress a;
    a.host = *host;
    a.device = preferences.get("camera_device", "");
    if (auto port = preferences.get("camera_port")) {
        int p = 0;
        // The number must fill the whole value: "7624x" stops at the x and "70000" is out of
        // range, so both keep the default port.
        auto [end, ec] = std::from_chars(port->data(), port->data() + port->size(), p);
        // A port edited into something else: the default.
        if (ec == std::errc() && end == port->data() + port->size() && p >= 1 && p <= 65535)
            a.port = p;
    }
    return a;
}

bool rememberCameraAddress(const SettingsStore& store, const MountAddress& address,
                           std::string& error) {
    return store.remember({{"camera_host", address.host},
                           {"camera_port", std::to_string(address.port)},
                           {"camera_device", address.device}},
                          error);
}

std::optional<MountAddress> chosenMountAddress(const Preferences& preferences) {
    auto host = preferences.get("mount_host");
    if (!host || host->empty()) return std::nullopt;
    return rememberedMountAddress(preferences);
}

std::string savePicture(const CapturedFrame& frame, const std::string& folder, int number) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(platform::fsPath(folder), ec))
        throw CameraError("cannot save the camera's picture into \"" + folder + "\": not a folder");
    if (frame.bytes.empty()) throw CameraError("the camera sent an empty picture");
    // No format counts as FITS, and "fits" without its dot becomes ".fits".
    std::string extension = frame.format.empty() ? ".fits" : frame.format;
    if (extension[0] != '.') extension = "." + extension;
    // ".fits.fz" and the like are not pictures the readers take.
    if (extension != ".fits" && extension != ".fit")
        throw CameraError("the camera sent a picture as \"" + extension +
                          "\", not FITS: set its upload format to FITS");
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &utc);
    // Never over another picture: the readers may be reading it.
    std::string path;
    // The stamp counts whole seconds, so two pictures can ask for one name: after "-1.fits" comes
    // "-1-1.fits", then "-1-2.fits".
    for (int extra = 0;; ++extra) {
        path = folder + "/capture-" + stamp + "-" + std::to_string(number) +
               (extra ? "-" + std::to_string(extra) : "") + extension;
        if (!fs::exists(platform::fsPath(path), ec)) break;
    }
    std::string error;
    if (!platform::replaceFile(path, frame.bytes, error))
        throw CameraError("the camera's picture was not saved into \"" + folder + "\": " + error);
    return path;
}

std::string takePicture(CameraLink& camera, double seconds, const std::string& folder, int number,
                        const CameraLink::StopRequest& stop) {
    // A 30 s exposure is given up after 90 s. A stop or a failure throws out of expose, so nothing
    // is written then.
    return savePicture(camera.expose(seconds, CameraLink::Seconds(60), stop), folder, number);
}

namespace {
class UnavailableCameraLink : public CameraLink {
  public:
    explicit UnavailableCameraLink(std::string why) : why_(std::move(why)) {}
    std::vector<std::string> cameras(const std::string&, int, Seconds) override {
        throw CameraError(why_);
    }
    void connect(const MountAddress&, Seconds, const StopRequest&) override {
        throw CameraError(why_);
    }
    std::string device() const override { return {}; }
    void setBinning(int) override { throw CameraError(why_); }
    CapturedFrame expose(double, Seconds, const StopRequest&) override { throw CameraError(why_); }
    // The calls that only ask or stop answer for an idle camera instead of throwing; this one is
    // noexcept, so a throw would end the program.
    bool abortExposure() noexcept override { return false; }
    bool exposing() const override { return false; }

  private:
    std::string why_;
};
} // namespace

std::unique_ptr<CameraLink> unavailableCameraLink(std::string why) {
    return std::make_unique<UnavailableCameraLink>(std::move(why));
}
