/*
 * Runs the tool from its command table: runAimkit finds the command, parseArguments sorts its
 * words by the declared options, and the exceptions the command throws become exit statuses.
 * Synopses, help texts and key lists are built from the same Command entries, so a declaration
 * changes parsing and help together. The settings are loaded when a command first calls
 * context.workspace() and are kept until runAimkit returns. The interrupt flag is shared by the
 * whole process: requestInterrupt sets it, and running code asks for it or has endIfInterrupted
 * throw.
 */
#include "console/command.h"

#include "platform/folders.h"
#include "platform/numbers.h"

#include <algorithm>
#include <cctype>
#include <csignal>

namespace {

// volatile sig_atomic_t is the type a signal handler may write. Nothing here sets it back to 0, so
// once asked, an interrupt holds for the rest of the process.
volatile std::sig_atomic_t interrupted = 0;

const char* const kExitText =
    "Exit status: 0 solved, 1 not solved, 2 wrong usage, 3 error (the solver or a\n"
    "picture could not be used), 130 interrupted.\n";

// Gives "[--lat DEG]" for an optional value, "--lat DEG" for a required one and
// "[--refine|--no-refine]" for a pair.
std::string optionUsage(const OptionSpec& o) {
    std::string text = o.off.empty() ? o.name : o.name + "|" + o.off;
    if (!o.value.empty()) text += " " + o.value;
    return o.required ? text : "[" + text + "]";
}

// Both names of a pair lead to the same spec, and `on` tells which was used; without a match `on`
// is left alone. The pointer goes into c.options, so the command must outlive it.
const OptionSpec* findOption(const Command& c, const std::string& name, bool& on) {
    for (const auto& o : c.options) {
        if (o.name == name) return on = true, &o;
        if (!o.off.empty() && o.off == name) return on = false, &o;
    }
    return nullptr;
}

bool isHelp(const std::string& a) {
    return a == "--help" || a == "-h";
}

// The settings the readings use, loaded once, with the first-run notice.
Workspace& loadedWorkspace(std::optional<Workspace>& loaded, Output& out) {
    // The optional belongs to runAimkit, so the reference stays good for the whole run and later
    // calls print no notices again.
    if (loaded) return *loaded;
    SettingsStore store =
        SettingsStore::forProgram(platform::programConfigFolder(), platform::programName());
    // Has to be asked before the store is moved into openWorkspace; from then on it is reached as
    // loaded->store.
    const bool missing = !store.settingsFileExists();
    loaded = openWorkspace(std::move(store), platform::programFolder(), SettingsVariant::ReadOnly);
    for (const auto& warning : loaded->preferenceWarnings)
        out.note(loaded->store.preferencesFile() + ": " + warning);
    Settings& s = loaded->settings;
    // The solver folder in the settings comes first; the one recorded beside the program only
    // fills a gap, and only in the loaded settings.
    if (s.cygwinPath.empty()) s.cygwinPath = readCygwinLocation(loaded->programFolder);
    // These are notes, not errors: the command goes on, as it may not need the solver. Without a
    // settings file but with a solver folder found, nothing is said.
    if (missing && s.cygwinPath.empty())
        out.note("no settings yet (" + loaded->store.settingsFile() +
                 "): run 'aimkit setup' once to make the solver tree and record it");
    else if (s.cygwinPath.empty())
        out.note("no solver folder in " + loaded->store.settingsFile() +
                 " and no cygwin.txt next to aimkit: run 'aimkit setup', or choose the folder "
                 "in skyaim");
    return *loaded;
}

} // namespace

// The result decides how parseArguments treats the option: 0 makes it a flag, anything else is the
// number of arguments it consumes.
int OptionSpec::values() const {
    // One value per word of its name ("X Y" takes two; a quoted name is one).
    int words = 0;
    bool quoted = false, inWord = false;
    for (char c : value) {
        if (c == '"') quoted = !quoted;
        const bool blank = c == ' ' && !quoted;
        // A word is counted at its first character. X Y gives 2, while "A B" in quotes gives 1,
        // because the blank between the quotes does not end the word.
        if (!blank && !inWord) ++words;
        inWord = !blank;
    }
    return words;
}

