// What a tool works with from its start to its exit: the settings store,
// the settings read from it, the program's own folder, and the preference
// that chooses how solves run. Each main() makes one and passes it down;
// nothing below the windows and the console commands keeps settings of its own.
#pragma once

#include "pointer/an_parameters.h"
#include "settings/preferences.h"
#include "settings/settings_store.h"

#include <functional>
#include <string>
#include <vector>

struct Workspace {
    SettingsStore store;
    Settings settings;
    std::string programFolder;   // exiftool.exe and cygwin.txt, with a trailing separator
    bool classicSolving = false; // solve-field's own extraction for every solve
    std::vector<std::string> preferenceWarnings; // what the preferences file holds and is not known
    ReadingPreferences reading;                  // refraction and the camera's clock
};

// The workspace of the running program: its store (made when missing), the
// settings through LOADPARAMS, and the solving preference.
Workspace openWorkspace(SettingsVariant variant,
                        const std::function<void(const std::string&)>& showMessage = {});
// The same for a given store and program folder (tests, tools).
Workspace openWorkspace(SettingsStore store, std::string programFolder, SettingsVariant variant,
                        const std::function<void(const std::string&)>& showMessage = {});
