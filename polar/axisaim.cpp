// axisaim: polar alignment of an equatorial mount.
#include "gui/window_workspace.h"
#include "polar/main.h"

int main(int argc, char** argv) {
    return runWindowProgram(argc, argv, "axisaim", [](TDialogs& dialogs, Workspace& workspace) {
        return std::unique_ptr<QWidget>(std::make_unique<polar::TForm1>(dialogs, workspace));
    });
}
