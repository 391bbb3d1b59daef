// The camera of a window tool: the one chosen on its Settings tab (kept in
// Preferences.ini), connected at its first use, each exposure waited for
// with the window's events pumped, so Esc or closing the window aborts it.
// Each picture is saved complete into the camera's folder and read from
// there as a watched folder's picture is.
#pragma once

#include "gui/qt_widgets.h"
#include "mount/camera_link.h"
#include "platform/dialogs.h"
#include "settings/workspace.h"

#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;

class WindowCamera {
  public:
    WindowCamera(Workspace& workspace, TRunControl& run, QPlainTextEdit* log, QLabel* state);
    ~WindowCamera();
    // The connected camera; throws CameraError (said first) when none is
    // chosen or it is not there.
    CameraLink& link();
    // Exposes for `seconds` and saves the picture into folder(); its path.
    // CameraStopped on Esc (the exposure aborted).
    std::string take(double seconds);
    // Where the camera's pictures go: "Camera" beside Preferences.ini.
    std::string folder() const;
    // Aborts an exposure under way (a closing window).
    void abortNow();
    void say(const std::string& text);

  private:
    Workspace& workspace_;
    TRunControl& run_;
    QPlainTextEdit* log_;
    QLabel* state_;
    std::unique_ptr<CameraLink> link_;
    int taken_ = 0;
};

// The exposure a lens preset recommends ("1 s", "0.5", "2 sec"): its number
// of seconds, or `fallback` when it has none.
double exposureSeconds(const std::string& text, double fallback = 1);
