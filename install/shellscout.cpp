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
    // write never leaves a cut line for skyaim to read.
    std::string partial = CYGWINFILE + ".partial";
    if (std::FILE* F = std::fopen(partial.c_str(), "wb")) {
        std::string line = PARAMDIR + "\r\n";
        bool ok = std::fwrite(line.data(), 1, line.size(), F) == line.size();
        ok = std::fclose(F) == 0 && ok;
        if (!ok || std::rename(partial.c_str(), CYGWINFILE.c_str()) != 0)
            std::remove(partial.c_str());
    }
    return 0;
}
