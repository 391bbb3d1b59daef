// aimkit's command table, in this process: usage errors name what is wrong,
// help comes from the table, and arguments are sorted as each command
// declares them.
#include "console/command.h"
#include "console/commands.h"

#include <gtest/gtest.h>

#include "support.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

namespace {

// Runs the command table in this process and checks the exit status, both output streams and how
// arguments are sorted. The tests hand a command line to one helper and compare what comes back as
// plain values; the parsing test calls parseArguments on a command's own declaration, and the
// control-character test writes to an Output directly. The help checks loop over commands(), so a
// command added to the table is checked too. The settings test depends on order: its second run
// must see the files written after the first.
struct Ran {
    int status;
    std::string out, err;
};

// Puts the program's name in front, as in argv, so callers start at the command. The list is taken
// by value because it is changed here.
Ran aimkit(std::vector<std::string> args) {
    args.insert(args.begin(), "aimkit");
    std::ostringstream out, err;
    Output output(out, err);
    const int status = runAimkit(args, output);
    return {status, out.str(), err.str()};
}

} // namespace

TEST(Console, UsageErrorsNameWhatIsWrongAndRunNothing) {
    struct Case {
        std::vector<std::string> args;
        std::string named; // in the error line
    };
    // The pictures named here need not exist, since the message wanted is about the arguments.
    // Latitude -90 is within range but refused for its own reason, and 1e300 is a number yet no
    // usable count of tries.
    const std::vector<Case> cases = {
        {{"point", "--lat", "5", "picture.jpg"}, "point takes no option --lat"},
        {{"frobnicate"}, "unknown command \"frobnicate\""},
        {{"help", "frobnicate"}, "unknown command \"frobnicate\""},
        {{"help", "--json", "frobnicate"}, "unknown command \"frobnicate\""},
        {{}, "a command is needed"},
        {{"setup", "--json"}, "setup takes no option --json"},
        {{"watch", "--offset", "1", "2", "f"}, "watch takes no option --offset"},
        {{"pole", "p.jpg", "--lat", "45"}, "pole needs --lat DEG and --lon DEG"},
        {{"pole", "p.jpg", "--lat", "45,5", "--lon", "6"}, "--lat: \"45,5\" is not a number"},
        {{"pole", "p.jpg", "--lat", "45", "--lon", "6", "--offset", "1"}, "--offset needs X Y"},
        {{"pole", "p.jpg", "--lat", "95", "--lon", "6"}, "latitude 95.0\xC2\xB0 is out of range"},
        {{"pole", "p.jpg", "--lat", "-90", "--lon", "6"}, "the pole is overhead"},
        {{"axis", "a.jpg", "b.jpg", "--lat", "45", "--lon", "200"}, "longitude 200.0"},
        {{"track", "a.jpg"}, "track needs --out FILE"},
        {{"track", "a.jpg", "--out", "t.txt", "--lat", "45"}, "--lat and --lon together"},
        {{"axis", "a.jpg", "--lat", "1", "--lon", "2"}, "a first and a second picture"},
        {{"simulate", "--ra", "1", "--dec", "2", "--out", "x.jpg", "--size", "3000"},
         "--size takes WxH"},
        {{"center", "1", "2", "--watch", "/", "--tries", "1e300"}, "--tries takes a whole number"},
        {{"center", "1", "2", "--watch", "/", "--tries", "2.5"}, "--tries takes a whole number"},
        {{"center", "1", "2", "--watch", "/", "--slew-limit", "1e10"},
         "--slew-limit takes seconds"},
        {{"center", "1", "2", "--watch", "/", "--picture-limit", "1e10"},
         "--picture-limit takes seconds"},
    };
    for (const auto& c : cases) {
        const Ran r = aimkit(c.args);
        // The case with no arguments has no args[0] to label it with.
        std::string line = c.args.empty() ? "" : c.args[0];
        EXPECT_EQ(r.status, kUsage) << line;
        EXPECT_NE(r.err.find(c.named), std::string::npos) << line << ": " << r.err;
        // Standard output stays empty, so a caller reading results from it never takes an error
        // for one.
        EXPECT_EQ(r.out, "") << line;
    }
}

