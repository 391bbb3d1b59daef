#include "settings/preferences.h"

#include "platform/folders.h"
#include "platform/tstrings.h"
#include "pointer/an_parameters.h"

Preferences Preferences::parse(const std::string& text) {
    Preferences p;
    for (const auto& line : splitLines(text)) {
        auto eq = line.find('=');
        if (eq == std::string::npos || eq == 0 || line[0] == '#') continue;
        p.values_[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return p;
}

std::string Preferences::text() const {
    std::string out;
    for (const auto& [k, v] : values_)
        out += k + "=" + v + "\n";
    return out;
}

Preferences Preferences::load(const std::string& path) {
    std::string text;
    if (!platform::readRegularFile(path, text)) return {};
    return parse(text);
}

bool Preferences::save(std::string& error, const std::string& path) const {
    // What another tool saved since this one read the file is kept.
    Preferences merged = load(path);
    for (const auto& [k, v] : values_)
        merged.values_[k] = v;
    return platform::replaceFile(path, merged.text(), error);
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
    values_[key] = oneLine(value);
}

bool classicSolvingPreferred(const Preferences& preferences) {
    return preferences.get("solving", "") == "classic";
}
