// The shared settings: solver folder, solver parameter text and lens presets,
// loaded once at start-up and, by skyaim only, written back at exit.
#pragma once

#include "platform/tstrings.h"
#include "proto/astrometry_net.h"
#include "proto/work_folder.h"

#include <cstdint>
#include <functional>
#include <memory>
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
extern std::string CYGWIN_PATH;
extern std::string CYGWIN_PARAMS;
extern std::string PARAMDIR;
extern std::string TEMPFOLDER;
extern std::string PARAMFILE;
extern std::vector<TLens> LENSES;

// How the settings file read at start: missing, read whole, or there but not
// readable (not a regular file, or a read error). Only the first two may be
// written over at exit.
enum class SettingsRead { Missing, Whole, Unreadable };
extern SettingsRead SETTINGS_READ;

TLens defaultLens();

// What a preset asks of a solve (its crop rule included).
SolveOptions lensOptions(const TLens& lens);
// A solve with the current settings (solver folder, parameter text) in a
// run's working folder.
SolverSetup solverSetup(const std::string& workFolder, std::function<bool()> cancelRequested = {});
// The run's working folder under TEMPFOLDER, made at first use.
const std::string& runFolder(std::unique_ptr<WorkFolder>& folder);

// What a settings file holds.
struct SettingsContent {
    std::string cygwinPath;
    std::string cygwinParams;
    std::vector<TLens> lenses;
    bool operator==(const SettingsContent&) const = default;
};

// Settings folder derived from a configuration folder path and the program
// name: the path cut at the first occurrence of the name, then "Aimkit".
std::string deriveParamDir(const std::string& configFolder, const std::string& programName);

// Parses settings text with every fallback (defaults for empty parameter text
// and an empty preset list).
SettingsContent parseSettings(const std::string& text);
// The file text for these settings: CR LF lines in file order.
std::string formatSettings(const SettingsContent& content);

// Reads an integer line as the settings file does; fallback when it is not one.
std::int32_t readIntegerLine(const std::string& line, std::int32_t fallback);

// The first line of the solver location file (cygwin.txt) in a folder;
// empty when it is missing, empty or unreadable.
std::string readCygwinLocation(const std::string& folder);
// The same from the file's text.
std::string cygwinLocationFromText(const std::string& text);

enum class SettingsVariant { Saving, ReadOnly };

// Derives the folders and loads the store into the process-wide settings.
// The read-only variant calls showMessage("Run first skyaim") when the file is missing.
void LOADPARAMS(SettingsVariant variant, const std::function<void(const std::string&)>& showMessage,
                const std::string& configFolder, const std::string& programName);
// Writes the whole store back, atomically: the old file stays whole if this
// fails. Never over a file that could not be read whole, nor over a
// read-only one. False (with the reason in `error`) when not written.
bool SAVEPARAMS(std::string* error = nullptr);

// A text as one settings line: CR and LF removed.
std::string oneLine(const std::string& text);
