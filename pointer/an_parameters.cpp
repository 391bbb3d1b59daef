/*
 * Turns the settings text into a Settings value and back, and finds the solver folder from its own
 * small file. Meaning depends on line position alone: two lines for the solver, then seven for
 * each lens preset, so parseSettings and formatSettings must keep the same order. Parsing does not
 * reject input; missing or unreadable values get fallbacks. LOADPARAMS and SAVEPARAMS leave the
 * file access to the SettingsStore.
 */
#include "pointer/an_parameters.h"

#include "platform/folders.h"
#include "settings/settings_store.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>

// Settings copies this as a default member value, so no Settings may be built during another
// file's static initialisation, when this string may not exist yet.
const std::string DEFAULT_PARAM =
    "--no-plots -N none --resort --crpix-center -u degwidth --depth 10,20,30,40";

std::string oneLine(const std::string& text) {
    std::string out;
    for (char c : text)
        if (c != '\r' && c != '\n') out += c;
    return out;
}

// The numbers follow the member order of TLens, sigma 5 and then downsample 2; the settings file
// has these two the other way round.
TLens defaultLens() {
    return TLens{"Standard", "25", "50", 5, 2, 0, "1 s"};
}

// For example "/home/u/.config/skyaim/" with "skyaim" gives "/home/u/.config/Aimkit/". When the
// name is empty or not found, the result is a relative "Aimkit" folder.
std::string deriveParamDir(const std::string& configFolder, const std::string& programName) {
    auto at = programName.empty() ? std::string::npos : configFolder.find(programName);
    std::string kept = at == std::string::npos ? std::string() : configFolder.substr(0, at);
    return kept + "Aimkit" + platform::PATHSEP;
}

std::int32_t readIntegerLine(const std::string& line, std::int32_t fallback) {
    // Plain decimal with an optional sign, as the settings file writes it.
    const char* first = line.data();
    const char* last = first + line.size();
    // from_chars accepts a minus sign but no plus, so a plus is stepped over here.
    if (first != last && *first == '+') ++first;
    std::int32_t value = 0;
    auto [ptr, ec] = std::from_chars(first, last, value);
    // The whole line must be the number: "12 " and "12x" give the fallback, as do an empty line
    // and a value beyond 32 bits.
    if (ec != std::errc() || ptr != last || first == last) return fallback;
    return value;
}

namespace {
// UTF-16 (Notepad's "Unicode") as UTF-8, from its byte-order mark on; any
// other text as it is. A lone surrogate becomes U+FFFD.
std::string utf8OfUtf16(const std::string& text) {
    const bool little = text.compare(0, 2, "\xFF\xFE") == 0;
    if (!little && text.compare(0, 2, "\xFE\xFF") != 0) return text;
    auto unit = [&](std::size_t i) -> std::uint32_t {
        const auto a = static_cast<unsigned char>(text[i]),
                   b = static_cast<unsigned char>(text[i + 1]);
        return little ? (a | b << 8) : (a << 8 | b);
    };
    std::string out;
    // Starts after the mark and takes whole units only; an odd last byte is dropped.
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        std::uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < text.size() && unit(i + 2) >= 0xDC00 &&
            unit(i + 2) <= 0xDFFF) {
            // A surrogate pair carries ten bits in each half: D83D DE00 gives 0x10000 + 0xF400 +
            // 0x200 = 0x1F600. The extra step skips the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            // The lead byte takes the high bits and each following byte six more: U+00E9 becomes
            // C3 A9.
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}
} // namespace

Settings parseSettings(const std::string& raw) {
    // A byte-order mark (Windows Notepad writes one) is not part of the first
    // line; every leading one goes, before and after reading UTF-16 (an
    // editor that saved it so leaves it readable, as UTF-8), so a load after
    // a save reads the same.
    const std::string bom = "\xEF\xBB\xBF";
    std::size_t first = 0;
    while (raw.compare(first, bom.size(), bom) == 0)
        first += bom.size();
    const std::string text = utf8OfUtf16(raw.substr(first));
    std::size_t start = 0;
    while (text.compare(start, bom.size(), bom) == 0)
        start += bom.size();
    std::vector<std::string> lines = splitLines(text.substr(start));
    // Reading past the end gives an empty line, so a block that is cut short still makes a preset.
    auto line = [&](std::size_t i) { return i < lines.size() ? lines[i] : std::string(); };
    Settings s;
    s.cygwinPath = line(0);
    s.cygwinParams = line(1);
    // Settings starts with one default lens, which would otherwise stay in front of the presets
    // read from the file.
    s.lenses.clear();
    // The end of the file is tested only before each block of seven lines.
    for (std::size_t at = 2; at < lines.size(); at += 7) {
        TLens lens;
        lens.NAME = line(at);
        lens.LOWERFOV = line(at + 1);
        lens.UPPERFOV = line(at + 2);
        // Downsample comes before sigma in the file; formatSettings writes the same order. Values
        // are not checked against a range here.
        lens.DOWNSAMPLE = readIntegerLine(line(at + 3), 2);
        lens.SIGMA = readIntegerLine(line(at + 4), 5);
        lens.CROPINDEX = readIntegerLine(line(at + 5), 0);
        lens.EXPOSURE = line(at + 6);
        s.lenses.push_back(std::move(lens));
    }
    if (s.cygwinParams.empty()) s.cygwinParams = DEFAULT_PARAM;
    // Keeps at least one preset in the list, which the windows rely on.
    if (s.lenses.empty()) s.lenses.push_back(defaultLens());
    return s;
}

// Empty texts still get their own line, since a skipped one would move the rest. Empty parameter
// text does not survive a round trip: it reads back as DEFAULT_PARAM.
std::string formatSettings(const Settings& c) {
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

// The message does not stop the load; the store's result is returned either way. An empty
// showMessage is allowed.
Settings LOADPARAMS(SettingsStore& store, SettingsVariant variant,
                    const std::function<void(const std::string&)>& showMessage) {
    if (variant == SettingsVariant::ReadOnly && !store.settingsFileExists() && showMessage)
        showMessage("Run first skyaim");
    return store.load();
}

// A given error string is overwritten on success too, so only the return value tells whether the
// file was written.
bool SAVEPARAMS(const SettingsStore& store, const Settings& settings, std::string* error) {
    std::string why;
    const bool saved = store.save(settings, why);
    if (error) *error = why;
    return saved;
}

// No separator is added, so the folder must end with one.
std::string readCygwinLocation(const std::string& folder) {
    std::string text;
    if (!platform::readRegularFile(folder + "cygwin.txt", text)) return {};
    return cygwinLocationFromText(text);
}

std::string cygwinLocationFromText(const std::string& text) {
    std::vector<std::string> lines = splitLines(text);
    return lines.empty() ? std::string() : lines.front();
}
