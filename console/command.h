// aimkit's commands as a table: each command declares its name, operands,
// help and options once; the usage, the help texts and the check of its
// arguments all come from that declaration.
#pragma once

#include "console/output.h"
#include "settings/workspace.h"

#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Exit statuses.
inline constexpr int kSolved = 0, kNotSolved = 1, kUsage = 2, kError = 3, kInterrupted = 130;

// Wrong usage: the message names what is wrong (exit 2).
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// The user interrupted the command (exit 130).
struct Interrupted {};
// A solve that could not run: the one-line message and its cause (exit 3).
struct SolveFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One option: "--lat" with a value "DEG"; a flag has no value; a flag with
// `off` is a pair ("--jnow" / "--no-jnow") whose last use counts.
struct OptionSpec {
    OptionSpec(std::string name, std::string value, std::string help, std::string off = {},
               bool required = false)
        : name(std::move(name)), value(std::move(value)), help(std::move(help)),
          off(std::move(off)), required(required) {}
    std::string name;
    std::string value; // what its values are called ("X Y" takes two); empty for a flag
    std::string help;
    std::string off;       // the flag that turns it off
    bool required = false; // shown without brackets; the command checks it
    int values() const;
};

// A command's arguments as its options allow them.
class Arguments {
  public:
    std::vector<std::string> operands;
    bool has(const std::string& option) const { return values_.count(option) > 0; }
    std::optional<std::string> value(const std::string& option) const;
    std::vector<std::string> values(const std::string& option) const;
    // A flag pair: its last use, or the fallback when neither was given.
    bool flag(const std::string& option, bool fallback) const;
    // A number option: a text that is not a number is a usage error naming it.
    std::optional<double> number(const std::string& option) const;
    // A text given to an option as a number (usage error naming the option).
    static std::optional<double> numberOf(const std::string& option, const std::string& text);

  private:
    friend Arguments parseArguments(const struct Command&, const std::vector<std::string>&);
    std::map<std::string, std::vector<std::string>> values_;
    std::map<std::string, bool> flags_;
};

struct CommandContext {
    Output& out;
    // The settings, loaded when a command first asks (with the first-run notice).
    std::function<Workspace&()> workspace;
};

// One key of a command's --json output: where it stands ("pictures[].ra",
// "summary.axis_error.note": a dot for a member, [] for a list's items)
// and what it holds. docs/aimkit.md lists them; a test holds the output to
// them.
struct JsonKey {
    std::string path;
    std::string meaning;
};

struct Command {
    std::string name;
    std::string operands; // "PICTURE", "FIRST SECOND [ADJUSTED ...]"
    std::string summary;  // what it does, for the list of commands
    std::string details;  // the paragraph of its own help
    std::vector<OptionSpec> options;
    std::vector<JsonKey> json; // every key its --json output may print
    std::function<int(CommandContext&, const Arguments&)> run;
};

// Every command, in the order help lists them (console/commands.cpp).
const std::vector<Command>& commands();
const Command* findCommand(const std::string& name);

// "usage: aimkit point PICTURE [--lens NAME] ..."
std::string synopsis(const Command& command);
// The tool's help: every command's synopsis and summary.
std::string usageText();
// One command's help: its synopsis, details and options.
std::string commandHelp(const Command& command);
// The keys of a command's --json output, one a line: path, a tab, meaning
// ('aimkit help --json COMMAND', read by install/make-aimkit-reference).
std::string jsonKeysText(const Command& command);

// Checks and sorts a command's arguments (those after its name); an option
// it does not take is a usage error naming the option and the command.
Arguments parseArguments(const Command& command, const std::vector<std::string>& args);

// The options every reading takes (--lens, --refine with its default,
// --json, --classic), and the site (--lat, --lon).
std::vector<OptionSpec> readingOptions(bool refineByDefault);
std::vector<OptionSpec> siteOptions(bool required);
// The pole aimed at (refraction) and the camera's clock, for the alignment readings.
std::vector<OptionSpec> aimOptions();
std::vector<OptionSpec> clockOptions();
// Option lists one after the other.
std::vector<OptionSpec> joined(std::initializer_list<std::vector<OptionSpec>> lists);
// Key lists one after the other, and keys as members of `parent` ("axis" makes
// "ra" "axis.ra"; "pictures[]" makes "pictures[].ra").
std::vector<JsonKey> joinedKeys(std::initializer_list<std::vector<JsonKey>> lists);
std::vector<JsonKey> under(const std::string& parent, const std::vector<JsonKey>& keys);

// The whole tool, in this process: argv as the program received it.
int runAimkit(const std::vector<std::string>& argv, Output& out);

// Set by the interrupt handler; asked between pictures and while a child
// runs or a picture is waited for.
bool interruptRequested();
void requestInterrupt();
// Throws Interrupted once an interrupt was asked: aimkit's event pump
// (SolverSetup::pumpEvents) and its idle call while it waits.
void endIfInterrupted();
