// axisaim: polar alignment of an equatorial mount.
#include "platform/folders.h"
#include "platform/process.h"
#include "platform/qt_dialogs.h"
#include "platform/qt_widgets.h"
#include "settings/workspace.h"
#include "polar/main.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setApplicationName("axisaim");
    installQtPlatform();
    TQtDialogs dialogs;
    Workspace workspace = openWorkspace(SettingsVariant::ReadOnly,
                                        [&](const std::string& m) { dialogs.message(m); });
    polar::TForm1 Form1(dialogs, workspace);
    dialogs.setParent(&Form1);
    showCentred(&Form1);
    int result = app.exec();
    platform::terminateAllChildren();
    return result;
}