TEST(Console, HelpComesFromTheTable) {
    const Ran all = aimkit({"help"});
    EXPECT_EQ(all.status, 0);
    EXPECT_EQ(aimkit({"--help"}).out, all.out);
    for (const auto& c : commands()) {
        const Ran one = aimkit({"help", c.name});
        EXPECT_EQ(one.status, 0) << c.name;
        EXPECT_EQ(aimkit({c.name, "--help"}).out, one.out) << c.name;
        // rfind with position 0 matches only at the very start, so the usage line must come first.
        EXPECT_EQ(one.out.rfind("usage: aimkit " + c.name, 0), 0u) << one.out;
        // The space after the name keeps a command from being found as the beginning of a longer
        // one.
        EXPECT_NE(all.out.find("\n  " + c.name + " "), std::string::npos) << c.name;
        for (const auto& o : c.options) {
            EXPECT_NE(one.out.find("\n  " + o.name), std::string::npos) << c.name << o.name;
            // An optional option stands in the usage right after an opening bracket, a required
            // one after a space.
            EXPECT_NE(one.out.find(o.required ? " " + o.name : "[" + o.name), std::string::npos)
                << c.name << o.name;
        }
    }
    // The keys of each command's --json output, one a line with its meaning,
    // and only where it takes --json.
    for (const auto& c : commands()) {
        const Ran keys = aimkit({"help", "--json", c.name});
        EXPECT_EQ(keys.status, 0) << c.name;
        const bool takesJson = std::any_of(c.options.begin(), c.options.end(),
                                           [](const OptionSpec& o) { return o.name == "--json"; });
        EXPECT_EQ(keys.out.empty(), !takesJson) << c.name;
        std::istringstream lines(keys.out);
        std::set<std::string> paths;
        for (std::string line; std::getline(lines, line);) {
            const auto tab = line.find('\t');
            // ASSERT, not EXPECT: the checks below measure from the tab and mean nothing without
            // one.
            ASSERT_NE(tab, std::string::npos) << c.name << ": " << line;
            EXPECT_GT(tab, 0u) << c.name << ": " << line;
            EXPECT_GT(line.size(), tab + 1) << c.name << ": no meaning for " << line;
            // insert().second is false when the key was already there, so a key listed twice
            // fails.
            EXPECT_TRUE(paths.insert(line.substr(0, tab)).second) << c.name << ": twice " << line;
        }
        EXPECT_EQ(keys.out.find("\n\n"), std::string::npos) << c.name;
    }
    // Lines fit a terminal.
    std::istringstream lines(all.out + aimkit({"help", "track"}).out);
    // size() counts bytes, so a degree sign in UTF-8 counts as two: the limit is never looser than
    // 80 columns.
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
}

TEST(Console, ArgumentsAsTheCommandDeclaresThem) {
    const Command pole = poleCommand();
    const Arguments a =
        parseArguments(pole, {"--offset", "-12.5", "40", "p.jpg", "--no-refine", "--lat", "-33.9",
                              "--refine", "--lon", "18", "--offset", "1", "2"});
    // Only p.jpg is left over: --offset takes two values at each use, --lat and --lon one each.
    EXPECT_EQ(a.operands, std::vector<std::string>{"p.jpg"});
    EXPECT_EQ(a.values("--offset"), (std::vector<std::string>{"1", "2"})); // the last use
    EXPECT_EQ(a.number("--lat"), -33.9);    // a negative value is a value, not an option
    // The fallback is the opposite of the wanted answer here and in the next check, so only the
    // option itself can give it.
    EXPECT_TRUE(a.flag("--refine", false)); // the last of a pair counts
    EXPECT_FALSE(parseArguments(pole, {"--no-refine"}).flag("--refine", true));
    EXPECT_TRUE(parseArguments(pole, {}).flag("--refine", true));
    EXPECT_FALSE(a.has("--lens"));
    const Arguments t = parseArguments(simulateCommand(), {"--time", "2026:12:15 03:00:00"});
    EXPECT_EQ(t.value("--time"), "2026:12:15 03:00:00"); // one quoted value
}

// What a reading command says once of the settings: none yet (and how to make
// them), and what the preferences file holds that the suite does not know.
TEST(Console, FirstRunAndPreferenceNotes) {
    testsupport::TempDir home{"aimkit-console"};
    ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
    // Never created, so the run ends in kError, not kUsage: the command line itself is well
    // formed.
    const std::string picture = (home.path() / "none.jpg").string();
    Ran r = aimkit({"point", picture});
    EXPECT_EQ(r.status, kError);
    EXPECT_NE(r.err.find("run 'aimkit setup' once"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("cannot read picture"), std::string::npos) << r.err;
    EXPECT_EQ(aimkit({"help"}).err, ""); // only where it matters

    // std::ofstream makes no directories, so the Aimkit directory must exist by now; without it
    // both writes would fail silently and the checks below would break.
    std::ofstream(home.path() / "Aimkit" / "Aimkit.cfg") << "/tree\r\n\r\n";
    std::ofstream(home.path() / "Aimkit" / "Preferences.ini") << "solving = Classic \nsovling=x\n";
    r = aimkit({"point", picture});
    EXPECT_EQ(r.err.find("aimkit setup"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("sovling"), std::string::npos) << r.err;
    // Would match if the note quoted the known line; the misspelt "sovling" does not contain it.
    EXPECT_EQ(r.err.find("solving ="), std::string::npos) << r.err; // known, in any case
    ::unsetenv("XDG_CONFIG_HOME");
}

// A file's name with terminal controls in it (ESC, BEL, C1's CSI) is printed
// with them written out: nothing reaches the terminal as a control.
TEST(Console, ControlCharactersInTextsAreShownNotSent) {
    std::ostringstream out, err;
    Output output(out, err);
    // The literal is split because a hex escape takes every hex digit after it: unsplit, \x9b
    // would swallow the 31. The bytes C2 9B are U+009B in UTF-8.
    const std::string name = "shot\x1b]0;owned\x07\x1b[2J\xc2\x9b"
                             "31m.jpg";
    output.note("cannot read \"" + name + "\"");
    output.error("Sorry: " + name);
    output.line("Picture: " + name + "\tsolved");
    for (const std::string& text : {out.str(), err.str()}) {
        // unsigned char, since bytes from 0x80 up could be negative as plain char and fail the
        // comparison.
        for (unsigned char c : text)
            EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << text;
        // Both bytes of the C1 control are above 0x20 and pass the loop, so the pair is searched
        // for by itself.
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos) << text;
    }
    EXPECT_NE(err.str().find("shot\\x1b]0;owned\\x07\\x1b[2J\\u009b31m.jpg"), std::string::npos)
        << err.str();
    EXPECT_NE(out.str().find("\tsolved"), std::string::npos) << out.str();
}
