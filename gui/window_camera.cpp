/*
 * Connects the chosen camera when it is first needed and takes pictures with it, reporting each
 * step in the log. take() gets its camera from link(), which reuses an open connection or makes
 * one. Both waits are given a callback that handles window events and then reads the run's cancel
 * flag, so they can be stopped while the window stays alive. Errors are said first, then thrown on
 * to the caller.
 */
#include "gui/window_camera.h"

#include "platform/folders.h"
#include "platform/numbers.h"

#include <QLabel>
#include <QPlainTextEdit>

#include <cstdlib>
#include <filesystem>

WindowCamera::WindowCamera(Workspace& workspace, TRunControl& run, QPlainTextEdit* log,
                           QLabel* state)
    : workspace_(workspace), run_(run), log_(log), state_(state) {}

WindowCamera::~WindowCamera() {
    abortNow();
}

void WindowCamera::say(const std::string& text) {
    log_->appendPlainText(QString::fromStdString("Camera: " + text));
    // The state label is optional; the log is not.
    if (state_) {
        state_->setText(QString::fromStdString("Camera: " + text));
        state_->setToolTip(state_->text());
    }
}

CameraLink& WindowCamera::link() {
    if (link_) return *link_;
    const auto address = rememberedCameraAddress(workspace_.store.preferences());
    if (!address) {
        const std::string why = "no camera is chosen: choose it on the Settings tab";
        say(why);
        throw CameraError(why);
    }
    say("connecting to " + address->text());
    // Held locally until connect() succeeds, so a failed attempt leaves link_ empty and the next
    // call starts afresh.
    auto link = makeCameraLink();
    try {
        link->connect(*address, CameraLink::Seconds(10), [this] {
            pumpWindowEvents();
            return run_.cancelRequested();
        });
    } catch (const CameraError& e) {
        say(e.what());
        throw;
    }
    say(link->device() + " connected");
    link_ = std::move(link);
    return *link_;
}

std::string WindowCamera::folder() const {
    // Joined without a separator, so the store's folder has to end in one.
    return workspace_.store.folder() + "Camera";
}

std::string WindowCamera::take(double seconds) {
    CameraLink& camera = link();
    std::error_code ec;
    std::filesystem::create_directories(platform::fsPath(folder()), ec);
    say("exposing " + formatFixed(seconds, seconds < 1 ? 2 : 1) + " s (Esc stops)");
    try {
        // The number is raised before the exposure, so a failed or stopped one uses it up.
        const std::string path = takePicture(camera, seconds, folder(), ++taken_, [this] {
            pumpWindowEvents();
            return run_.cancelRequested();
        });
        say(platform::extractFileName(path) + " taken");
        return path;
    } catch (const CameraError& e) {
        // A stop by the user is also a CameraError, but it keeps the connection for the next
        // picture.
        say(e.what());
        // A camera that went away is connected anew at the next picture.
        if (!dynamic_cast<const CameraStopped*>(&e)) link_.reset();
        throw;
    }
}

void WindowCamera::abortNow() {
    if (link_ && link_->exposing()) link_->abortExposure();
}

// Reads the leading number and ignores what follows: "2 sec" gives 2. Text without a number, zero
// and negative values give the fallback. strtod follows the process's locale, which
// installQtPlatform sets to a decimal point.
double exposureSeconds(const std::string& text, double fallback) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double v = std::strtod(begin, &end);
    return end != begin && v > 0 ? v : fallback;
}
