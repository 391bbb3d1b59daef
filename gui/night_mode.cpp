/*
 * Switches a window between its normal look and dim reds, and remembers the choice. A dynamic
 * property on the window is the single record of the state: setNightMode writes it, and
 * dimForNight reads it to tint what a widget has painted itself, which palette and style sheet do
 * not reach. NightSwitch applies the stored choice when it is built, then follows its own tick.
 */
#include "gui/night_mode.h"

#include "settings/preferences.h"
#include "settings/workspace.h"

#include <QPainter>
#include <QPalette>
#include <QPlainTextEdit>
#include <QWidget>

namespace {
const char* const kProperty = "aimkitNight";

// Dim reds on near black: nothing brighter than a dim red lamp.
QPalette nightPalette() {
    const QColor background(16, 0, 0), base(26, 0, 0), button(36, 4, 4), text(176, 34, 34),
        dim(96, 20, 20), highlight(90, 14, 14);
    QPalette p;
    // All three colour groups are filled, since a role left out would keep its default, possibly
    // bright, colour. Disabled differs only in its text, red 96 instead of 176, so it still reads
    // as off.
    for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = g == QPalette::Disabled;
        p.setColor(g, QPalette::Window, background);
        p.setColor(g, QPalette::Base, base);
        p.setColor(g, QPalette::AlternateBase, background);
        p.setColor(g, QPalette::Button, button);
        p.setColor(g, QPalette::Light, dim);
        p.setColor(g, QPalette::Midlight, dim);
        p.setColor(g, QPalette::Mid, QColor(60, 10, 10));
        p.setColor(g, QPalette::Dark, QColor(8, 0, 0));
        p.setColor(g, QPalette::Shadow, Qt::black);
        for (QPalette::ColorRole r :
             {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::BrightText,
              QPalette::ToolTipText, QPalette::PlaceholderText})
            p.setColor(g, r, off ? dim : text);
        p.setColor(g, QPalette::ToolTipBase, base);
        p.setColor(g, QPalette::Highlight, highlight);
        p.setColor(g, QPalette::HighlightedText, QColor(220, 60, 60));
        p.setColor(g, QPalette::Link, text);
    }
    return p;
}

// For the styles that draw some controls their own way: the same colours.
const char* const kNightSheet =
    "QWidget { background-color: #100000; color: #b02222; }"
    "QLineEdit, QPlainTextEdit, QComboBox, QSpinBox, QDoubleSpinBox, QProgressBar"
    " { background-color: #1a0000; border: 1px solid #501010; }"
    "QPushButton { background-color: #240404; border: 1px solid #601818; padding: 3px 6px; }"
    "QPushButton:disabled, QLabel:disabled, QCheckBox:disabled { color: #5a1414; }"
    "QTabWidget::pane { border: 1px solid #501010; }"
    "QTabBar::tab { background: #1a0000; border: 1px solid #501010; padding: 4px 10px; }"
    "QTabBar::tab:selected { background: #300606; }"
    "QGroupBox { border: 1px solid #501010; margin-top: 8px; }"
    "QGroupBox::title { subcontrol-origin: margin; left: 8px; }"
    "QCheckBox::indicator { border: 1px solid #801c1c; width: 11px; height: 11px; }"
    "QCheckBox::indicator:checked { background-color: #8c1c1c; }"
    "QProgressBar::chunk { background-color: #601414; }"
    "QScrollBar { background: #140000; }"
    "QScrollBar::handle { background: #3a0808; }"
    "QToolTip { background-color: #1a0000; color: #b02222; border: 1px solid #501010; }";
} // namespace

// A null window and one whose property was never set both count as day.
bool inNightMode(const QWidget* window) {
    return window && window->property(kProperty).toBool();
}

void setNightMode(QWidget* window, bool night) {
    // Setting the present state again does nothing, so a window that was never in night mode keeps
    // any palette and style sheet of its own.
    if (inNightMode(window) == night) return;
    window->setProperty(kProperty, night);
    // The style sheet keeps the palette it found: off, the sheet goes first,
    // then the palette the window inherits comes back.
    if (night) {
        window->setPalette(nightPalette());
        window->setStyleSheet(kNightSheet);
    } else {
        window->setStyleSheet("");
        // A default palette sets no roles itself, so the colours are inherited again.
        window->setPalette(QPalette());
    }
    window->update();
}

// Works on pixels already drawn, so call it from the widget's paint event, after its own painting
// and with no other painter still active on it. The state is looked up on the top-level window, so
// a child widget can pass itself.
void dimForNight(QWidget* widget, const QRect& area, bool inverted) {
    if (!inNightMode(widget->window())) return;
    QPainter p(widget);
    if (inverted) {
        // Difference with white gives 255 minus each channel: a white ground turns 0 and black
        // marks turn 255, so after the tint below the marks glow on black.
        p.setCompositionMode(QPainter::CompositionMode_Difference);
        p.fillRect(area, Qt::white);
    }
    p.setCompositionMode(QPainter::CompositionMode_Multiply);
    // Multiplying scales red by 150/255 and clears green and blue: white becomes (150, 0, 0), and
    // (200, 100, 50) becomes about (118, 0, 0). Detail present only in green or blue disappears.
    p.fillRect(area, QColor(150, 0, 0));
}

NightSwitch::NightSwitch(QWidget* window, QWidget* parent, const Workspace& workspace,
                         QPlainTextEdit* log)
    : QCheckBox("Night", parent), window_(window), workspace_(workspace), log_(log) {
    setObjectName("NightSwitch");
    setToolTip("A dark red, dim look for the night (kept for the next start)");
    const auto kept = workspace_.store.preferences().get("night");
    // Both a missing entry and a word switchWord does not know give the day look.
    const bool night = kept && switchWord(*kept).value_or(false);
    // Ticked before the connection exists, so starting up does not write the preference back; the
    // look therefore has to be set by hand on the next line.
    setChecked(night);
    setNightMode(window_, night);
    connect(this, &QCheckBox::toggled, this, [this](bool on) {
        // The look changes first and stays changed when the save fails; only the next start is
        // affected.
        setNightMode(window_, on);
        std::string error;
        if (!workspace_.store.remember({{"night", on ? "on" : "off"}}, error) && log_)
            log_->appendPlainText(QString::fromStdString("Preferences not saved: " + error));
    });
}
