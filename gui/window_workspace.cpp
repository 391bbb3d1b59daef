/*
 * Starts and runs a read-only window program and writes its site fields to the preferences.
 * runWindowProgram opens the workspace through openWindowWorkspace, hands it and the dialogs to
 * makeWindow by reference, and stays in Qt's event loop until that ends. A workspace that cannot
 * be opened is told in a box and ends the program with 1 before a window is made; a failed save is
 * told in the window's log.
 */
#include "gui/window_workspace.h"

#include "gui/qt_dialogs.h"
#include "gui/qt_widgets.h"
#include "platform/memory.h"
#include "platform/process.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QWidget>

std::optional<Workspace> openWindowWorkspace(TDialogs& dialogs) {
    try {
        return openWorkspace(SettingsVariant::ReadOnly,
                             [&](const std::string& m) { dialogs.message(m); });
    } catch (const std::exception& e) {
        dialogs.message(e.what());
        return std::nullopt;
    }
}

int runWindowProgram(int argc, char** argv, const char* name, const WindowMaker& makeWindow) {
    platform::useLargePages();
    QApplication app(argc, argv);
    app.setApplicationName(name);
    installQtPlatform();
    TQtDialogs dialogs;
    // Declared before the window, as the dialogs are, so both outlive it: the window is handed
    // references to them.
    std::optional<Workspace> workspace = openWindowWorkspace(dialogs);
    if (!workspace) return 1;
    const std::unique_ptr<QWidget> window = makeWindow(dialogs, *workspace);
    dialogs.setParent(window.get());
    showCentred(window.get());
    const int result = app.exec();
    platform::terminateAllChildren();
    return result;
}

void rememberSiteFields(const Workspace& workspace, const QLineEdit* latitude,
                        const QLineEdit* longitude,
                        const std::vector<std::pair<std::string, std::string>>& more,
                        QPlainTextEdit* log) {
    std::vector<std::pair<std::string, std::string>> values = {
        {"latitude", latitude->text().toStdString()},
        {"longitude", longitude->text().toStdString()}};
    values.insert(values.end(), more.begin(), more.end());
    std::string error;
    if (!workspace.store.remember(values, error))
        log->appendPlainText(QString::fromStdString("Preferences not saved: " + error));
}
