// driftaim: how well a mount tracks, from a series of pictures.
#include "gui/window_workspace.h"
#include "tracker/main.h"

int main(int argc, char** argv) {
    return runWindowProgram(argc, argv, "driftaim", [](TDialogs& dialogs, Workspace& workspace) {
        return std::unique_ptr<QWidget>(std::make_unique<tracker::TForm1>(dialogs, workspace));
    });
}
