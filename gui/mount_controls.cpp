/*
 * Lets the user sync the mount to the last solved picture or centre a target with new pictures.
 * solved() supplies the field that both buttons draw on: the sync needs it, the centring only
 * offers it as the initial text. Both handlers are reached through one wrapper that turns a
 * MountError into words on the mount's label and a message. Positions are kept in radians and
 * J2000, and are converted where they are shown or sent. A centring runs inside its click handler
 * and pumps window events while it waits for pictures, so a cancel can get through.
 */
#include "gui/mount_controls.h"

#include "mount/move_limit.h"
#include "pictures/picture_watch.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <numbers>
#include <sstream>

namespace pointer {

namespace {
constexpr double DEG = std::numbers::pi / 180;

// "83.82 -5.39" or "05:35:16.8 -05:23:24" as a J2000 position (radians).
std::optional<std::pair<double, double>> typedPosition(const std::string& text) {
    std::istringstream in(text);
    std::string a, b, rest;
    // Exactly two words are taken. "05:35:16.8 -05:23:24" passes, but "05 35 16.8 -05 23 24"
    // leaves a third word for `rest` and is refused.
    if (!(in >> a >> b) || (in >> rest)) return std::nullopt;
    const auto ra = parseRightAscension(a);
    const auto dec = parseDeclination(b);
    if (!ra || !dec) return std::nullopt;
    return std::make_pair(*ra, *dec);
}
} // namespace

MountControls::MountControls(QWidget* window, int x, int y, TDialogs& dialogs, Workspace& workspace,
                             TRunControl& run, QPlainTextEdit* log, Solver& solver,
                             std::function<SolveOptions()> options)
    : LabelMount(placedLabel(window, "Mount: not connected", x + 172, y + 4)), dialogs_(dialogs),
      run_(run), log_(log), solver_(solver), options_(std::move(options)),
      mount_(dialogs, workspace, run, log, LabelMount) {
    LabelMount->setFixedWidth(190); // the whole text in its tooltip and the log
    ButtonSyncMount = placed(new QPushButton("Sync mount", window), x, y, 80, 25);
    ButtonSyncMount->setToolTip("Tell the mount it points at the solved picture's centre");
    ButtonSyncMount->setEnabled(false);
    ButtonCenter = placed(new QPushButton("Center...", window), x + 86, y, 80, 25);
    ButtonCenter->setToolTip(
        "Slew to a position and centre it with the pictures the camera writes into a folder");
    // Only MountError is handled here, inside runHandler; other exceptions pass on to runHandler.
    auto on = [this](QPushButton* b, void (MountControls::*handler)()) {
        QObject::connect(b, &QPushButton::clicked, b, [this, handler] {
            runHandler(dialogs_, [&] {
                try {
                    (this->*handler)();
                } catch (const MountError& e) {
                    mount_.say(e.what());
                    dialogs_.message(std::string("Sorry: ") + e.what());
                }
            });
        });
    };
    on(ButtonSyncMount, &MountControls::ButtonSyncMountClick);
    on(ButtonCenter, &MountControls::ButtonCenterClick);
}

// A solve that failed must be reported too, with an empty field: it forgets the earlier one and
// disables the sync, so the mount is not synced to a picture from before.
void MountControls::solved(const std::optional<FieldSolution>& field) {
    last_ = field;
    ButtonSyncMount->setEnabled(field.has_value());
}

void MountControls::ButtonSyncMountClick() {
    if (!last_) return;
    MountLink* mount = mount_.link();
    if (!mount) return;
    double ra, dec;
    // The field is J2000, while the mount is told the position of date, so the conversion comes
    // before both the comparison and the sync.
    mountPositionOfDate(last_->ra, last_->dec, platform::nowLocal(), ra, dec);
    const MountStatus before = mount->status();
    // Measured from the mount's own reading before the sync. It is in degrees and shown in
    // arcminutes: 0.05 becomes 3.00'.
    const double offset = offsetDegrees(before.ra, before.dec, ra, dec);
    // A jump past the limit is most often a mistake: asked first.
    const std::string far = largeMoveWords("The sync", offset);
    // Empty words mean the offset is within the limit, and then no question is asked.
    if (!far.empty() && !dialogs_.confirm("Sync mount", far + "\n\nSync all the same?")) {
        mount_.say("not synced: " + far);
        return;
    }
    mount_.say("syncing to R.A. " + RATOSTR(ra) + " Dec. " + DECTOSTR(dec) + " (of date), " +
               formatFixed(offset * 60, 2) + "' from where it was");
    mount->sync(ra, dec);
    mount_.say("synced; it did not move");
}

void MountControls::ButtonCenterClick() {
    std::string initial;
    // Written in the form typedPosition reads, so the text can be accepted as it is: 1.4629 rad
    // becomes 83.8180. Four decimals of a degree are steps of 0.36 arcseconds.
    if (last_)
        initial =
            formatFixed(normalizedRa(last_->ra) / DEG, 4) + " " + formatFixed(last_->dec / DEG, 4);
    auto text = dialogs_.inputBox(
        "Center",
        "Target R.A. Dec. (J2000, degrees or 05:35:17 -05:23:24); the last solved "
        "picture's centre is filled in",
        initial);
    if (!text) return;
    const auto target = typedPosition(*text);
    if (!target) {
        dialogs_.message("Sorry: \"" + *text + "\" is not R.A. and Dec.");
        return;
    }
    // Target and folder are both settled before the mount link is asked for, so backing out of
    // either question leaves the mount alone.
    auto folder = dialogs_.selectFolder("Folder the camera writes into", "");
    if (!folder) return;
    MountLink* mount = mount_.link();
    if (!mount) return;
    CenterRequest request;
    request.ra2000 = target->first;
    request.dec2000 = target->second;
    // Declared outside the try block, so it also covers the abort in the catch below.
    TRunControl::Scope busy(run_, {ButtonSyncMount, ButtonCenter});
    // The options are read once here; changes made in the window during the run do not reach this
    // centring.
    Centering centering(*mount, solver_, options_(), request);
    const auto nextPicture = [&]() -> std::string {
        PictureWait::Hooks hooks;
        hooks.idle = [&] {
            pumpWindowEvents();
            // Throwing is how a cancel leaves the wait: the hook has no return value to say so,
            // and the catch below takes MountStopped.
            if (run_.cancelRequested()) throw MountStopped("stopped while waiting for a picture");
        };
        // Each call makes a new wait on the same folder, and the run gets one path per call.
        PictureWait wait(*folder, hooks);
        return *wait.next();
    };
    const auto onTry = [&](const CenterTry& t) {
        const std::string name = platform::extractFileName(t.picture);
        if (!t.solved) return mount_.say(name + " not solved: " + t.message);
        mount_.say(name + ": R.A. " + RATOSTR(t.ra) + " Dec. " + DECTOSTR(t.dec) + ", " +
                   formatFixed(t.offset * 60, 2) + "' from the target" +
                   (t.centred ? ": centred" : ""));
    };
    try {
        // False means the tries ran out without reaching the target; success is marked by a beep.
        if (!centering.run(nextPicture, onTry, mount_.stop(),
                           [&](const std::string& s) { mount_.say(s); }))
            mount_.say("not centred after " + std::to_string(request.tries) + " pictures");
        else
            dialogs_.beep();
    } catch (const MountStopped& e) {
        // The abort goes out before anything is said, because a stop can also come from the
        // picture wait, where no mount call was under way to end the motion.
        mount_.abortNow();
        mount_.say(e.what());
    }
}

} // namespace pointer
