/*
 * Checks how the programs of the kit share one settings file and one preferences file, mostly with
 * real files in a scratch folder for each test. The settings file is positional: a solver folder
 * line, a parameters line, then presets of seven lines each, so a lost or extra line shifts all
 * that follow. The preferences file holds key=value lines edited in place around the user's own
 * text. Tests of the store first load or build a SettingsStore for a folder, then save through it
 * and compare the bytes on disk. What the load found stays with the store and decides whether a
 * later save may write.
 */
#include "platform/folders.h"
#include "pointer/an_parameters.h"
#include "settings/settings_store.h"
#include "support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace fs = std::filesystem;

namespace {
// The exact bytes of a default save: an empty solver folder line, the parameters, then the seven
// lines of the one standard preset, each ended by CR LF.
const std::string kDefaultFile =
    "\r\n--no-plots -N none --resort --crpix-center -u degwidth "
    "--depth 10,20,30,40\r\nStandard\r\n25\r\n50\r\n2\r\n5\r\n0\r\n1 s\r\n";

// The order of the members matters: path is initialised from made, so made has to be declared
// first. Holding made here keeps the folder's owner alive as long as the test uses the path.
struct TempDir {
    testsupport::TempDir made{"aimkit-settings"};
    fs::path path = made.path();
};

// Binary mode keeps CR LF as two bytes on every platform, so line ends can be compared too. A
// missing file reads as an empty string.
std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A program's store and the settings it loads, as each main() makes them.
struct Loaded {
    SettingsStore store;
    Settings settings;
};
Loaded load(const std::string& config, const std::string& program,
            SettingsVariant variant = SettingsVariant::Saving,
            const std::function<void(const std::string&)>& show = {}) {
    // LOADPARAMS has to run before the store is moved into the result: it works on this store, and
    // what it learns about the file, such as lastRead(), must travel with it to the later save.
    SettingsStore store = SettingsStore::forProgram(config, program);
    Settings settings = LOADPARAMS(store, variant, show);
    return {std::move(store), std::move(settings)};
}
} // namespace

TEST(SettingsFolder, CutAtFirstOccurrenceOfProgramName) {
    struct Case {
        std::string config, program, expected;
    };
    // The path is cut where the program name first appears and the shared folder name is added. In
    // the second case "skyaim" is found at position 6, so "/home/" stays and the rest goes. With
    // no match nothing of the path is kept.
    const std::vector<Case> cases = {
        {"/home/u/.config/skyaim/", "skyaim", "/home/u/.config/Aimkit/"},
        {"/home/skyaim/.config/skyaim/", "skyaim", "/home/Aimkit/"}, // earlier occurrence wins
        {"/home/u/.config/other/", "skyaim", "Aimkit/"},  // relative to the working folder
        {"/home/u/.config/Skyaim/", "skyaim", "Aimkit/"}, // case-sensitive
    };
    for (const auto& c : cases) {
        std::string expected = c.expected;
        // Only the closing separator is the platform's own; the slashes inside the kept part stay
        // as they were given.
        expected.back() = platform::PATHSEP;
        EXPECT_EQ(deriveParamDir(c.config, c.program), expected);
    }
}