// For an option with several values this is only the first; values() gives them all.
std::optional<std::string> Arguments::value(const std::string& option) const {
    auto it = values_.find(option);
    if (it == values_.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

std::vector<std::string> Arguments::values(const std::string& option) const {
    auto it = values_.find(option);
    return it == values_.end() ? std::vector<std::string>{} : it->second;
}

// Flags are stored under the main name, so a pair is asked for as "--refine", never as
// "--no-refine".
bool Arguments::flag(const std::string& option, bool fallback) const {
    auto it = flags_.find(option);
    return it == flags_.end() ? fallback : it->second;
}

// An empty result means the option was not given, so callers can add their default with value_or;
// a bad text never falls back to it.
std::optional<double> Arguments::number(const std::string& option) const {
    auto text = value(option);
    if (!text) return std::nullopt;
    return numberOf(option, *text);
}

std::optional<double> Arguments::numberOf(const std::string& option, const std::string& text) {
    try {
        return parseNumber(text);
    } catch (const NumberError&) {
        throw UsageError(option + ": \"" + text + "\" is not a number");
    }
}

// The pointer goes into the static table of commands() and stays valid while the program runs.
const Command* findCommand(const std::string& name) {
    for (const auto& c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

namespace {
// Words filled into lines of at most 80 characters: the first after
// `indent`, the others after `rest` (the same by default).
std::string wrappedWords(const std::vector<std::string>& words, const std::string& indent,
                         std::string rest = {}) {
    constexpr std::size_t width = 80;
    // An empty `rest` stands for `indent`, so following lines cannot be asked to start at the
    // margin when the first is indented.
    if (rest.empty()) rest = indent;
    std::string out, line;
    const std::string* lead = &indent;
    for (const auto& word : words) {
        // The 1 is the blank before the word. With an indent of 6 and 70 characters in the line, a
        // word of 3 makes 80 and fits, while one of 4 makes 81 and starts a new line. The test for
        // an empty line keeps a word that is too long by itself whole, on its own line.
        if (!line.empty() && lead->size() + line.size() + 1 + word.size() > width)
            out += *lead + line + "\n", line.clear(), lead = &rest;
        line += (line.empty() ? "" : " ") + word;
    }
    return out + *lead + line + "\n";
}

std::string wrapped(const std::string& text, const std::string& indent) {
    std::vector<std::string> words;
    // min turns "not found" into the end of the text. For "a bc" the words end at 1 and 4, then
    // `at` is 5, past the size of 4, and the loop stops. An empty text gives one empty word.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = std::min(text.find(' ', at), text.size());
        words.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return wrappedWords(words, indent);
}

// The synopsis as words that stay whole: the command, its operands, each option.
std::vector<std::string> synopsisWords(const Command& c) {
    std::vector<std::string> words = {c.name};
    if (!c.operands.empty()) words.push_back(c.operands);
    for (const auto& o : c.options)
        words.push_back(optionUsage(o));
    return words;
}
} // namespace

std::string synopsis(const Command& c) {
    std::string text = "usage: aimkit";
    for (const auto& word : synopsisWords(c))
        text += " " + word;
    return text;
}

std::string usageText() {
    std::string text = "usage: aimkit COMMAND [OPTIONS]\n\nCommands:\n";
    // The synopsis starts at 2 and continues at 8, so its further lines stand apart from the
    // summary at 6.
    for (const auto& c : commands())
        text += wrappedWords(synopsisWords(c), "  ", "        ") + wrapped(c.summary, "      ");
    return text + "\n" + kExitText +
           "'aimkit help COMMAND' or 'aimkit COMMAND --help' shows one command.\n";
}

std::string commandHelp(const Command& c) {
    std::vector<std::string> words = synopsisWords(c);
    // Inserted as one word so that no line break can fall inside it.
    words.insert(words.begin(), "usage: aimkit");
    std::string text = wrappedWords(words, "", "        ") + wrapped(c.summary, "  ");
    // The details are not wrapped, so their text must carry its own line breaks.
    if (!c.details.empty()) text += "\n" + c.details + "\n";
    if (!c.options.empty()) text += "\nOptions:\n";
    for (const auto& o : c.options) {
        std::string name = o.off.empty() ? o.name : o.name + ", " + o.off;
        if (!o.value.empty()) name += " " + o.value;
        text += "  " + name + "\n" + wrapped(o.help, "      ");
    }
    return text + "\n" + kExitText;
}

std::string jsonKeysText(const Command& c) {
    std::string text;
    for (const auto& k : c.json)
        text += k.path + "\t" + k.meaning + "\n";
    return text;
}

// Only sorts the words by the declared options. Missing required options and a wrong number of
// operands are not noticed here; each command checks those itself.
Arguments parseArguments(const Command& c, const std::vector<std::string>& args) {
    Arguments a;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A negative number ("-5.4") is an operand: no option starts with a digit.
        if (arg.size() < 2 || arg[0] != '-' || std::isdigit(static_cast<unsigned char>(arg[1]))) {
            a.operands.push_back(arg);
            continue;
        }
        bool on = true;
        const OptionSpec* o = findOption(c, arg, on);
        if (!o) throw UsageError(c.name + " takes no option " + arg);
        if (o->values() == 0) {
            // A later use overwrites an earlier one: "--refine --no-refine" leaves false under
            // "--refine".
            a.flags_[o->name] = on;
            continue;
        }
        // The last value would stand at i + values(), which must be below the size. With "--lat"
        // as the last of 3 arguments, 2 + 1 >= 3 is a usage error.
        if (i + static_cast<std::size_t>(o->values()) >= args.size())
            throw UsageError(arg + " needs " + o->value);
        std::vector<std::string>& values = a.values_[o->name];
        values.clear(); // the last use counts
        // Advancing i here makes the outer loop go on behind the values. They are taken whatever
        // they look like, so "--lat -5.4" works.
        for (int k = 0; k < o->values(); ++k)
            values.push_back(args[++i]);
    }
    return a;
}

// The parameter only changes the help text. The command must pass the same default to
// flag("--refine", ...).
std::vector<OptionSpec> readingOptions(bool refineByDefault) {
    return {{"--lens", "NAME", "the lens preset to solve with (default: the first preset)"},
            {"--refine", "",
             std::string("verify the solution with a second pass (default: ") +
                 (refineByDefault ? "on" : "off") + ")",
             "--no-refine"},
            {"--json", "", "print the result as JSON"},
            {"--classic", "",
             "solve with solve-field's own star extraction only (the default makes the star "
             "list in aimkit and falls back on solve-field's)"}};
}

// `required` only drops the brackets in the synopsis; the command has to check that both were
// given.
std::vector<OptionSpec> siteOptions(bool required) {
    return {{"--lat", "DEG", "the site's latitude, degrees north", "", required},
            {"--lon", "DEG", "the site's longitude, degrees east", "", required}};
}

std::vector<OptionSpec> aimOptions() {
    return {{"--refraction", "",
             "aim the axis at the pole as the atmosphere shows it, raised by its refraction "
             "(default: the true pole, or refraction in Preferences.ini)",
             "--no-refraction"},
            {"--temperature", "C", "the air's temperature for the refraction (default: 10)"},
            {"--pressure", "HPA", "the air's pressure for the refraction (default: 1010)"},
            {"--site-checked", "",
             "advise even when the pictures do not fit the site (below its horizon, an axis at "
             "the other pole): the site was checked; the doubt is printed as a warning"}};
}

std::vector<OptionSpec> clockOptions() {
    return {{"--clock-offset", "MIN",
             "minutes added to every shooting time, for a camera whose clock is off (default: "
             "0, or clock_offset in Preferences.ini)"}};
}

// Keeps the order and does not remove doubles; findOption would use the first of two options with
// the same name.
std::vector<OptionSpec> joined(std::initializer_list<std::vector<OptionSpec>> lists) {
    std::vector<OptionSpec> all;
    for (const auto& list : lists)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

std::vector<JsonKey> joinedKeys(std::initializer_list<std::vector<JsonKey>> lists) {
    std::vector<JsonKey> all;
    for (const auto& list : lists)
        all.insert(all.end(), list.begin(), list.end());
    return all;
}

// under("picture", ...) makes "ra" into "picture.ra"; the meanings stay as they are.
std::vector<JsonKey> under(const std::string& parent, const std::vector<JsonKey>& keys) {
    std::vector<JsonKey> members;
    for (const auto& k : keys)
        members.push_back({parent + "." + k.path, k.meaning});
    return members;
}

bool interruptRequested() {
    return interrupted != 0;
}

void endIfInterrupted() {
    if (interruptRequested()) throw Interrupted{};
}

// May be called from a signal handler because it only stores into the flag. Anything added here
// must be allowed in a handler as well.
void requestInterrupt() {
    interrupted = 1;
}

int runAimkit(const std::vector<std::string>& argv, Output& out) {
    if (argv.size() < 2) {
        out.error("aimkit: a command is needed\n" + usageText());
        return kUsage;
    }
    const std::string& name = argv[1];
    // Must come before the general help below, which would look for a command called "--json".
    if (name == "help" && argv.size() == 4 && argv[2] == "--json") {
        const Command* c = findCommand(argv[3]);
        if (!c) {
            out.error("aimkit: unknown command \"" + argv[3] + "\"\n" + usageText());
            return kUsage;
        }
        out.raw(jsonKeysText(*c));
        return 0;
    }
    if (name == "help" || isHelp(name)) {
        // Null both when no name was given and when it is unknown; the size test tells the two
        // apart, and only the unknown one is an error.
        const Command* c = argv.size() > 2 ? findCommand(argv[2]) : nullptr;
        if (argv.size() > 2 && !c) {
            out.error("aimkit: unknown command \"" + argv[2] + "\"\n" + usageText());
            return kUsage;
        }
        out.raw(c ? commandHelp(*c) : usageText());
        return 0;
    }
    const Command* command = findCommand(name);
    if (!command) {
        out.error("aimkit: unknown command \"" + name + "\"\n" + usageText());
        return kUsage;
    }
    const std::vector<std::string> args(argv.begin() + 2, argv.end());
    // Looked for before parsing, so a help request wins even beside options that are wrong.
    if (std::any_of(args.begin(), args.end(), isHelp)) {
        out.raw(commandHelp(*command));
        return 0;
    }
    // Lives outside the try and is filled by the lambda, which holds it and `out` by reference;
    // the context must not be kept after this function returns.
    std::optional<Workspace> workspace;
    CommandContext context{out, [&]() -> Workspace& { return loadedWorkspace(workspace, out); }};
    // UsageError and SolveFailed are runtime_errors, so their handlers must stand before
    // std::exception or they would end there. Interrupted has no base class, so only its own
    // handler catches it.
    try {
        const Arguments arguments = parseArguments(*command, args);
        // Set before the command runs, so the choice is in place for its first output. An error in
        // parsing is reported before this is reached.
        out.setJson(arguments.flag("--json", false));
        return command->run(context, arguments);
    } catch (const UsageError& e) {
        out.note(e.what());
        return kUsage;
    } catch (const Interrupted&) {
        out.note("interrupted");
        return kInterrupted;
    } catch (const SolveFailed& e) {
        out.error(std::string("Sorry: ") + e.what());
        return kError;
    } catch (const std::exception& e) {
        out.note(e.what());
        return kError;
    }
}
