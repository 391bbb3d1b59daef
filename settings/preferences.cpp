#include "settings/preferences.h"

#include "platform/folders.h"
#include "platform/numbers.h"
#include "platform/tstrings.h"
#include "pointer/an_parameters.h"

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <iterator>

namespace {

// The keys the suite reads, and the values of those that take a word.
const char* const kKnownKeys[] = {"solving", "latitude", "longitude", "pole_offset_x",
                                  "pole_offset_y", "refraction", "temperature", "pressure",
                                  "clock_offset", "sensor_width",
                                  // the windows' look, and the lens each window chose
                                  "night", "lens_skyaim", "lens_axisaim", "lens_driftaim",
                                  // the mount link's server and device
                                  "mount_host", "mount_port", "mount_device",
                                  // the camera link's server and device
                                  "camera_host", "camera_port", "camera_device"};
const char* const kSolvingValues[] = {"classic"};

// The keys that take a number, and the range it is taken in.
struct NumberKey {
    const char* key;
    double low, high;
    const char* unit;
};
const NumberKey kNumberKeys[] = {{"temperature", -60, 60, "degrees C"},
                                 {"pressure", 300, 1100, "hPa"},
                                 {"clock_offset", -1440, 1440, "minutes"},
                                 {"sensor_width", 1, 100, "mm"}};

// The number of a key, when it is one and in its range.
std::optional<double> numberIn(const std::string& value, const NumberKey& k) {
    try {
        const double v = parseNumber(value);
        if (!(v >= k.low && v <= k.high)) return std::nullopt;
        return v;
    } catch (const NumberError&) {
        return std::nullopt;
    }
}

std::string lowerCase(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string trimmed(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

} // namespace

namespace {

// The text without the byte-order marks in front (Windows Notepad writes one).
std::size_t afterByteOrderMarks(const std::string& text) {
    const std::string bom = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (text.compare(start, bom.size(), bom) == 0)
        start += bom.size();
    return start;
}

// The key a line sets, as the suite reads it (known keys in any case), and
// where its value starts; nullopt for comments, sections and other lines.
struct KeyLine {
    std::string key, value;
    std::size_t valueAt = 0; // in the untrimmed line
};
std::optional<KeyLine> keyLine(const std::string& raw) {
    const std::string line = trimmed(raw);
    const auto eq = line.find('=');
    if (eq == std::string::npos || line[0] == '#' || line[0] == ';') return std::nullopt;
    KeyLine k{trimmed(line.substr(0, eq)), trimmed(line.substr(eq + 1))};
    if (k.key.empty()) return std::nullopt;
    for (const char* known : kKnownKeys)
        if (lowerCase(k.key) == known) k.key = known;
    const auto rawEq = raw.find('=');
    k.valueAt = raw.find_first_not_of(" \t", rawEq + 1);
    if (k.valueAt == std::string::npos) k.valueAt = raw.size();
    return k;
}

} // namespace

Preferences Preferences::parse(const std::string& text) {
    Preferences p;
    for (const auto& raw : splitLines(text.substr(afterByteOrderMarks(text)))) {
        auto k = keyLine(raw);
        if (!k) continue;
        // Known words in any case, as an editor or a hand typed them.
        if (k->key == "solving")
            for (const char* word : kSolvingValues)
                if (lowerCase(k->value) == word) k->value = word;
        p.values_[k->key] = k->value;
    }
    return p;
}

std::string Preferences::textOver(const std::string& text) const {
    // The last line of a key is the one that counts when read: its value
    // is the one replaced. Line ends and everything else stay as they are.
    std::map<std::string, std::size_t> lastLineOf;
    std::vector<std::pair<std::size_t, std::size_t>> lines; // start, length without its end
    std::size_t at = afterByteOrderMarks(text);
    while (at < text.size()) {
        std::size_t end = text.find_first_of("\r\n", at);
        if (end == std::string::npos) end = text.size();
        if (auto k = keyLine(text.substr(at, end - at))) lastLineOf[k->key] = lines.size();
        lines.emplace_back(at, end - at);
        at = end;
        if (at < text.size() && text[at] == '\r') ++at;
        if (at < text.size() && text[at] == '\n') ++at;
    }
    std::string out = text;
    std::string added;
    // From the end, so the offsets of earlier lines hold.
    std::vector<std::pair<std::size_t, std::string>> replaced; // line, new value
    for (const auto& [key, value] : set_) {
        auto found = lastLineOf.find(key);
        if (found == lastLineOf.end())
            added += key + "=" + value + "\n";
        else
            replaced.emplace_back(found->second, value);
    }
    std::sort(replaced.rbegin(), replaced.rend());
    for (const auto& [index, value] : replaced) {
        const auto [start, length] = lines[index];
        const auto k = keyLine(text.substr(start, length));
        out.replace(start + k->valueAt, length - k->valueAt, value);
    }
    if (!added.empty() && !out.empty() && out.back() != '\n') out += '\n';
    return out + added;
}

std::vector<std::string> Preferences::warnings() const {
    std::vector<std::string> out;
    for (const auto& [key, value] : values_) {
        bool known = false;
        for (const char* k : kKnownKeys)
            known = known || key == k;
        if (!known) {
            out.push_back("unknown key \"" + key + "\" (ignored)");
            continue;
        }
        for (const auto& k : kNumberKeys)
            if (key == k.key && !numberIn(value, k))
                out.push_back("\"" + value + "\" is not a value of \"" + key + "\" (a number of " +
                              k.unit + " from " + formatFixed(k.low, 0) + " to " +
                              formatFixed(k.high, 0) + " is; ignored)");
        if ((key == "refraction" || key == "night") && !switchWord(value))
            out.push_back("unknown value \"" + value + "\" of \"" + key +
                          "\" (known: \"on\", \"off\"; ignored)");
        if (key == "mount_port" || key == "camera_port") {
            int port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port < 1 || port > 65535)
                out.push_back("\"" + value + "\" is not a value of \"" + key +
                              "\" (a port from 1 to 65535 is; ignored)");
        }
        if ((key == "mount_host" || key == "mount_device" || key == "camera_host") && value.empty())
            out.push_back("an empty \"" + key + "\" (ignored)");
        if (key != "solving") continue;
        bool word = value.empty();
        std::string words;
        for (const char* w : kSolvingValues) {
            word = word || value == w;
            words += std::string(words.empty() ? "" : ", ") + "\"" + w + "\"";
        }
        if (!word)
            out.push_back("unknown value \"" + value + "\" of \"solving\" (known: " + words +
                          "; ignored)");
    }
    return out;
}

Preferences Preferences::load(const std::string& path) {
    std::string text;
    if (!platform::readRegularFile(path, text)) return {};
    return parse(text);
}

bool Preferences::save(std::string& error, const std::string& path) const {
    std::string text;
    std::error_code ec;
    // A file that appears after a failed read was made by another writer's
    // first save: read it again rather than call it unreadable.
    for (int tries = 0; !platform::readRegularFile(path, text); ++tries) {
        if (!std::filesystem::exists(platform::fsPath(path), ec)) {
            text.clear();
            break;
        }
        if (tries == 2) {
            error = "\"" + path + "\" cannot be read; it is left as it is";
            return false;
        }
    }
    return platform::replaceFile(path, textOver(text), error);
}

std::optional<std::string> Preferences::get(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::string Preferences::get(const std::string& key, const std::string& fallback) const {
    return get(key).value_or(fallback);
}

void Preferences::set(const std::string& key, const std::string& value) {
    if (key.empty() || key.find_first_of("=\r\n") != std::string::npos) return;
    values_[key] = set_[key] = oneLine(value);
}

bool classicSolvingPreferred(const Preferences& preferences) {
    return preferences.get("solving", "") == "classic";
}

std::optional<bool> switchWord(const std::string& word) {
    const std::string w = lowerCase(word);
    if (w == "on" || w == "yes" || w == "true" || w == "1") return true;
    if (w == "off" || w == "no" || w == "false" || w == "0") return false;
    return std::nullopt;
}

ReadingPreferences readingPreferences(const Preferences& preferences) {
    ReadingPreferences r;
    if (auto v = preferences.get("refraction")) r.refraction = switchWord(*v).value_or(false);
    double sensorWidth = 0;
    double* const targets[] = {&r.temperatureC, &r.pressureHpa, &r.clockOffsetMinutes,
                               &sensorWidth};
    static_assert(std::size(targets) == std::size(kNumberKeys));
    for (std::size_t i = 0; i < std::size(kNumberKeys); ++i)
        if (auto v = preferences.get(kNumberKeys[i].key))
            if (auto n = numberIn(*v, kNumberKeys[i])) *targets[i] = *n;
    if (sensorWidth > 0) r.sensorWidthMm = sensorWidth;
    return r;
}
