// Small widget helpers shared by the windows: the log as a line list, the
// busy scope of a solve, the error report around handlers, placed controls.
#pragma once

#include "platform/dialogs.h"
#include "platform/tstrings.h"

#include <functional>
#include <initializer_list>
#include <vector>

class QComboBox;
class QLabel;
class QPlainTextEdit;
class QWidget;

// The window's log as the bridge's line list: each line shows at once.
class TMemoLines : public TStrings {
  public:
    explicit TMemoLines(QPlainTextEdit* memo) : memo_(memo) {}
    void Add(const std::string& line) override;
    void Clear() override;
    std::size_t Count() const override;

  private:
    QPlainTextEdit* memo_;
};

// The busy cursor for a scope, restored on every path.
class TBusyCursor {
  public:
    TBusyCursor();
    ~TBusyCursor();
    void restore();

  private:
    bool active_ = true;
};

// Runs a handler; an error it does not handle reaches the standard error
// report (a message box with its text) and never escapes into Qt.
void runHandler(TDialogs& dialogs, const std::function<void()>& handler);

// Handles the windows' pending events: what a window passes to its solves
// (SolverSetup::pumpEvents) and calls while it waits itself, so it stays
// responsive, its log streams and Esc reaches it.
void pumpWindowEvents();

// Stopping a solve from the window: Esc asks the solve in progress to stop,
// and closing the window during one stops it, then closes the window once
// the handler has ended.
class TRunControl {
  public:
    explicit TRunControl(QWidget* window);
    bool running() const { return running_; }
    bool cancelRequested() const { return cancel_; }
    void requestCancel() { cancel_ = running_; }
    // The predicate for SolverSetup::cancelRequested.
    std::function<bool()> predicate() const {
        return [this] { return cancel_; };
    }
    // From closeEvent: true when the close must wait for the solve to stop.
    bool deferClose();
    // Also called on Esc, whether a solve runs or not.
    std::function<void()> onEscape;

    // One solve or series: busy cursor, the given controls disabled, all
    // restored on every path; a deferred close happens at its end.
    class Scope {
      public:
        Scope(TRunControl& control, std::initializer_list<QWidget*> disabled);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        void restoreCursor() { cursor_.restore(); }

      private:
        TRunControl& control_;
        std::vector<QWidget*> disabled_;
        TBusyCursor cursor_;
    };

  private:
    QWidget* window_;
    bool running_ = false, cancel_ = false, closeWhenDone_ = false;
};

// A label at a place of the window's design, bold where the design says so.
QLabel* placedLabel(QWidget* parent, const char* caption, int x, int y, bool bold = false);

template <class W> W* placed(W* widget, int x, int y, int width, int height) {
    widget->setGeometry(x, y, width, height);
    return widget;
}

// Opens a window centred on its screen.
void showCentred(QWidget* window);