TEST(SettingsFile, DefaultsAndFallbacks) {
    struct Case {
        const char* name;
        std::string text;
        std::string params;
        std::vector<TLens> lenses;
    };
    const TLens standard = defaultLens();
    const std::vector<Case> cases = {
        {"empty file", "", DEFAULT_PARAM, {standard}},
        {"two lines only", "/c\r\n-x\r\n", "-x", {standard}},
        {"empty params line", "/c\r\n\r\n", DEFAULT_PARAM, {standard}},
        {"LF only", "/c\n-p\nA\n1\n2\n3\n4\n1\nE\n", "-p", {{"A", "1", "2", 4, 3, 1, "E"}}},
        {"CR only", "/c\r-p\rA\r1\r2\r3\r4\r1\rE\r", "-p", {{"A", "1", "2", 4, 3, 1, "E"}}},
        {"bad integers",
         "/c\r\n-p\r\nA\r\nx\r\ny\r\n\r\nabc\r\n-3\r\nE\r\n",
         "-p",
         {{"A", "x", "y", 5, 2, -3, "E"}}},
        {"short block", "/c\r\n-p\r\nA\r\n10\r\n", "-p", {{"A", "10", "", 5, 2, 0, ""}}},
        {"empty line after last preset",
         "/c\r\n-p\r\nA\r\n1\r\n2\r\n3\r\n4\r\n1\r\nE\r\n\r\n",
         "-p",
         {{"A", "1", "2", 4, 3, 1, "E"}, {"", "", "", 5, 2, 0, ""}}},
    };
    for (const auto& c : cases) {
        Settings s = parseSettings(c.text);
        EXPECT_EQ(s.cygwinParams, c.params) << c.name;
        EXPECT_EQ(s.lenses, c.lenses) << c.name;
    }
    // An empty text parses to the defaults, and formatting those must give the default file byte
    // for byte.
    EXPECT_EQ(formatSettings(parseSettings("")), kDefaultFile);
    // Saved as UTF-16 by an editor (Notepad's "Unicode"), either byte order:
    // read as the same text, a name beyond the basic plane included.
    const std::string utf8 =
        "/c/\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\xAD\r\n-p\r\nA\r\n1\r\n2\r\n3\r\n4\r\n1\r\nE\r\n";
    // The telescope lies beyond 16 bits, so it takes two units here, D83D DD2D, which the reader
    // must join into the single four-byte UTF-8 sequence F0 9F 94 AD.
    const std::u16string units =
        u"/c/\u00e9t\u00e9 \U0001F52D\r\n-p\r\nA\r\n1\r\n2\r\n3\r\n4\r\n1\r\nE\r\n";
    for (const bool little : {true, false}) {
        std::string utf16 = little ? "\xFF\xFE" : "\xFE\xFF";
        for (char16_t u : units) {
            // Each unit is split into bytes by hand, so the test does not depend on the machine's
            // own byte order: 0x00E9 becomes E9 00 in the little form and 00 E9 in the big one.
            const char low = static_cast<char>(u & 0xFF), high = static_cast<char>(u >> 8);
            utf16 += little ? std::string{low, high} : std::string{high, low};
        }
        EXPECT_EQ(parseSettings(utf16), parseSettings(utf8)) << little;
        EXPECT_EQ(parseSettings(utf16).cygwinPath, "/c/\xC3\xA9t\xC3\xA9 \xF0\x9F\x94\xAD");
        // A UTF-8 mark before it too: still that text, and a save reads back the same.
        const Settings marked = parseSettings("\xEF\xBB\xBF" + utf16);
        EXPECT_EQ(marked, parseSettings(utf8)) << little;
        EXPECT_EQ(parseSettings(formatSettings(marked)), marked) << little;
    }
}

TEST(SettingsFile, RoundTripOfAnyValuesWithoutLineBreaks) {
    // Covers shell characters, tabs, outer blanks, empty texts, a byte that is not valid UTF-8,
    // two presets of the same name and both ends of the int range. The lowest int is written as a
    // subtraction because 2147483648 does not fit in an int before the minus sign is applied.
    Settings s{"/opt/cyg win/é$`'\"",
               "--a \t b",
               {{"", "", "", 0, -7, 99, ""},
                {"dup", "x", "1e3", 2147483647, -2147483647 - 1, 2, "\xff\x01 bytes"},
                {"dup", " 25", "50 ", 5, 2, 0, "1 s"}}};
    EXPECT_EQ(parseSettings(formatSettings(s)), s);
}

