// Where the suite keeps its files ("Aimkit" in the user's configuration
// folder): the shared settings file, the suite's own preferences and the
// temporary folder, and how the settings file read when it was loaded.
#pragma once

#include "pointer/an_parameters.h"
#include "settings/preferences.h"

#include <string>
#include <utility>
#include <vector>

// How the settings file read: missing, read whole, or there but not readable
// (not a regular file, or a read error). Only the first two may be written
// over.
enum class SettingsRead { Missing, Whole, Unreadable };

class SettingsStore {
  public:
    // The store of a program: its configuration folder cut at the program's
    // name, then "Aimkit" (made when missing).
    static SettingsStore forProgram(const std::string& configFolder,
                                    const std::string& programName);
    // A store in this folder (with its trailing separator); nothing is made.
    explicit SettingsStore(std::string folder);

    const std::string& folder() const { return folder_; }
    std::string tempFolder() const;
    std::string settingsFile() const;
    std::string preferencesFile() const;
    bool settingsFileExists() const;

    // Reads the settings file with every fallback; remembers how it read.
    Settings load();
    SettingsRead lastRead() const { return read_; }
    // Writes the whole file, atomically; never over a file that could not be
    // read whole at load. False with the reason.
    bool save(const Settings& settings, std::string& error) const;

    Preferences preferences() const;
    bool savePreferences(const Preferences& preferences, std::string& error) const;
    // Sets these keys of the preferences file, keeping the others.
    bool remember(const std::vector<std::pair<std::string, std::string>>& values,
                  std::string& error) const;

  private:
    std::string folder_;
    SettingsRead read_ = SettingsRead::Missing;
};
