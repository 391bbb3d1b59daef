// skyaim's mount controls, in a group of their own beside the window's
// design: "Sync mount" (once a picture is solved) tells the mount where it
// really points; "Center..." slews to typed coordinates or the last solved
// picture's centre and centres it with the pictures the camera writes into
// a folder. The state of the mount is said in words under them.
#pragma once

#include "gui/window_mount.h"
#include "mount/centering.h"
#include "proto/astrometry_net.h"

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QWidget;

namespace pointer {

class MountControls {
  public:
    // Placed in the window at (x, y); the options are the window's at the
    // click, the solver the window's own.
    MountControls(QWidget* window, int x, int y, TDialogs& dialogs, Workspace& workspace,
                  TRunControl& run, QPlainTextEdit* log, Solver& solver,
                  std::function<SolveOptions()> options);

    QPushButton *ButtonSyncMount, *ButtonCenter;
    QLabel* LabelMount;

    // A solve ended: its field (J2000) when it solved.
    void solved(const std::optional<FieldSolution>& field);
    void ButtonSyncMountClick();
    void ButtonCenterClick();
    WindowMount& mount() { return mount_; }

  private:
    TDialogs& dialogs_;
    TRunControl& run_;
    QPlainTextEdit* log_;
    Solver& solver_;
    std::function<SolveOptions()> options_;
    WindowMount mount_;
    std::optional<FieldSolution> last_;
};

} // namespace pointer
