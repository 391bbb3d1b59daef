// skyaim: where one picture points.
#include "gui/qt_dialogs.h"
#include "gui/qt_widgets.h"
#include "platform/folders.h"
#include "platform/memory.h"
#include "platform/process.h"
#include "pointer/main.h"
#include "settings/workspace.h"

#include <QApplication>

#include <cstdio>
#include <optional>

int main(int argc, char** argv) {
    platform::useLargePages();
    // Optional because the workspace is made inside the try but has to outlive it.
    std::optional<Workspace> opened;
    try {
        opened = openWorkspace(SettingsVariant::Saving);
    } catch (const std::exception& e) { // no settings folder can be had (no home)
        std::fprintf(stderr, "skyaim: %s\n", e.what());
        return 1;
    }
    Workspace& workspace = *opened;
    // Set inside the block below, whose end destroys the form, then the dialogs, then the
    // application. The form edits workspace.settings through a reference, so the save comes after
    // the block.
    int result;
    {
        QApplication app(argc, argv);
        app.setApplicationName("skyaim");
        installQtPlatform();
        TQtDialogs dialogs;
        pointer::TForm1 Form1(dialogs, workspace);
        dialogs.setParent(&Form1);
        showCentred(&Form1);
        result = app.exec();
    }
    platform::terminateAllChildren();
    std::string error;
    // A failed save is only reported; the exit code stays the event loop's.
    if (!SAVEPARAMS(workspace.store, workspace.settings, &error))
        std::fprintf(stderr, "skyaim: settings not saved: %s\n", error.c_str());
    return result;
}
