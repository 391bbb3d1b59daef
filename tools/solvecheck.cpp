// solvecheck PICTURE: solves one picture through the solver tree with the
// first lens preset, as the tools do, and prints where it points.
#include "platform/folders.h"
#include "pointer/an_parameters.h"
#include "polar/astro_calcul.h"
#include "proto/astrometry_net.h"
#include "proto/numbers.h"

#include <cmath>
#include <cstdio>
#include <exception>
#include <fstream>
#include <numbers>

// Exit status is 2 for a wrong argument count, 1 for a failed solve or an exception, and 0 once
// the position is printed.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: solvecheck PICTURE.jpg\n");
        return 2;
    }
    try {
        LOADPARAMS(
            SettingsVariant::ReadOnly,
            [](const std::string& m) {
                std::fprintf(stderr, "solvecheck: %s (using the default settings)\n", m.c_str());
            },
            platform::programConfigFolder(), platform::programName());
        // The text file is read only when the settings leave the path empty. If it is missing,
        // getline leaves the line empty and the path stays empty too.
        if (CYGWIN_PATH.empty()) {
            std::ifstream in(platform::programFolder() + "cygwin.txt", std::ios::binary);
            std::string line;
            std::getline(in, line);
            // Binary mode keeps the CR of a CRLF line end and getline drops only the LF, so the CR
            // would otherwise become part of the path.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            CYGWIN_PATH = line;
        }
        // front() needs at least one preset in the list.
        const TLens& lens = LENSES.front();
        CLEANTEMPFOLDER();
        std::string staged = TRANSFERT_FILE(argv[1], lens.CROPINDEX);
        double ra = 0, dec = 0, rot = 0, scale = 0;
        std::string msg;
        if (!SOLVE_FIELD(staged, lens.LOWERFOV, lens.UPPERFOV, CYGWIN_PARAMS, lens.SIGMA,
                         lens.DOWNSAMPLE, ra, dec, rot, scale, msg, nullptr)) {
            std::fprintf(stderr, "Sorry: %s\n", msg.c_str());
            return 1;
        }
        // The rotation is in radians: pi/2 prints as 90.000. The two escaped bytes are the degree
        // sign in UTF-8.
        std::printf("R.A. %s\nDec. %s\nRot. %s\xC2\xB0\n", RATOSTR(ra).c_str(),
                    DECTOSTR(dec).c_str(), formatFixed(rot / std::numbers::pi * 180, 3).c_str());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "solvecheck: %s\n", e.what());
        return 1;
    }
}
