/*
 * Declares the Qt version of the dialog interface, so code that knows TDialogs alone can ask the
 * user for files, text or a decision. Its one piece of state is the window the dialogs belong to.
 */
#pragma once

#include "platform/dialogs.h"

class QWidget;

class TQtDialogs : public TDialogs {
  public:
    explicit TQtDialogs(QWidget* parent = nullptr) : parent_(parent) {}
    // Takes effect for dialogs opened afterwards; one already open keeps its parent.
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
    // Not owned, and may be null, which opens the dialogs without a parent. A window set here must
    // outlive its use or be replaced through setParent first.
    QWidget* parent_;
};

// Sets numbers to use ".";
// each window program calls it from main() once its QApplication exists.
void installQtPlatform();
