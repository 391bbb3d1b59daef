// Night mode: a dark, dim red look for the windows at the telescope, so the
// eyes keep their adaptation to the dark. Each window has a "Night" box of
// its own; the choice is kept ("night" in Preferences.ini) for every window.
#pragma once

#include <QCheckBox>

struct Workspace;
class QPlainTextEdit;
class QWidget;

// Whether `window` is in night mode now.
bool inNightMode(const QWidget* window);
// Turns night mode on or off for `window` and everything in it. A widget
// that paints itself asks inNightMode(window()) to dim what it draws.
void setNightMode(QWidget* window, bool night);

// What a widget painted in `area`, turned dim red when its window is in
// night mode; `inverted` first turns a light drawing (a plot on white) dark.
void dimForNight(QWidget* widget, const QRect& area, bool inverted = false);

// The box that switches `window`'s look: it starts as the preferences say,
// and each click switches the look at once and keeps the choice; a failure
// to keep it goes to `log`.
class NightSwitch : public QCheckBox {
    Q_OBJECT
  public:
    NightSwitch(QWidget* window, QWidget* parent, const Workspace& workspace, QPlainTextEdit* log);

  private:
    QWidget* window_;
    const Workspace& workspace_;
    QPlainTextEdit* log_;
};
