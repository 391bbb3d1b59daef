// The one seam for dialogs and message boxes: real Qt dialogs in the
// programs, a scripted double in the tests.
#pragma once

#include <optional>
#include <string>
#include <vector>

class TDialogs {
  public:
    virtual ~TDialogs() = default;
    // File-open dialog; filter in "Description (*.ext)" form; nullopt when cancelled.
    virtual std::optional<std::string> openFile(const std::string& title, const std::string& filter,
                                                const std::string& defaultSuffix) = 0;
    virtual std::optional<std::vector<std::string>> openFiles(const std::string& title,
                                                              const std::string& filter,
                                                              const std::string& defaultSuffix) = 0;
    virtual std::optional<std::string> saveFile(const std::string& filter,
                                                const std::string& defaultSuffix) = 0;
    virtual std::optional<std::string> selectFolder(const std::string& title,
                                                    const std::string& initial) = 0;
    virtual std::optional<std::string>
    inputBox(const std::string& caption, const std::string& prompt, const std::string& initial) = 0;
    // Yes/No question with a question icon; true for Yes.
    virtual bool confirm(const std::string& caption, const std::string& text) = 0;
    // Plain message box with an OK button; waits until it is closed.
    virtual void message(const std::string& text) = 0;
    virtual void beep() = 0;
};
