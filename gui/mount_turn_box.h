// axisaim's "Turn the mount for me": on the Live tab, a tick and the angle.
// Once the first picture of a watched folder is read, the mount turns in
// R.A. by the angle (the second picture is then the camera's next one); when
// the user stops watching, it turns back. Esc or closing the window stops a
// turn (abort sent), and nothing else makes the mount move.
#pragma once

#include "gui/window_mount.h"
#include "mount/mount_turn.h"

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QDoubleSpinBox;
class QWidget;

namespace polar {

class MountTurnBox {
  public:
    MountTurnBox(QWidget* tab, int x, int y, TDialogs& dialogs, Workspace& workspace,
                 TRunControl& run, QPlainTextEdit* log);

    QCheckBox* CheckBoxTurnMount;
    QDoubleSpinBox* SpinTurnAngle; // degrees, 60 by default
    QLabel* LabelMount;

    // Moves the row so its left top is at (x, y) of the tab.
    void place(int x, int y);
    static constexpr int kHeight = 27;

    // The first picture was read (a new one each time the chain restarts).
    void firstPictureRead();
    // The user ended the alignment: the mount goes back where it was.
    void alignmentEnded();
    bool turned() const { return turn_ && turn_->turned(); }
    // The window's big words: what the mount is doing while it turns, and
    // what to do once it has.
    std::function<void(const std::string&)> sayAloud;
    WindowMount& mount() { return mount_; }

  private:
    // Runs a mount step with the window's stop; faults are said, never thrown.
    template <class Step> void step(Step&& step);
    TDialogs& dialogs_;
    TRunControl& run_;
    WindowMount mount_;
    std::unique_ptr<MountTurn> turn_;
};

} // namespace polar
