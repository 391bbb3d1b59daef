/*
 * Builds the suite's file paths from one folder string and passes settings and preferences between
 * those files and their parsers. load() records how the settings file read, and save() checks that
 * record, so load() must run first for the refusal to take effect. Preferences keep no such state:
 * they are read from disk again at each request.
 */
#include "settings/settings_store.h"

#include "platform/folders.h"

SettingsStore SettingsStore::forProgram(const std::string& configFolder,
                                        const std::string& programName) {
    SettingsStore store(deriveParamDir(configFolder, programName));
    // folder_ ends with a separator, which is cut here so that the folder itself is looked up and
    // made.
    const std::string dir = store.folder_.substr(0, store.folder_.size() - 1);
    if (!platform::folderExists(dir)) platform::createFolderPath(dir);
    return store;
}

SettingsStore::SettingsStore(std::string folder) : folder_(std::move(folder)) {}

std::string SettingsStore::tempFolder() const {
    return folder_ + "Temp";
}

std::string SettingsStore::settingsFile() const {
    return folder_ + "Aimkit.cfg";
}

std::string SettingsStore::preferencesFile() const {
    return folder_ + "Preferences.ini";
}

bool SettingsStore::settingsFileExists() const {
    return platform::fileExists(settingsFile());
}

Settings SettingsStore::load() {
    // Only a regular file is read: a FIFO would block the program for good.
    const std::string file = settingsFile();
    std::string text;
    // The order of the tests matters: Missing is left only when nothing at all stands at the path.
    // An unreadable file has its text cleared, so parseSettings sees the same empty text as for a
    // missing one.
    if (platform::readRegularFile(file, text))
        read_ = SettingsRead::Whole;
    else if (platform::fileExists(file) || platform::isOtherThanRegularFile(file))
        read_ = SettingsRead::Unreadable, text.clear();
    else
        read_ = SettingsRead::Missing;
    return parseSettings(text);
}

bool SettingsStore::save(const Settings& settings, std::string& error) const {
    if (read_ == SettingsRead::Unreadable) {
        error = "\"" + settingsFile() + "\" could not be read at start; it is left as it is";
        return false;
    }
    return platform::replaceFile(settingsFile(), formatSettings(settings), error);
}

Preferences SettingsStore::preferences() const {
    return Preferences::load(preferencesFile());
}

bool SettingsStore::savePreferences(const Preferences& preferences, std::string& error) const {
    return preferences.save(error, preferencesFile());
}

bool SettingsStore::remember(const std::vector<std::pair<std::string, std::string>>& values,
                             std::string& error) const {
    Preferences p = preferences();
    for (const auto& [key, value] : values)
        p.set(key, value);
    return savePreferences(p, error);
}
