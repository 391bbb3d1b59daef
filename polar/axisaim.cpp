// axisaim: polar alignment of an equatorial mount.
#include "gui/qt_dialogs.h"
#include "gui/qt_widgets.h"
#include "gui/window_workspace.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "polar/main.h"

#include <QApplication>

#include <optional>

int main(int argc, char** argv) {
    platform::useLargePages();
    QApplication app(argc, argv);
    app.setApplicationName("axisaim");
    installQtPlatform();
    TQtDialogs dialogs;
    std::optional<Workspace> workspace = openWindowWorkspace(dialogs);
    if (!workspace) return 1;
    polar::TForm1 Form1(dialogs, *workspace);
    dialogs.setParent(&Form1);
    showCentred(&Form1);
    int result = app.exec();
    platform::terminateAllChildren();
    return result;
}
