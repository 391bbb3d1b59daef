// driftaim: how well a mount tracks, from a series of pictures.
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_widgets.h"
#include "settings/workspace.h"
#include "tracker/main.h"

#include <QApplication>

#include <optional>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("driftaim");
    installQtPlatform();
    TQtDialogs dialogs;
    std::optional<Workspace> opened;
    try {
        opened = openWorkspace(SettingsVariant::ReadOnly,
                               [&](const std::string& m) { dialogs.message(m); });
    } catch (const std::exception& e) { // no settings folder can be had (no home)
        dialogs.message(e.what());
        return 1;
    }
    Workspace& workspace = *opened;
    tracker::TForm1 Form1(dialogs, workspace);
    dialogs.setParent(&Form1);
    showCentred(&Form1);
    int result = app.exec();
    platform::terminateAllChildren();
    return result;
}
