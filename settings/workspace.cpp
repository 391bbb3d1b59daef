/*
 * Assembles a tool's Workspace by running the store, LOADPARAMS and the preferences in turn; the
 * shorter overload only supplies the running program's own folders.
 */
#include "settings/workspace.h"

#include "platform/folders.h"

Workspace openWorkspace(SettingsVariant variant,
                        const std::function<void(const std::string&)>& showMessage) {
    return openWorkspace(
        SettingsStore::forProgram(platform::programConfigFolder(), platform::programName()),
        platform::programFolder(), variant, showMessage);
}

Workspace openWorkspace(SettingsStore store, std::string programFolder, SettingsVariant variant,
                        const std::function<void(const std::string&)>& showMessage) {
    // The members are filled by position, so this list must follow their order in Workspace.
    Workspace w{std::move(store), {}, std::move(programFolder), false, {}, {}};
    w.settings = LOADPARAMS(w.store, variant, showMessage);
    const Preferences preferences = w.store.preferences();
    w.classicSolving = classicSolvingPreferred(preferences);
    w.preferenceWarnings = preferences.warnings();
    w.reading = readingPreferences(preferences);
    return w;
}
