#include "pointer/an_parameters.h"

#include "platform/folders.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

const std::string DEFAULT_PARAM =
    "--no-plots -N none --resort --crpix-center -u degwidth --depth 10,20,30,40";
std::string CYGWIN_PATH;
std::string CYGWIN_PARAMS;
std::string PARAMDIR;
std::string TEMPFOLDER;
std::string PARAMFILE;
std::vector<TLens> LENSES;
SettingsRead SETTINGS_READ = SettingsRead::Missing;

std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

TLens defaultLens() {
    return TLens{"Standard", "25", "50", 5, 2, 0, "1 s"};
}

SolveOptions lensOptions(const TLens& lens) {
    SolveOptions o;
    o.lowerFov = lens.LOWERFOV;
    o.upperFov = lens.UPPERFOV;
    o.sigma = lens.SIGMA;
    o.downsample = lens.DOWNSAMPLE;
    o.cropIndex = lens.CROPINDEX;
    return o;
}

SolverSetup solverSetup(const std::string& workFolder, std::function<bool()> cancelRequested) {
    return SolverSetup{CYGWIN_PATH, workFolder, CYGWIN_PARAMS, std::move(cancelRequested)};
}

const std::string& runFolder(std::unique_ptr<WorkFolder>& folder) {
    if (!folder) folder = std::make_unique<WorkFolder>(TEMPFOLDER);
    return folder->path();
}

std::string deriveParamDir(const std::string& configFolder, const std::string& programName) {
    auto at = programName.empty() ? std::string::npos : configFolder.find(programName);
    std::string kept = at == std::string::npos ? std::string() : configFolder.substr(0, at);
    return kept + "Aimkit" + platform::PATHSEP;
}

std::int32_t readIntegerLine(const std::string& line, std::int32_t fallback) {
    // Plain decimal with an optional sign, as the settings file writes it.
    const char* first = line.data();
    const char* last = first + line.size();
    if (first != last && *first == '+') ++first;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    if (ec != std::errc() || ptr != last || first == last) return fallback;
    return value;
}

SettingsContent parseSettings(const std::string& text) {
    // A byte-order mark (Windows Notepad writes one) is not part of the first
    // line; every leading one goes, so a load after a save reads the same.
    const std::string bom = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (text.compare(start, bom.size(), bom) == 0)
        start += bom.size();
    std::vector<std::string> lines = splitLines(text.substr(start));
    auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };
    SettingsContent s;
    s.cygwinPath = line(0);
    s.cygwinParams = line(1);
    // The end of the file is tested only before each block of seven lines.
    for (std::size_t at = 2; at < lines.size(); at += 7) {
        TLens lens;
        lens.NAME = line(at);
        lens.LOWERFOV = line(at + 1);
        lens.UPPERFOV = line(at + 2);
        lens.DOWNSAMPLE = readIntegerLine(line(at + 3), 2);
        lens.SIGMA = readIntegerLine(line(at + 4), 5);
        lens.CROPINDEX = readIntegerLine(line(at + 5), 0);
        lens.EXPOSURE = line(at + 6);
        s.lenses.push_back(std::move(lens));
    }
    if (s.cygwinParams.empty()) s.cygwinParams = DEFAULT_PARAM;
    if (s.lenses.empty()) s.lenses.push_back(defaultLens());
    return s;
}

std::string formatSettings(const SettingsContent& c) {
    std::string out;
    // A line break inside a text would shift every following line for good.
    auto put = [&](const std::string& s) { out += oneLine(s) + "\r\n"; };
    put(c.cygwinPath);
    put(c.cygwinParams);
    for (const auto& l : c.lenses) {
        put(l.NAME);
        put(l.LOWERFOV);
        put(l.UPPERFOV);
        put(std::to_string(l.DOWNSAMPLE));
        put(std::to_string(l.SIGMA));
        put(std::to_string(l.CROPINDEX));
        put(l.EXPOSURE);
    }
    return out;
}

void LOADPARAMS(SettingsVariant variant, const std::function<void(const std::string&)>& showMessage,
                const std::string& configFolder, const std::string& programName) {
    PARAMDIR = deriveParamDir(configFolder, programName);
    std::string dir = PARAMDIR.substr(0, PARAMDIR.size() - 1);
    if (!platform::folderExists(dir)) platform::createFolderPath(dir);
    TEMPFOLDER = PARAMDIR + "Temp";
    PARAMFILE = PARAMDIR + "Aimkit.cfg";

    if (variant == SettingsVariant::ReadOnly && !platform::fileExists(PARAMFILE) && showMessage)
        showMessage("Run first skyaim");

    // Only a regular file is read: a FIFO would block the program for good.
    std::string text;
    if (platform::readRegularFile(PARAMFILE, text))
        SETTINGS_READ = SettingsRead::Whole;
    else if (platform::fileExists(PARAMFILE) || platform::isOtherThanRegularFile(PARAMFILE))
        SETTINGS_READ = SettingsRead::Unreadable, text.clear();
    else
        SETTINGS_READ = SettingsRead::Missing;
    SettingsContent s = parseSettings(text);
    CYGWIN_PATH = s.cygwinPath;
    CYGWIN_PARAMS = s.cygwinParams;
    LENSES = std::move(s.lenses);
}

bool SAVEPARAMS(std::string* error) {
    std::string why;
    bool ok = false;
    if (SETTINGS_READ == SettingsRead::Unreadable)
        why = "\"" + PARAMFILE + "\" could not be read at start; it is left as it is";
    else
        ok = platform::replaceFile(PARAMFILE, formatSettings({CYGWIN_PATH, CYGWIN_PARAMS, LENSES}),
                                   why);
    if (error) *error = why;
    return ok;
}

std::string readCygwinLocation(const std::string& folder) {
    std::string text;
    if (!platform::readRegularFile(folder + "cygwin.txt", text)) return {};
    return cygwinLocationFromText(text);
}

std::string cygwinLocationFromText(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    return lines.empty() ? std::string() : lines.front();
}
