// aimkit setup: the solver tree made (or, on Windows, checked) and recorded
// in the settings every tool reads.
#include "console/commands.h"
#include "platform/folders.h"
#include "platform/process.h"

#include <filesystem>

namespace {

#ifndef _WIN32
// The solver-tree maker installed beside the programs (or in the source tree
// beside a build folder).
std::string solverTreeMaker() {
    const std::string here = platform::programFolder();
    for (const std::string& candidate :
         {here + "make-solver-tree", here + "../tools/make-solver-tree",
          here + "../../tools/make-solver-tree"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    throw std::runtime_error("make-solver-tree is not installed beside aimkit");
}

// Builds the solver tree on top of the system's astrometry.net.
void prepareSolverTree(const std::string& folder) {
    platform::ChildProcess maker(
        platform::buildCommandLine("/bin/bash", {platform::quoteArgument(solverTreeMaker()),
                                                 platform::quoteArgument(folder)}),
        platform::ProcessOptions{true, {}});
    std::string said;
    const int status = platform::runToEnd(
        maker, [&](const char* d, std::size_t n) { said.append(d, n); }, endIfInterrupted);
    if (status != 0) throw std::runtime_error("the solver tree was not made: " + said);
}
#else
// On Windows the tree is the Cygwin folder of the astrometry.net installer:
// it is checked, not made.
void prepareSolverTree(const std::string& folder) {
    const std::string bash = folder + "\\bin\\bash.exe";
    if (!platform::fileExists(bash))
        throw std::runtime_error("no solver folder at \"" + folder + "\" (" + bash +
                                 " is missing): install astrometry.net's Cygwin folder there, or "
                                 "name the folder where it is");
}
#endif

int setup(CommandContext& context, const Arguments& args) {
    if (args.operands.size() > 1) throw UsageError("setup takes at most one folder");
    const std::string folder =
        args.operands.empty()
            ? platform::localAppDataFolder() + platform::PATHSEP + "cygwin_ansvr"
            : platform::pathText(std::filesystem::absolute(platform::fsPath(args.operands[0])));
    prepareSolverTree(folder);
    // Every tool reads the solver folder from the settings file first.
    Workspace w = openWorkspace(SettingsVariant::Saving);
    w.settings.cygwinPath = folder;
    std::string error;
    if (!SAVEPARAMS(w.store, w.settings, &error))
        throw std::runtime_error("settings not saved: " + error);
    context.out.line("Solver tree: " + folder);
    context.out.line("Recorded in " + w.store.settingsFile());
    return kSolved;
}

} // namespace

Command setupCommand() {
    return {"setup",
            "[FOLDER]",
            "makes the solver tree on top of Debian's astrometry.net (on Windows: checks "
            "astrometry.net's Cygwin folder; by default where shellscout expects it) and records "
            "it in the settings every tool reads",
            "  Makes the solver tree (bin/bash, cygpath, the solver's programs and its\n"
            "  backend configuration) on top of Debian's astrometry.net, in FOLDER or where\n"
            "  shellscout expects it, and records it as the solver folder of the settings\n"
            "  file, since an installed program folder cannot hold cygwin.txt. On Windows the\n"
            "  folder is astrometry.net's Cygwin folder: it is checked (bin\\bash.exe), then\n"
            "  recorded.",
            {},
            {}, // no --json
            setup};
}
