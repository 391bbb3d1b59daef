// The start of the read-only window programs: their workspace, or a box that
// says why there is none, and their run; the site fields they keep.
#pragma once

#include "platform/dialogs.h"
#include "settings/workspace.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLineEdit;
class QPlainTextEdit;
class QWidget;

// The program's workspace; "Run first skyaim" goes to a box when there are no
// settings yet. Without a settings folder at all (no home folder) the reason
// goes to a box and there is no workspace.
std::optional<Workspace> openWindowWorkspace(TDialogs& dialogs);

// A read-only window program: the application named `name`, its workspace,
// the window `makeWindow` makes shown centred until it closes; then the
// children it started end. Returns the program's exit code.
using WindowMaker = std::function<std::unique_ptr<QWidget>(TDialogs&, Workspace&)>;
int runWindowProgram(int argc, char** argv, const char* name, const WindowMaker& makeWindow);

// Keeps the site's latitude and longitude fields, then the window's own
// keys, in the preferences file; a failure is said in the log.
void rememberSiteFields(const Workspace& workspace, const QLineEdit* latitude,
                        const QLineEdit* longitude,
                        const std::vector<std::pair<std::string, std::string>>& more,
                        QPlainTextEdit* log);
