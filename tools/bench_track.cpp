// Prints what a tracking picture costs: a series of generated pictures (a
// mount tracking with a small drift) read into a drift table, without and
// with refine, one picture after the other and with the next picture made
// ready on the second core, alternated over rounds; then `aimkit track` on
// the same series. Per picture: the first one (the index opened, no hint),
// then the median time between steps after it, and where a serial step's
// time goes (the star list, the solve).
//   bench_track SOLVER_TREE AIMKIT [ROUNDS] [PICTURES]
#include "platform/memory.h"
#include "pointer/an_parameters.h"
#include "readings/tracking_run.h"
#include "simulate/sky_simulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU seconds of the whole process (every thread), or of the calling thread.
double cpuSeconds(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Figures {
    std::vector<double> first, next, whole, list, solve, cpu;
    int solved = 0, read = 0;
};

} // namespace

int main(int argc, char** argv) {
    platform::useLargePages();
    if (argc < 3) {
        std::fprintf(stderr, "usage: bench_track SOLVER_TREE AIMKIT [ROUNDS] [PICTURES]\n");
        return 2;
    }
    const std::string tree = argv[1], aimkit = argv[2];
    const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
    const int count = argc > 4 ? std::max(2, std::atoi(argv[4])) : 8;
    // No "aimkit" in the path: the settings folder is cut at the program's name.
    const fs::path work = fs::temp_directory_path() / "bench-track";
    fs::create_directories(work / "config" / "Aimkit");

    // A 30 degree field, 3000 x 2000, the mount drifting 2" a minute in
    // R.A. and 1" in Dec., a picture a minute.
    std::vector<std::string> pictures;
    for (int i = 0; i < count; ++i) {
        const std::string path = (work / ("track-" + std::to_string(i) + ".jpg")).string();
        if (!fs::exists(path)) {
            SkyPictureSpec shot;
            shot.ra = 83.6 + i * 2.0 / 3600;
            shot.dec = -5.4 + i * 1.0 / 3600;
            shot.roll = 30;
            shot.scale = 36;
            shot.width = 3000;
            shot.height = 2000;
            shot.seed = 100 + static_cast<unsigned>(i);
            char time[32];
            std::snprintf(time, sizeof time, "2026:12:15 03:%02d:00", i);
            shot.time = time;
            renderSkyPicture(shot, path);
        }
        pictures.push_back(path);
    }

    Settings settings;
    settings.cygwinPath = tree;
    settings.cygwinParams = DEFAULT_PARAM;
    std::ofstream(work / "config" / "Aimkit" / "Aimkit.cfg") << formatSettings(settings);
    Workspace workspace =
        openWorkspace(SettingsStore((work / "config" / "Aimkit").string() + "/"),
                      fs::path(aimkit).parent_path().string() + "/", SettingsVariant::ReadOnly);
    workspace.settings.cygwinPath = tree;
    workspace.settings.cygwinParams = DEFAULT_PARAM;
    const SolveOptions options = solveOptionsFor(settings.lenses.at(0));

    // [refine][ahead], and aimkit track [refine].
    std::array<std::array<Figures, 2>, 2> inProcess;
    std::array<std::vector<double>, 2> command;
    const std::string env = "XDG_CONFIG_HOME='" + (work / "config").string() + "' ";
    std::string list;
    for (const auto& p : pictures)
        list += " '" + p + "'";
    // What the second thread does for each picture, in CPU seconds of its own.
    std::vector<double> preparing;
    {
        Solver solver(workspace);
        const std::string folder = solver.setup().workFolder;
        for (int round = 0; round < rounds; ++round)
            for (const auto& p : pictures) {
                const double before = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
                preparePicture(folder, p, options);
                preparing.push_back(cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - before);
            }
    }
    for (int round = 0; round < rounds; ++round) {
        std::ifstream load("/proc/loadavg");
        std::string loadText;
        std::getline(load, loadText);
        std::printf("round %d of %d, load: %s\n", round + 1, rounds, loadText.c_str());
        for (int k = 0; k < 4; ++k) {
            const int order = (k + round) % 4;
            const bool refine = order / 2 != 0, ahead = order % 2 != 0;
            Figures& f = inProcess[refine][ahead];
            Solver solver(workspace); // a fresh run: the engine and its index stay open
            TrackingRun run(solver, options, refine, false, pictures, (work / "table.txt").string(),
                            true);
            run.setReadAhead(ahead);
            const auto start = Clock::now();
            auto last = start;
            double lastCpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
            run.readAll(
                {},
                [&](const TrackingRun::Step& step) {
                    const double t = since(last);
                    last = Clock::now();
                    const double cpu = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
                    if (step.index > 0) f.cpu.push_back(cpu - lastCpu);
                    lastCpu = cpu;
                    (step.index == 0 ? f.first : f.next).push_back(t);
                    f.solved += step.outcome.solved();
                    ++f.read;
                    if (!ahead) {
                        f.list.push_back(step.solved.timing.starList);
                        f.solve.push_back(step.solved.timing.solve);
                    }
                },
                nullptr);
            run.close();
            f.whole.push_back(since(start) / count);
        }
        for (bool refine : {false, true}) {
            const auto start = Clock::now();
            const std::string cmd = env + "'" + aimkit + "' track" + list + " --out '" +
                                    (work / "track.txt").string() + "' --no-jnow" +
                                    (refine ? "" : " --no-refine") + " >/dev/null 2>&1";
            const int status = std::system(cmd.c_str());
            command[refine].push_back(since(start) / count);
            if (status != 0)
                std::printf("  aimkit track%s: exit %d\n", refine ? "" : " --no-refine", status);
        }
    }

    std::printf("\n%d pictures of 3000 x 2000, 30 degrees; medians over %d rounds, seconds a "
                "picture:\n",
                count, rounds);
    std::printf("wall seconds: the first picture, the median step after it, the whole series a "
                "picture; a serial step's list and solve; CPU seconds of a step after the first "
                "(all threads)\n");
    std::printf("%-30s %8s %8s %8s %8s %8s %8s %8s\n", "", "first", "next", "whole", "list",
                "solve", "cpu", "solved");
    for (bool refine : {false, true})
        for (bool ahead : {false, true}) {
            const Figures& f = inProcess[refine][ahead];
            char name[64];
            std::snprintf(name, sizeof name, "%s, %s", refine ? "refine" : "no refine",
                          ahead ? "next made ready" : "one by one");
            std::printf("%-30s %8.3f %8.3f %8.3f", name, median(f.first), median(f.next),
                        median(f.whole));
            if (ahead)
                std::printf(" %8s %8s", "-", "-");
            else
                std::printf(" %8.3f %8.3f", median(f.list), median(f.solve));
            std::printf(" %8.3f %5d/%d\n", median(f.cpu), f.solved, f.read);
        }
    // On two idle cores a serial step takes its CPU time; with the next
    // picture made ready, the longer of the preparation and the rest.
    const double prep = median(preparing);
    std::printf("\npreparing a picture (staging, decoding, extraction): %.3f CPU s\n", prep);
    for (bool refine : {false, true}) {
        const double serial = median(inProcess[refine][false].cpu);
        const double ahead = median(inProcess[refine][true].cpu);
        std::printf("%-10s on two idle cores, a picture: one by one %.3f s, next made ready "
                    "%.3f s\n",
                    refine ? "refine" : "no refine", serial, std::max(prep, ahead - prep));
    }
    for (bool refine : {false, true})
        std::printf("aimkit track%-18s %8s %8s %8.3f   (the whole command, process start and "
                    "index included)\n",
                    refine ? "" : " --no-refine", "", "", median(command[refine]));
    return 0;
}
