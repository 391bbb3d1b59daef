// Records where the solver tree is expected, in cygwin.txt next to this program.
#include "platform/folders.h"

#include <cstdio>
#include <string>

int main() {
    std::string config = platform::programConfigFolder();
    // Without its trailing separator, then its parent folder with one.
    std::string folder = config.substr(0, config.size() - 1);
    std::string parent = folder.substr(0, folder.rfind(platform::PATHSEP) + 1);
    std::string PARAMDIR = parent + "cygwin_ansvr";
    std::string CYGWINFILE = platform::programFolder() + "cygwin.txt";
    // Written beside the old file and then put in its place, so a failed
    // write never leaves a cut line for skyaim to read; a failure is said.
    std::string error;
    if (!platform::replaceFile(CYGWINFILE, PARAMDIR + "\r\n", error)) {
        std::fprintf(stderr, "shellscout: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
