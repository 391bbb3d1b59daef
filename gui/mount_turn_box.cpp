/*
 * Turns the mount after the first picture and back again at the end of the alignment.
 * firstPictureRead makes a MountTurn and keeps it in turn_; alignmentEnded uses that same object
 * to go back, then drops it. Both run through step(), which holds the busy scope and turns the
 * faults it catches into words on the label.
 */
#include "gui/mount_turn_box.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QWidget>

namespace polar {

MountTurnBox::MountTurnBox(QWidget* tab, int x, int y, TDialogs& dialogs, Workspace& workspace,
                           TRunControl& run, QPlainTextEdit* log)
    : CheckBoxTurnMount(new QCheckBox("Turn the mount for me", tab)),
      SpinTurnAngle(placed(new QDoubleSpinBox(tab), x + 180, y, 70, 23)),
      LabelMount(placedLabel(tab, "", x + 258, y + 4)), dialogs_(dialogs), run_(run),
      mount_(dialogs, workspace, run, log, LabelMount) {
    // The tick box was made without a position; this sets it and puts the other two where they
    // already are.
    place(x, y);
    CheckBoxTurnMount->setToolTip("After the first picture, turn the mount in R.A. by the angle; "
                                  "turn it back when watching stops (Esc stops the mount)");
    SpinTurnAngle->setRange(-MountTurn::kMaxAngle, MountTurn::kMaxAngle);
    SpinTurnAngle->setDecimals(0);
    SpinTurnAngle->setValue(MountTurn::kDefaultAngle);
    SpinTurnAngle->setSuffix("\xC2\xB0");
    SpinTurnAngle->setToolTip("How far the mount turns in R.A. (5 to 120 degrees, either way)");
    LabelMount->setFixedWidth(150);
}

void MountTurnBox::place(int x, int y) {
    CheckBoxTurnMount->move(x, y + 2);
    SpinTurnAngle->move(x + 180, y);
    LabelMount->move(x + 258, y + 4);
}

// Three kinds of fault end here. A stop and an invalid argument are said on the label only, while
// a mount fault also opens a message.
template <class Step> void MountTurnBox::step(Step&& step) {
    TRunControl::Scope busy(run_, {CheckBoxTurnMount, SpinTurnAngle});
    try {
        step();
    } catch (const MountStopped& e) {
        mount_.say(e.what());
    } catch (const MountError& e) {
        mount_.say(e.what());
        // The dialog opens inside the busy scope, so the cursor is put back first.
        busy.restoreCursor();
        dialogs_.message(std::string("Sorry: ") + e.what());
    } catch (const std::invalid_argument& e) {
        mount_.say(e.what());
    }
}

void MountTurnBox::firstPictureRead() {
    if (!CheckBoxTurnMount->isChecked()) return;
    step([&] {
        MountLink* mount = mount_.link();
        // Leaves only the lambda: without a link, turn_ keeps what it held.
        if (!mount) return;
        // A new first picture: the mount turns on from where it is now.
        turn_ = std::make_unique<MountTurn>(*mount, SpinTurnAngle->value());
        const std::string angle = std::to_string(static_cast<int>(turn_->angle())) + "\xC2\xB0";
        mount_.say("turning " + angle + " in R.A. (Esc stops)");
        if (sayAloud) sayAloud("The mount is turning " + angle + " in R.A.: wait until it stops");
        // When this throws, the lines after it are skipped, so no second picture is asked for.
        // turn_ stays, and its turned() decides whether alignmentEnded has anything to undo.
        turn_->turn(mount_.stop(), mount_.progress());
        mount_.say(turn_->said());
        if (sayAloud) sayAloud("The mount has turned " + angle + ": take the second picture");
    });
}

void MountTurnBox::alignmentEnded() {
    if (!turned()) return;
    step([&] {
        mount_.say("turning back (Esc stops)");
        turn_->turnBack(mount_.stop(), mount_.progress());
        mount_.say(turn_->said());
    });
    // Reached also after a stop or fault that step() caught, so the way back is tried once; a
    // second call finds turned() false.
    turn_.reset();
}

} // namespace polar
