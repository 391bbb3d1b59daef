// Prints where a star-list reading spends its time, in one process with the
// engine kept warm (no process start, the index files opened once): for
// each picture the whole reading (wall and CPU), the star list (decoding and
// extraction apart), the solve, the stars listed, and the answer's distance
// from a reference centre. Each picture runs ROUNDS times; medians printed.
//   bench_engine SOLVER_TREE LIST [ROUNDS] [--refine]
// LIST lines: "PICTURE LOWER_DEG UPPER_DEG DOWNSAMPLE [RA_DEG DEC_DEG]"
// (the reference centre: the rendered one of a generated sky, or bare
// solve-field's answer for a real picture).
#include "platform/memory.h"
#include "pointer/an_parameters.h"
#include "proto/astrometry_net.h"
#include "solve/solve_step.h"
#include "solve/star_list.h"
#include "solve/work_folder.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double DEG = std::numbers::pi / 180;

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double separationArcsec(double ra1, double dec1, double ra2, double dec2) {
    const double c =
        std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    return std::acos(std::min(1.0, c)) / DEG * 3600;
}

} // namespace

int main(int argc, char** argv) {
    platform::useLargePages();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_engine SOLVER_TREE LIST [ROUNDS] [--refine]\n");
        return 2;
    }
    const std::string tree = argv[1];
    const int rounds = std::max(1, argc > 3 ? std::atoi(argv[3]) : 3);
    const bool refine = argc > 4 && std::strcmp(argv[4], "--refine") == 0;
    WorkFolder work((fs::temp_directory_path() / "bench-engine").string());
    const SolverSetup setup{tree, work.path(), DEFAULT_PARAM, {}, {}};

    std::ifstream list(argv[2]);
    if (!list) {
        std::fprintf(stderr, "bench_engine: cannot read %s\n", argv[2]);
        return 2;
    }
    std::printf("%-16s %6s %6s %6s %6s %6s %6s %6s  %s\n", "picture", "whole", "cpu", "decode",
                "find", "solve", "stars", "off \"", "pixel \"");
    for (std::string line; std::getline(list, line);) {
        std::istringstream in(line);
        std::string path;
        SolveOptions options;
        double ra = NAN, dec = NAN;
        if (!(in >> path >> options.lowerFov >> options.upperFov >> options.downsample)) continue;
        in >> ra >> dec;
        std::vector<double> whole, cpu, decode, find, solve;
        SolvedPicture last;
        SolveOutcome o{SolveStatus::NotSolved, "", ""};
        for (int r = 0; r < rounds; ++r) {
            // The star list alone, for its two stages.
            try {
                const StarListStats stars = findStars(path, options.downsample, options.sigma);
                decode.push_back(stars.decodeSeconds);
                find.push_back(stars.extractSeconds);
            } catch (const StarListError&) {
            }
            const auto start = Clock::now();
            const std::clock_t c0 = std::clock();
            o = solvePicture(setup, path, options, refine, nullptr, last);
            whole.push_back(std::chrono::duration<double>(Clock::now() - start).count());
            cpu.push_back(static_cast<double>(std::clock() - c0) / CLOCKS_PER_SEC);
            solve.push_back(last.timing.solve);
        }
        std::printf("%-16s %6.3f %6.3f %6.3f %6.3f %6.3f %6d ",
                    fs::path(path).filename().string().c_str(), median(whole), median(cpu),
                    median(decode), median(find), median(solve), last.timing.stars);
        if (!o.solved())
            std::printf("%6s\n", "NOT SOLVED");
        else
            std::printf("%6.1f %7.1f %s%s\n",
                        std::isnan(ra)
                            ? NAN
                            : separationArcsec(last.field.ra, last.field.dec, ra * DEG, dec * DEG),
                        last.field.scale, last.starList ? "" : "(classic) ", o.message.c_str());
        std::fflush(stdout);
    }
    return 0;
}