TEST(SettingsFile, GarbageAndHugeFilesLoadWithoutTrouble) {
    std::string garbage;
    // 7919 is odd, so any 256 steps in a row produce each byte value once, NUL, CR and LF
    // included. The largest product, 99999 * 7919, still fits in a 32-bit int.
    for (int i = 0; i < 100000; ++i)
        garbage += static_cast<char>((i * 7919) % 256);
    Settings g = parseSettings(garbage);
    EXPECT_FALSE(g.lenses.empty());
    std::string many;
    many.reserve(3000000);
    for (int i = 0; i < 1400002; ++i)
        many += "7\n";
    Settings m = parseSettings(many);
    // Two lines go to the folder and the parameters; the other 1400000 make 200000 presets of
    // seven lines. The final line end must not add one more.
    EXPECT_EQ(m.lenses.size(), 200000u);
    EXPECT_EQ(m.lenses.back().SIGMA, 7);
}

TEST(SettingsStore, LoadVariantsAndAtomicSave) {
    TempDir dir;
    // The folder is derived by cutting at the program name, so the scratch path in front must not
    // contain that name itself. The three programs used below differ only in this last part and
    // therefore share one folder.
    std::string config = dir.path.string() + "/skyaim/";
    std::vector<std::string> messages;
    auto show = [&](const std::string& m) { messages.push_back(m); };

    Loaded sky = load(config, "skyaim", SettingsVariant::Saving, show);
    const std::string folder = sky.store.folder();
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(folder, dir.path.string() + "/Aimkit" + platform::PATHSEP);
    EXPECT_EQ(sky.store.tempFolder(), folder + "Temp");
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_FALSE(fs::exists(sky.store.tempFolder())); // made by the first staging, not here
    EXPECT_EQ(sky.settings.cygwinParams, DEFAULT_PARAM);
    ASSERT_EQ(sky.settings.lenses.size(), 1u);

    // The first load made the folder but saved no settings file, so a read-only program still has
    // nothing to read and must tell the user.
    load(dir.path.string() + "/axisaim/", "axisaim", SettingsVariant::ReadOnly, show);
    EXPECT_EQ(messages, std::vector<std::string>{"Run first skyaim"});

    ASSERT_TRUE(SAVEPARAMS(sky.store, sky.settings));
    EXPECT_EQ(readFile(sky.store.settingsFile()), kDefaultFile);

    // This second save has to replace an existing file, where the first one created it. The
    // read-only load below then proves that another program sees the new values.
    sky.settings.cygwinPath = "/tree";
    sky.settings.lenses.push_back({"Tele", "1", "3", 9, 1, 2, "30 s"});
    ASSERT_TRUE(SAVEPARAMS(sky.store, sky.settings));
    messages.clear();
    Loaded drift =
        load(dir.path.string() + "/driftaim/", "driftaim", SettingsVariant::ReadOnly, show);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(drift.settings.cygwinPath, "/tree");
    ASSERT_EQ(drift.settings.lenses.size(), 2u);
    EXPECT_EQ(drift.settings.lenses[1].NAME, "Tele");

    // A save that cannot write leaves the previous file whole.
    std::string before = readFile(sky.store.settingsFile());
#ifndef _WIN32
    // Root is not held back by permission bits, so the save would succeed and the check would mean
    // nothing.
    if (::geteuid() != 0) {
        // Only the folder loses its write permission; the settings file keeps its own. A save that
        // overwrote the file in place would therefore succeed here, and the expected failure shows
        // that it has to create or rename an entry in the folder.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        sky.settings.cygwinPath = "/changed";
        EXPECT_FALSE(SAVEPARAMS(sky.store, sky.settings));
        // Write permission must come back before the next steps create entries in this folder.
        fs::permissions(folder, fs::perms::owner_all);
    }
#endif
    // A settings path that is a folder cannot be replaced either.
    const std::string blocked = folder + "blocked" + platform::PATHSEP;
    // The inner folder makes Aimkit.cfg a non-empty directory, which a rename cannot replace with
    // a file.
    fs::create_directories(blocked + "Aimkit.cfg/inner");
    std::string why;
    EXPECT_FALSE(SettingsStore(blocked).save(sky.settings, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(readFile(sky.store.settingsFile()), before);
    // After the failed saves only settings files and the "blocked" folder may remain, so a
    // temporary file left behind with another extension fails here. The folder's name has no
    // extension, hence the empty string.
    for (const auto& e : fs::directory_iterator(folder))
        EXPECT_EQ(e.path().extension(), e.path().filename() == "blocked" ? "" : ".cfg");
}

TEST(SettingsStore, UnreadableFileGivesDefaults) {
    TempDir dir;
    fs::create_directories(dir.path / "Aimkit" / "Aimkit.cfg"); // a folder: cannot be read
    const Settings s = load(dir.path.string() + "/skyaim/", "skyaim").settings;
    EXPECT_EQ(s.cygwinPath, "");
    EXPECT_EQ(s.cygwinParams, DEFAULT_PARAM);
    EXPECT_EQ(s.lenses, std::vector<TLens>{defaultLens()});
}

// A line break pasted into a text would shift every following preset.
TEST(SettingsFile, LineBreaksInTextsNeverSplitALine) {
    // CR LF, a lone LF and a lone CR all count, because the parser accepts each of them as a line
    // end. The breaks are dropped, not replaced by a blank: "1\n0" is saved as "10".
    Settings c{
        "/tree\r\nx",
        "--a\n--b",
        {{"Wide\r\nangle", "1\n0", "2\r0", 5, 2, 0, "1\ns"}, {"Tele", "1", "3", 9, 1, 2, "30 s"}}};
    Settings back = parseSettings(formatSettings(c));
    // Had the break in "Wide\r\nangle" been written, the first preset would take more than seven
    // lines and the second would start in the wrong place. The last check below, on the whole
    // second preset, shows that nothing moved.
    ASSERT_EQ(back.lenses.size(), 2u);
    EXPECT_EQ(back.cygwinPath, "/treex");
    EXPECT_EQ(back.cygwinParams, "--a--b");
    EXPECT_EQ(back.lenses[0].NAME, "Wideangle");
    EXPECT_EQ(back.lenses[0].EXPOSURE, "1s");
    EXPECT_EQ(back.lenses[1], c.lenses[1]);
}

#ifndef _WIN32
// Saved through a link to its target, with the file's mode kept; a file
// the user made read-only, or one that could not be read at start, is left.
TEST(SettingsStore, SaveKeepsLinksModesAndReadOnlyFiles) {
    TempDir dir;
    fs::create_directories(dir.path / "real");
    fs::create_directories(dir.path / "Aimkit");
    const fs::path target = dir.path / "real" / "Aimkit.cfg";
    std::ofstream(target, std::ios::binary) << kDefaultFile;
    ::chmod(target.c_str(), 0640);
    fs::create_symlink(target, dir.path / "Aimkit" / "Aimkit.cfg");
    Loaded sky = load(dir.path.string() + "/skyaim/", "skyaim");
    sky.settings.cygwinPath = "/linked";
    ASSERT_TRUE(SAVEPARAMS(sky.store, sky.settings));
    // Renaming a new file onto the link's path would turn the link into a plain file and leave the
    // target old, so the save has to follow the link first.
    EXPECT_TRUE(fs::is_symlink(dir.path / "Aimkit" / "Aimkit.cfg"));
    // rfind with position 0 can match only at the start, so this asks whether the file begins with
    // the new folder line.
    EXPECT_EQ(readFile(target).rfind("/linked\r\n", 0), 0u);
    struct stat st;
    ASSERT_EQ(::stat(target.c_str(), &st), 0);
    // A newly created file would take its mode from the process defaults; 0640 survives only if
    // the save carries it over.
    EXPECT_EQ(st.st_mode & 0777, 0640u);

    if (::geteuid() != 0) { // root may write anything
        ::chmod(target.c_str(), 0440);
        // The folder is still writable, so replacing the file by a rename would work despite mode
        // 0440. The save has to look at the file's own mode to refuse, and must give the reason.
        sky.settings.cygwinPath = "/not saved";
        std::string why;
        EXPECT_FALSE(SAVEPARAMS(sky.store, sky.settings, &why));
        EXPECT_NE(why.find("read-only"), std::string::npos) << why;
        EXPECT_EQ(readFile(target).rfind("/linked\r\n", 0), 0u);
        ::chmod(target.c_str(), 0640);
    }

    // Settings that could not be read whole at start are never written over.
    fs::remove(dir.path / "Aimkit" / "Aimkit.cfg");
    // An ordinary open for reading on a pipe waits until somebody opens it for writing, and nobody
    // does here. The load has to come back without waiting and report the file as unreadable.
    ASSERT_EQ(::mkfifo((dir.path / "Aimkit" / "Aimkit.cfg").c_str(), 0600), 0);
    Loaded fifo = load(dir.path.string() + "/skyaim/", "skyaim");
    EXPECT_EQ(fifo.store.lastRead(), SettingsRead::Unreadable);
    EXPECT_EQ(fifo.settings.lenses, std::vector<TLens>{defaultLens()});
    // The settings in memory are only defaults, so saving them would replace something the user
    // has and the program never read. The state kept in the store from the load blocks this.
    EXPECT_FALSE(SAVEPARAMS(fifo.store, fifo.settings));
    EXPECT_TRUE(fs::is_fifo(dir.path / "Aimkit" / "Aimkit.cfg"));
}
#endif

// With no configuration folder at all, the whole path is made and saved.
TEST(SettingsStore, MissingFolderPathIsMade) {
    TempDir dir;
    // Neither "no" nor "config" exists yet, so every missing parent has to be made, not just the
    // last folder.
    Loaded sky = load((dir.path / "no" / "config" / "skyaim").string() + "/", "skyaim");
    EXPECT_TRUE(SAVEPARAMS(sky.store, sky.settings));
    EXPECT_EQ(readFile(dir.path / "no" / "config" / "Aimkit" / "Aimkit.cfg"), kDefaultFile);
}

// Windows Notepad starts a UTF-8 file with a byte-order mark; it is no part
// of the solver folder nor of the first preference key.
TEST(SettingsFile, ByteOrderMarkIsIgnored) {
    const std::string bom = "\xEF\xBB\xBF";
    Settings s = parseSettings(bom + "/opt/solver\r\n-p\r\nA\r\n1\r\n2\r\n3\r\n4\r\n1\r\nE\r\n");
    EXPECT_EQ(s.cygwinPath, "/opt/solver");
    EXPECT_EQ(s.cygwinParams, "-p");
    // Saved and read again, the same (a mark saved twice goes too).
    EXPECT_EQ(parseSettings(formatSettings(parseSettings(bom + bom + "/x\r\n"))).cygwinPath, "/x");
    // Only at the start: elsewhere the bytes are the user's.
    EXPECT_EQ(parseSettings("/c\r\n" + bom + "-p\r\n").cygwinParams, bom + "-p");
    EXPECT_EQ(Preferences::parse(bom + "solving=classic\n").get("solving"), "classic");
}

TEST(Preferences, BlanksCaseAndUnknownKeys) {
    // Keys match without regard to case, and blanks around the key and the value are dropped. The
    // value of "solving" comes back in lower case, but "My Value" under an unknown key keeps its
    // capitals. A comment line, a line without "=" and a line with an empty key yield no entry,
    // which get() reports as nullopt.
    const struct {
        const char* text;
        const char* key;
        std::optional<std::string> value;
    } cases[] = {
        {"solving=classic", "solving", "classic"},
        {"solving = classic", "solving", "classic"},
        {"solving=Classic ", "solving", "classic"},
        {"  SOLVING\t=\tCLASSIC  \r\n", "solving", "classic"},
        {"Latitude = 48.5 ", "latitude", "48.5"},
        {"# solving=classic", "solving", std::nullopt},
        {"; solving=classic", "solving", std::nullopt},
        {"solving", "solving", std::nullopt},
        {" = classic", "solving", std::nullopt},
        {"solving = fast", "solving", "fast"}, // kept, and warned about
        {"My Key = My Value", "My Key", "My Value"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Preferences::parse(c.text).get(c.key), c.value) << c.text;

    TempDir dir;
    const std::string path = platform::pathText(dir.path / "Preferences.ini");
    std::ofstream(dir.path / "Preferences.ini", std::ios::binary)
        << "\xEF\xBB\xBFsolving = Classic \r\n";
    EXPECT_TRUE(Preferences::load(path).get("solving") == std::optional<std::string>("classic"));

    EXPECT_TRUE(Preferences::parse("solving=classic\nlatitude=1\nlongitude=2\npole_offset_x=3\n"
                                   "pole_offset_y=4\n")
                    .warnings()
                    .empty());
    // The warnings follow the alphabetical order of the keys, not the order of the text: "solving"
    // comes before "solvng" although it was written second.
    const auto warned = Preferences::parse("solvng=classic\nsolving=fast\n").warnings();
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_EQ(warned[0], "unknown value \"fast\" of \"solving\" (known: \"classic\"; ignored)");
    EXPECT_EQ(warned[1], "unknown key \"solvng\" (ignored)");
}

// Refraction and the camera's clock: good values taken, bad ones said and
// left at their defaults.
TEST(Preferences, ReadingValuesAndTheirWarnings) {
    const ReadingPreferences r = readingPreferences(
        Preferences::parse("refraction=On\ntemperature=-5.5\npressure=850\nclock_offset=-60\n"
                           "sensor_width=23.6\n"));
    EXPECT_TRUE(r.refraction);
    EXPECT_EQ(r.sensorWidthMm, 23.6);
    EXPECT_DOUBLE_EQ(r.temperatureC, -5.5);
    EXPECT_DOUBLE_EQ(r.pressureHpa, 850);
    EXPECT_DOUBLE_EQ(r.clockOffsetMinutes, -60);

    // Each value fails for its own reason: not on or off, not a number, above 1100 hPa, a comma in
    // place of the decimal point, and below the 1 mm minimum.
    const Preferences bad =
        Preferences::parse("refraction=maybe\ntemperature=warm\npressure=5000\nclock_offset=1,5\n"
                           "sensor_width=0\n");
    const ReadingPreferences d = readingPreferences(bad);
    EXPECT_FALSE(d.refraction);
    EXPECT_DOUBLE_EQ(d.temperatureC, 10);
    EXPECT_DOUBLE_EQ(d.pressureHpa, 1010);
    EXPECT_DOUBLE_EQ(d.clockOffsetMinutes, 0);
    // The sensor width has no default number: a rejected value leaves it empty, so callers must
    // test it before use.
    EXPECT_FALSE(d.sensorWidthMm);
    const auto warned = bad.warnings();
    ASSERT_EQ(warned.size(), 5u);
    EXPECT_EQ(warned[0], "\"1,5\" is not a value of \"clock_offset\" (a number of minutes from "
                         "-1440 to 1440 is; ignored)");
    EXPECT_EQ(warned[1], "\"5000\" is not a value of \"pressure\" (a number of hPa from 300 to "
                         "1100 is; ignored)");
    EXPECT_NE(warned[2].find("\"refraction\" (known: \"on\", \"off\""), std::string::npos);
    EXPECT_EQ(warned[3], "\"0\" is not a value of \"sensor_width\" (a number of mm from 1 to 100 "
                         "is; ignored)");
    EXPECT_NE(warned[4].find("\"warm\" is not a value of \"temperature\""), std::string::npos);
}

// Saving changes only the keys that change: the user's comments, sections,
// spacing, order and line ends stay as they wrote them.
TEST(PreferencesFile, SavingKeepsWhatTheUserWrote) {
    struct Case {
        const char* name;
        std::string before;
        std::vector<std::pair<std::string, std::string>> set;
        std::string after;
    };
    // Only the value's own characters are replaced: "mount_host = b" keeps its blanks and becomes
    // "mount_host = c", while an empty value is filled right after the "=". When a key occurs
    // twice, the last line counts, and the match ignores case. A new key first completes an
    // unfinished last line, then adds its own with the line end the text already uses.
    const std::vector<Case> cases = {
        {"comments and a section kept, a key changed in its line",
         "# my rig\r\n[site]\r\nlatitude = 45.5   \r\nmount_host=old\r\n; end\r\n",
         {{"mount_host", "rig"}},
         "# my rig\r\n[site]\r\nlatitude = 45.5   \r\nmount_host=rig\r\n; end\r\n"},
        {"a new key at the end, after a last line without its end",
         "# notes\nlatitude=1",
         {{"mount_port", "7625"}},
         "# notes\nlatitude=1\nmount_port=7625\n"},
        {"the key's last line is the one read, and the one changed",
         "Mount_Host = a\nmount_host = b\n",
         {{"mount_host", "c"}},
         "Mount_Host = a\nmount_host = c\n"},
        {"a byte-order mark stays",
         "\xEF\xBB\xBFlatitude=1\n",
         {{"latitude", "2"}},
         "\xEF\xBB\xBFlatitude=2\n"},
        {"an empty value filled",
         "mount_device =\n",
         {{"mount_device", "EQMod Mount"}},
         "mount_device =EQMod Mount\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SettingsStore store(platform::pathText(dir.path) + "/");
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before remember() reads it. Binary mode keeps the line ends exactly as listed.
        std::ofstream(store.preferencesFile(), std::ios::binary) << c.before;
        std::string error;
        ASSERT_TRUE(store.remember(c.set, error)) << error;
        EXPECT_EQ(readFile(store.preferencesFile()), c.after);
        // Read back through the store, so the edited line must also parse to the value that was
        // set.
        for (const auto& [key, value] : c.set)
            EXPECT_EQ(store.preferences().get(key), value);
    }
}

// A tool saves what it set, never what it read: another tool's change made
// since stays.
TEST(PreferencesFile, ATabKeepsAnotherToolsChangeMadeSinceItRead) {
    TempDir dir;
    SettingsStore store(platform::pathText(dir.path) + "/");
    std::ofstream(store.preferencesFile(), std::ios::binary) << "latitude=45\nlongitude=6\n";
    Preferences first = store.preferences(); // read by one window
    std::string error;
    ASSERT_TRUE(store.remember({{"latitude", "-33"}}, error)) << error; // another one saves
    first.set("longitude", "151");
    // first still holds latitude 45 from its earlier read, but only longitude was set on it. The
    // save must apply just that key to the file as it is now; writing out everything it holds
    // would undo the -33.
    ASSERT_TRUE(store.savePreferences(first, error)) << error;
    EXPECT_EQ(readFile(store.preferencesFile()), "latitude=-33\nlongitude=151\n");
}

// Writers at the same time each write through a file of their own: none
// fails (the first save included, racing the others to make the file), and
// none leaves its temporary file behind.
TEST(PreferencesFile, WritersAtTheSameTimeNeverShareATemporaryFile) {
    TempDir dir;
    SettingsStore store(platform::pathText(dir.path) + "/");
    // Atomic because the six threads may add to it at the same time.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < 6; ++w)
        writers.emplace_back([&, w] {
            // Each thread saves 40 times through the same store, 240 saves in all, so remember()
            // must bear being called from several threads at once. The thread number is captured
            // by value, since the loop variable changes while earlier threads run.
            for (int i = 0; i < 40; ++i) {
                std::string error;
                if (!store.remember({{"latitude", std::to_string(w)}}, error)) ++failures;
            }
        });
    // The count and the folder may be looked at only once all writers are done; before that a
    // temporary file could rightly be there.
    for (auto& t : writers)
        t.join();
    EXPECT_EQ(failures, 0);
    for (const auto& e : fs::directory_iterator(dir.path))
        EXPECT_EQ(e.path().filename(), "Preferences.ini");
    // Any of the six writers may have saved last, so only the presence of a value can be checked,
    // not which one.
    EXPECT_TRUE(store.preferences().get("latitude").has_value());
}
