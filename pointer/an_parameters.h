// The shared settings: solver folder, solver parameter text and lens presets,
// their file's text, and the solver location file beside the programs.
#pragma once

#include "platform/tstrings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct TLens {
    std::string NAME;
    std::string LOWERFOV;
    std::string UPPERFOV;
    std::int32_t SIGMA = 5;
    std::int32_t DOWNSAMPLE = 2;
    std::int32_t CROPINDEX = 0;
    std::string EXPOSURE;
    bool operator==(const TLens&) const = default;
};

extern const std::string DEFAULT_PARAM;

TLens defaultLens();

// What the settings file holds: the solver folder, the solver parameter
// text and the lens presets (never fewer than one). A value: each program
// makes it in main() from its store and passes it down.
struct Settings {
    std::string cygwinPath;
    std::string cygwinParams = DEFAULT_PARAM;
    std::vector<TLens> lenses{defaultLens()};
    bool operator==(const Settings&) const = default;
};

// Settings folder derived from a configuration folder path and the program
// name: the path cut at the first occurrence of the name, then "Aimkit".
std::string deriveParamDir(const std::string& configFolder, const std::string& programName);

// Parses settings text with every fallback (defaults for empty parameter text
// and an empty preset list).
Settings parseSettings(const std::string& text);
// The file text for these settings: CR LF lines in file order.
std::string formatSettings(const Settings& settings);

// Reads an integer line as the settings file does; fallback when it is not one.
std::int32_t readIntegerLine(const std::string& line, std::int32_t fallback);

// The first line of the solver location file (cygwin.txt) in a folder;
// empty when it is missing, empty or unreadable.
std::string readCygwinLocation(const std::string& folder);
// The same from the file's text.
std::string cygwinLocationFromText(const std::string& text);

enum class SettingsVariant { Saving, ReadOnly };

class SettingsStore;
// Loads the store's settings file. The read-only variant calls
// showMessage("Run first skyaim") when the file is missing.
Settings LOADPARAMS(SettingsStore& store, SettingsVariant variant,
                    const std::function<void(const std::string&)>& showMessage);
// Writes the whole store back, atomically: the old file stays whole if this
// fails. Never over a file that could not be read whole, nor over a
// read-only one. False (with the reason in `error`) when not written.
bool SAVEPARAMS(const SettingsStore& store, const Settings& settings, std::string* error = nullptr);

// A text as one settings line: CR and LF removed.
std::string oneLine(const std::string& text);
