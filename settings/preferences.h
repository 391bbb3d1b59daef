// The suite's own preferences, beside Aimkit.cfg (whose format belongs to
// the shared settings and never changes): "key=value" lines in
// Aimkit/Preferences.ini. Unknown keys are kept when saving.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

class Preferences {
  public:
    // Reads the file; a missing or unreadable one reads as empty.
    static Preferences load(const std::string& path);
    // Writes the keys set since loading into the file as it is now, whole or
    // not at all: the user's comments, sections and other lines stay as
    // they are, a key keeps its line, a new key is added at the end, and
    // what another tool saved since is kept. False with the reason.
    bool save(std::string& error, const std::string& path) const;

    std::optional<std::string> get(const std::string& key) const;
    std::string get(const std::string& key, const std::string& fallback) const;
    // A key or value with a line break or "=" in the key is refused.
    void set(const std::string& key, const std::string& value);

    // `text` (a file's) with the keys set here written into it.
    std::string textOver(const std::string& text) const;
    // "key = value" lines; blanks around both, a leading byte-order mark and
    // the case of known keys and words do not matter.
    static Preferences parse(const std::string& text);
    // The keys, and the words of known keys, that this version does not know,
    // one sentence each, for the caller to show as warnings.
    std::vector<std::string> warnings() const;

  private:
    std::map<std::string, std::string> values_;
    std::map<std::string, std::string> set_; // what set() changed, to be saved
};

// Key "solving": "classic" makes every solve take solve-field's own path.
bool classicSolvingPreferred(const Preferences& preferences);

// How readings see the sky and the camera. "refraction" (on or off) aims the
// mount's axis at the pole as the atmosphere shows it, for air of
// "temperature" (degrees C) and "pressure" (hPa); "clock_offset" (minutes) is
// added to every shooting time, for a camera whose clock is off.
struct ReadingPreferences {
    bool refraction = false;
    double temperatureC = 10, pressureHpa = 1010;
    double clockOffsetMinutes = 0;
    // "sensor_width" (mm): the camera's sensor, for a lens's field when the
    // camera states its focal length but not its sensor.
    std::optional<double> sensorWidthMm;
};
// Values that are not numbers, or out of range, keep the defaults (warnings()
// says so).
ReadingPreferences readingPreferences(const Preferences& preferences);
// "on" / "off" (and yes/no, true/false, 1/0); nullopt for any other word.
std::optional<bool> switchWord(const std::string& word);
