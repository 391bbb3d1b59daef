/*
 * Gives the windows a line log, a busy cursor, an error report for handlers and the control of a
 * long run. The windows share one thread with their runs: a run lives inside a TRunControl::Scope
 * and calls pumpWindowEvents while it waits, which lets Esc or a close set flags that the run then
 * polls. The end of the Scope clears those flags and carries out a close that was put off.
 */
#include "gui/qt_widgets.h"

#include <QApplication>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QShortcut>
#include <QTextBlock>
#include <QTimer>

namespace {
// The log keeps the newest lines of a run that prints without end.
constexpr int kMaxLogLines = 20000;
} // namespace

void TMemoLines::Add(const std::string& line) {
    // Zero means no limit is set yet; a limit chosen elsewhere is kept. Beyond it the widget drops
    // its oldest lines.
    if (memo_->maximumBlockCount() == 0) memo_->setMaximumBlockCount(kMaxLogLines);
    memo_->appendPlainText(QString::fromStdString(line));
}
void TMemoLines::Clear() {
    memo_->clear();
}
std::size_t TMemoLines::Count() const {
    // An empty document still has one block, so it needs its own case.
    return memo_->document()->isEmpty() ? 0 : static_cast<std::size_t>(memo_->blockCount());
}

TBusyCursor::TBusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}
TBusyCursor::~TBusyCursor() {
    restore();
}
void TBusyCursor::restore() {
    // Qt stacks override cursors, so a second restore would remove the cursor of an outer scope;
    // the flag prevents that.
    if (active_) QApplication::restoreOverrideCursor();
    active_ = false;
}

void pumpWindowEvents() {
    QCoreApplication::processEvents();
}

void runHandler(TDialogs& dialogs, const std::function<void()>& handler) {
    try {
        handler();
    } catch (const std::exception& e) {
        dialogs.message(e.what());
    } catch (...) {
        dialogs.message("Unexpected error");
    }
}

TRunControl::TRunControl(QWidget* window) : window_(window) {
    auto* esc = new QShortcut(QKeySequence(Qt::Key_Escape), window);
    esc->setContext(Qt::WindowShortcut);
    QObject::connect(esc, &QShortcut::activated, window, [this] {
        requestCancel();
        if (onEscape) onEscape();
    });
}

bool TRunControl::deferClose() {
    if (!running_) return false;
    // The run sees the flag at its next poll; the caller must refuse the close until then.
    cancel_ = true;
    closeWhenDone_ = true;
    return true;
}

TRunControl::Scope::Scope(TRunControl& control, std::initializer_list<QWidget*> disabled)
    : control_(control), disabled_(disabled) {
    control_.running_ = true;
    // A cancel left from before must not stop the new run.
    control_.cancel_ = false;
    for (QWidget* w : disabled_)
        w->setEnabled(false);
}

TRunControl::Scope::~Scope() {
    for (QWidget* w : disabled_)
        w->setEnabled(true);
    control_.running_ = false;
    control_.cancel_ = false;
    if (control_.closeWhenDone_) {
        control_.closeWhenDone_ = false;
        // The timer fires from the event loop, not from inside this destructor. running_ is false
        // by then, so deferClose() lets the close through. With the window as context, the timer
        // is dropped if the window goes first.
        QTimer::singleShot(0, control_.window_, [w = control_.window_] { w->close(); });
    }
}

QLabel* placedLabel(QWidget* parent, const char* caption, int x, int y, bool bold) {
    auto* l = new QLabel(QString::fromUtf8(caption), parent);
    l->move(x, y);
    if (bold) {
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
    }
    // Measured after the font is set, as bold text is wider.
    l->adjustSize();
    return l;
}

void showCentred(QWidget* window) {
    if (QScreen* screen = window->screen()) {
        QRect area = screen->availableGeometry();
        window->move(area.center() - window->rect().center());
    }
    window->show();
}
