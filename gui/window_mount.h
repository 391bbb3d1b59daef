// The mount of a window tool: connected at its first use (the address chosen
// on the Settings tab; asked, prefilled with the remembered one, only when
// none is, and remembered when it answers),
// waited for with the window's events pumped, so Esc or closing the window
// stops a slew (abort sent). Every step is said in the window's log and in
// its mount label.
#pragma once

#include "gui/qt_widgets.h"
#include "mount/mount_link.h"
#include "platform/dialogs.h"
#include "settings/workspace.h"

#include <functional>
#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;

class WindowMount {
  public:
    WindowMount(TDialogs& dialogs, Workspace& workspace, TRunControl& run, QPlainTextEdit* log,
                QLabel* state);
    ~WindowMount();
    // The connected mount; nullptr when the user cancelled the address.
    // Throws MountError when the mount is not there (said first).
    MountLink* link();
    bool connected() const { return link_ && link_->connected(); }
    // While a slew runs: the window's events, and Esc / close as a stop.
    MountLink::StopRequest stop();
    // The position reached so far, in the mount label.
    MountLink::Progress progress();
    // Stops any motion now (Esc outside a run, a closing window).
    void abortNow();
    // A line in the log and the label.
    void say(const std::string& text);

  private:
    TDialogs& dialogs_;
    Workspace& workspace_;
    TRunControl& run_;
    QPlainTextEdit* log_;
    QLabel* state_;
    std::unique_ptr<MountLink> link_;
};
