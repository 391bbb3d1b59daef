#pragma once

#include "platform/dialogs.h"

class QWidget;

class TQtDialogs : public TDialogs {
  public:
    explicit TQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    void setParent(QWidget* parent) { parent_ = parent; }
    std::optional<std::string> openFile(const std::string& title, const std::string& filter,
                                        const std::string& defaultSuffix) override;
    std::optional<std::vector<std::string>> openFiles(const std::string& title,
                                                      const std::string& filter,
                                                      const std::string& defaultSuffix) override;
    std::optional<std::string> saveFile(const std::string& filter,
                                        const std::string& defaultSuffix) override;
    std::optional<std::string> selectFolder(const std::string& title,
                                            const std::string& initial) override;
    std::optional<std::string> inputBox(const std::string& caption, const std::string& prompt,
                                        const std::string& initial) override;
    bool confirm(const std::string& caption, const std::string& text) override;
    void message(const std::string& text) override;
    void beep() override;

  private:
    QWidget* parent_;
};

// Installs the Qt event pump for the core and sets numbers to use ".".
void installQtPlatform();

#include "proto/tstrings.h"

#include <functional>

class QPlainTextEdit;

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

class QLabel;

// A label at a place of the window's design, bold where the design says so.
QLabel* placedLabel(QWidget* parent, const char* caption, int x, int y, bool bold = false);

template <class W> W* placed(W* widget, int x, int y, int width, int height) {
    widget->setGeometry(x, y, width, height);
    return widget;
}

class QComboBox;
// Empties the lens list, adds every preset's name in order, selects the first.
void fillLensList(QComboBox* list);
