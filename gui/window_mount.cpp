/*
 * Connects a window to its telescope mount, shows the mount's state and stops a slew on Esc or
 * when the object goes. link() returns the open connection or makes one, from the chosen address
 * or by asking. stop() and progress() build the callbacks for a slew: one handles events and tells
 * whether to stop, the other shows the position. Both hold this object's address, so they must not
 * outlive it.
 */
#include "gui/window_mount.h"

#include "gui/qt_widgets.h"
#include "mount/camera_link.h"
#include "polar/astro_calcul.h"
#include "settings/preferences.h"

#include <QLabel>
#include <QPlainTextEdit>

WindowMount::WindowMount(TDialogs& dialogs, Workspace& workspace, TRunControl& run,
                         QPlainTextEdit* log, QLabel* state)
    : dialogs_(dialogs), workspace_(workspace), run_(run), log_(log), state_(state) {
    // Esc stops the mount whether a run is going or not, after what it did before.
    run_.onEscape = [this, before = run_.onEscape] {
        // The earlier handler may be empty, and calling an empty std::function throws.
        if (before) before();
        abortNow();
    };
}

WindowMount::~WindowMount() {
    abortNow();
}

void WindowMount::say(const std::string& text) {
    log_->appendPlainText(QString::fromStdString("Mount: " + text));
    state_->setText(QString::fromStdString("Mount: " + text));
    state_->setToolTip(state_->text());
}

// Gives null when the user cancels the question for an address, and throws MountError when the
// address is bad or the connection fails, so callers must handle both. A link that is no longer
// connected is replaced.
MountLink* WindowMount::link() {
    if (link_ && link_->connected()) return link_.get();
    const Preferences preferences = workspace_.store.preferences();
    const MountAddress remembered = rememberedMountAddress(preferences);
    // The mount chosen on the Settings tab; asked only when none is.
    std::optional<MountAddress> chosen = chosenMountAddress(preferences);
    MountAddress address;
    if (chosen) {
        address = *chosen;
    } else {
        auto text = dialogs_.inputBox("Mount", "INDI server and mount (HOST:PORT/DEVICE)",
                                      remembered.text());
        if (!text) return nullptr;
        try {
            address = parseMountAddress(*text, remembered);
        } catch (const MountAddressError& e) {
            // Turned into a MountError, so callers have one error type to catch.
            say(e.what());
            throw MountError(e.what());
        }
    }
    say("connecting to " + address.text());
    auto link = makeMountLink();
    try {
        link->connect(address);
    } catch (const MountError& e) {
        say(e.what());
        throw;
    }
    std::string error;
    // Failing to keep the address is logged but does not undo the connection.
    if (!rememberMountAddress(workspace_.store, address, error))
        log_->appendPlainText(
            QString::fromStdString("The mount's address is not remembered: " + error));
    link_ = std::move(link);
    const MountStatus s = link_->status();
    say(address.device + " connected, " + motionText(s.motion) + " at R.A. " + RATOSTR(s.ra) +
        " Dec. " + DECTOSTR(s.dec));
    return link_.get();
}

MountLink::StopRequest WindowMount::stop() {
    // Events are handled first, so an Esc still waiting in the queue counts in this very answer.
    return [this] {
        pumpWindowEvents();
        return run_.cancelRequested();
    };
}

MountLink::Progress WindowMount::progress() {
    return [this](const MountStatus& s) {
        // Goes to the label alone; through say() every position would add a line to the log.
        state_->setText(QString::fromStdString("Mount: slewing, now at R.A. " + RATOSTR(s.ra) +
                                               " Dec. " + DECTOSTR(s.dec) + " (Esc stops)"));
        state_->setToolTip(state_->text());
    };
}

void WindowMount::abortNow() {
    if (!link_ || !link_->connected()) return;
    try {
        // A mount that is not slewing is left alone, so Esc pressed for another reason sends it no
        // abort.
        if (link_->status().motion != MountMotion::Slewing) return;
    } catch (const MountError&) {
        return;
    }
    link_->abort();
    if (state_) say("stopped (abort sent)");
}
