// The camera in the loop: a camera reached through the device layer (INDI on
// Linux) takes the pictures itself instead of the user's capture program.
// A picture is exposed, received whole from the server (FITS), and written
// into a folder complete or not at all, where the readers take it as any
// other picture.
#pragma once

#include "mount/mount_link.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// A camera is reached as a mount is: "HOST:PORT/DEVICE"; no device names the
// server's only camera (its first one when it has several).
MountAddress parseCameraAddress(const std::string& text);

// The address and device remembered in the preferences (keys camera_host,
// camera_port, camera_device; an empty device: the server's first camera),
// none when no camera was chosen; and its remembering.
std::optional<MountAddress> rememberedCameraAddress(const Preferences& preferences);
bool rememberCameraAddress(const SettingsStore& store, const MountAddress& address,
                           std::string& error);
// The mount's address when one was chosen (mount_host set), else none.
std::optional<MountAddress> chosenMountAddress(const Preferences& preferences);

// Anything the camera or its server did not do, in words naming the camera.
struct CameraError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// An exposure stopped because the user asked (the abort was sent).
struct CameraStopped : CameraError {
    using CameraError::CameraError;
};

// A picture as the camera sent it.
struct CapturedFrame {
    std::string bytes;
    std::string format = ".fits"; // the extension the server gave
};

class CameraLink {
  public:
    using Seconds = std::chrono::duration<double>;
    using StopRequest = std::function<bool()>;

    virtual ~CameraLink() = default;
    // The camera devices (CCD interface) of the server, by name; throws
    // CameraError when no server answers there.
    virtual std::vector<std::string> cameras(const std::string& host, int port,
                                             Seconds limit = Seconds(5)) = 0;
    // Connects to the server and the camera (connecting the device when it
    // is not); an empty device takes the server's first camera.
    virtual void connect(const MountAddress& address, Seconds limit = Seconds(10),
                         const StopRequest& stop = {}) = 0;
    // The camera connected to.
    virtual std::string device() const = 0;
    // Binning N×N; throws CameraError when the camera refuses it.
    virtual void setBinning(int binning) = 0;
    // Exposes for `seconds` and waits for the picture, asking `stop` a few
    // times a second: a stop or a time past the exposure plus `spare` aborts
    // the exposure and throws (CameraStopped on a stop).
    virtual CapturedFrame expose(double seconds, Seconds spare = Seconds(60),
                                 const StopRequest& stop = {}) = 0;
    // Aborts an exposure under way (best effort, never throws); true once
    // the camera reports no exposure.
    virtual bool abortExposure() noexcept = 0;
    // True while the camera reports an exposure under way.
    virtual bool exposing() const = 0;
};

// The link this build has: INDI on Linux (through the module aimkit-mount);
// elsewhere one that says the camera link is not available.
std::unique_ptr<CameraLink> makeCameraLink();
// A link to no camera: every call that needs the camera throws CameraError
// with the reason.
std::unique_ptr<CameraLink> unavailableCameraLink(std::string why);

// Writes the frame into the folder complete (a temporary file, renamed into
// place) under a name of its own: "capture-2026-12-18-093000-1.fits" of the
// UTC time and the number; the path. Throws CameraError naming the folder.
std::string savePicture(const CapturedFrame& frame, const std::string& folder, int number);

// Exposes and saves in one step, as every tool takes a picture.
std::string takePicture(CameraLink& camera, double seconds, const std::string& folder, int number,
                        const CameraLink::StopRequest& stop = {});
