#include "gui/window_workspace.h"

std::optional<Workspace> openWindowWorkspace(TDialogs& dialogs) {
    try {
        return openWorkspace(SettingsVariant::ReadOnly,
                             [&](const std::string& m) { dialogs.message(m); });
    } catch (const std::exception& e) {
        dialogs.message(e.what());
        return std::nullopt;
    }
}
