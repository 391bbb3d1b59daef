// Prints how long a reading takes by each path, side by side in one run:
// aimkit point against bare solve-field + wcsinfo (median of alternated
// runs), then for a varied set of generated pictures the classic path, the
// star list made in the tool and the hinted star list, with the stage times
// and how far each answer lies from the classic one.
//   bench_solve SOLVER_TREE AIMKIT [RUNS]
#include "pointer/an_parameters.h"
#include "proto/astrometry_net.h"
#include "readings/solver.h"
#include "simulate/sky_simulator.h"
#include "solve/solve_step.h"
#include "solve/work_folder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Radians in one degree: multiplying turns degrees into radians, dividing turns radians into
// degrees.
constexpr double DEG = std::numbers::pi / 180;

// The steady clock keeps a change of the system time out of the result. Work that starts a command
// through std::system is timed to the command's end, because that call waits.
double seconds(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Takes its own copy, so the caller's list keeps its run order. The list must hold at least one
// value; with an even count the upper of the two middle values is returned, e.g. the third
// smallest of four.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Spherical law of cosines on centres held in radians. Rounding can lift the cosine of two equal
// centres just above 1, where acos gives NaN, hence the min. Near 1 a double still resolves about
// 0.003", far finer than the 2" limit used in main.
double separationArcsec(const FieldSolution& a, const FieldSolution& b) {
    double c = std::sin(a.dec) * std::sin(b.dec) +
               std::cos(a.dec) * std::cos(b.dec) * std::cos(a.ra - b.ra);
    return std::acos(std::min(1.0, c)) / DEG * 3600;
}

// The remainder brings the difference into -pi to pi, so angles on both sides of a full turn count
// as close: 359.995 and 0.003 degrees differ by 0.008, not 359.992.
double rotationDiffDeg(const FieldSolution& a, const FieldSolution& b) {
    return std::fabs(std::remainder(a.rotation - b.rotation, 2 * std::numbers::pi)) / DEG;
}

// One generated sky and the way to solve it. Angles are in degrees and scale in arcseconds a
// pixel; lower and upper are the field limits in degrees, kept as text because the solve options
// take them so.
struct Case {
    const char* name;
    double ra, dec, roll, scale;
    int width, height;
    std::string lower, upper;
    int crop;
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_solve SOLVER_TREE AIMKIT [RUNS]\n");
        return 2;
    }
    const std::string tree = argv[1], aimkit = argv[2];
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    // No "aimkit" in the path: the settings folder is cut at the program's name.
    fs::path work = fs::temp_directory_path() / "bench-solve";
    fs::create_directories(work / "config" / "Aimkit");
    WorkFolder run((work / "Temp").string());
    const SolverSetup setup{tree, run.path(), DEFAULT_PARAM, {}, {}};

    // The limits must enclose the field that is solved, which is about scale * width / 3600: 36 *
    // 3000 / 3600 = 30 degrees lies in 25 to 50. The case cropped to 1/2 keeps about 15 degrees,
    // hence its 10 to 20.
    const std::vector<Case> cases = {
        {"30 deg, Orion", 83.6, -5.4, 30, 36, 3000, 2000, "25", "50", 0},
        {"30 deg cropped 1/2", 83.6, -5.4, 30, 36, 3000, 2000, "10", "20", 1},
        {"12 deg at 0h", 359.8, 20, 10, 36, 1200, 800, "8", "16", 0},
        {"12 deg near the pole", 40, 86, 75, 36, 1200, 800, "8", "16", 0},
        {"20 deg south", 250, -60, -40, 36, 2000, 1300, "15", "30", 0},
        {"8 deg, narrow", 180, 40, 0, 20, 1440, 960, "5", "12", 0},
    };
    std::vector<std::string> pictures;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        std::string path = (work / ("case" + std::to_string(i) + ".jpg")).string();
        // Pictures stay in the temporary folder between runs and are found by case number alone,
        // so a changed case needs its old picture deleted to take effect.
        if (!fs::exists(path)) {
            SkyPictureSpec shot;
            shot.ra = c.ra, shot.dec = c.dec, shot.roll = c.roll, shot.scale = c.scale;
            shot.width = c.width, shot.height = c.height, shot.seed = 7 + static_cast<unsigned>(i);
            shot.time = "2026:12:15 03:00:00";
            renderSkyPicture(shot, path);
        }
        pictures.push_back(path);
    }

    // aimkit point against the bare solver on the 30 degree field, alternated.
    std::ofstream(work / "config" / "Aimkit" / "Aimkit.cfg") << tree << "\r\n\r\n";
    // Points aimkit at the settings file written just above, for these commands only. The paths go
    // between single quotes, so spaces are fine but a quote in a path would end the string early.
    const std::string env = "XDG_CONFIG_HOME='" + (work / "config").string() + "' ";
    const std::string quiet = " >/dev/null 2>&1";
    std::string bareDir = (work / "bare").string();
    std::vector<double> point, classicPoint, bare;
    // Running the three in turn spreads a passing load on the machine over all of them, instead of
    // letting it fall on one.
    for (int i = 0; i < runs; ++i) {
        point.push_back(seconds([&] {
            (void)!std::system(
                (env + "'" + aimkit + "' point '" + pictures[0] + "'" + quiet).c_str());
        }));
        classicPoint.push_back(seconds([&] {
            (void)!std::system(
                (env + "'" + aimkit + "' point --classic '" + pictures[0] + "'" + quiet).c_str());
        }));
        // Each bare run starts from an empty folder, without the previous run's results. This and
        // the copy stay outside the timed part.
        fs::remove_all(bareDir);
        fs::create_directories(bareDir);
        fs::copy_file(pictures[0], bareDir + "/field.jpg");
        bare.push_back(seconds([&] {
            // The limits 25 and 50 repeat those of the first case, whose picture is solved here,
            // so they must change together. wcsinfo runs only when solve-field reports success.
            std::string cmd = "solve-field --overwrite " + DEFAULT_PARAM +
                              " -L 25 -H 50 --sigma 5 -z 2 --temp-dir '" + bareDir + "' -D '" +
                              bareDir + "' '" + bareDir + "/field.jpg'" + quiet + " && wcsinfo '" +
                              bareDir + "/field.wcs'" + quiet;
            (void)!std::system(cmd.c_str());
        }));
    }
    std::printf("3000 x 2000 picture of 30 degrees, median of %d alternated runs:\n", runs);
    std::printf("  aimkit point              %6.2f s\n", median(point));
    std::printf("  aimkit point --classic    %6.2f s\n", median(classicPoint));
    // The ratio is above 1 when aimkit point is the faster: 6 s against 2 s prints 3.0.
    std::printf("  solve-field + wcsinfo     %6.2f s   (%.1f x aimkit point)\n\n", median(bare),
                median(bare) / median(point));

    std::printf("%-22s %-9s %8s %8s %8s %8s %6s %9s %9s %9s\n", "picture", "path", "whole s",
                "list s", "solve s", "classic", "stars", "off \"", "rot off", "truth \"");
    int classicSolved = 0, listSolved = 0, agree = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SolveOptions options;
        options.lowerFov = c.lower;
        options.upperFov = c.upper;
        options.cropIndex = c.crop;
        SolvedPicture classic, list, hinted;
        SolveOptions classicOptions = options;
        classicOptions.classic = true;
        double tc = seconds(
            [&] { solvePicture(setup, pictures[i], classicOptions, false, nullptr, classic); });
        // A solved picture is known by a message that starts with "Ra ". Giving rfind position 0
        // tests only the start of the text.
        bool okClassic = !classic.message.empty() && classic.message.rfind("Ra ", 0) == 0;
        double tl =
            seconds([&] { solvePicture(setup, pictures[i], options, false, nullptr, list); });
        bool okList = list.message.rfind("Ra ", 0) == 0;
        SolveOptions hintedOptions = options;
        // The hint is an answer for this same picture, the classic one if there is one, otherwise
        // the star list's. The hinted run therefore has to come after the other two.
        hintedOptions.hint = hintFrom(okClassic ? classic.field : list.field, true, 5);
        double th = seconds(
            [&] { solvePicture(setup, pictures[i], hintedOptions, false, nullptr, hinted); });
        bool okHinted = hinted.message.rfind("Ra ", 0) == 0;
        classicSolved += okClassic;
        // Counted only where the classic path solved too, so a picture solved from the star list
        // alone shows in its row but not in the totals.
        listSolved += okClassic && okList;
        // The answers agree when both the centres and the rotations are close; the distances are
        // worked out only if both paths solved.
        bool same = okClassic && okList && separationArcsec(classic.field, list.field) < 2 &&
                    rotationDiffDeg(classic.field, list.field) < 0.01;
        agree += same;
        // Where the picture was rendered (its centre, J2000).
        const FieldSolution rendered{c.ra * DEG, c.dec * DEG, 0, 0};
        // Distances are printed only when the classic path also solved; otherwise the row just
        // says whether this path did. The mark "(classic)" shows that the answer did not come from
        // a star list.
        auto row = [&](const char* path, double whole, const SolvedPicture& p, bool ok) {
            std::printf("%-22s %-9s %8.2f %8.2f %8.2f %8.2f %6d ", c.name, path, whole,
                        p.timing.starList, p.timing.solve, p.timing.classic, p.timing.stars);
            if (ok && okClassic)
                std::printf("%9.2f %9.4f %9.2f%s\n", separationArcsec(classic.field, p.field),
                            rotationDiffDeg(classic.field, p.field),
                            separationArcsec(rendered, p.field), p.starList ? "" : " (classic)");
            else
                std::printf("%9s\n", ok ? "solved" : "NOT SOLVED");
        };
        row("classic", tc, classic, okClassic);
        row("list", tl, list, okList);
        row("hinted", th, hinted, okHinted);
    }
    std::printf("\nsolved by the classic path: %d of %zu; of those, also from the star list: %d; "
                "within 2\" and 0.01 deg: %d\n",
                classicSolved, cases.size(), listSolved, agree);
    return 0;
}
