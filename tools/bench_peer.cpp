// Prints how aimkit point compares with bare solve-field + wcsinfo and with
// StellarSolver (its internal extractor and solver, one thread) on the same
// pictures: generated skies made here, and real pictures listed in a file.
// Every round runs the three on every picture, alternated, and prints each
// time, each ratio to bare, and each answer's distance from bare's answer
// (and from the rendered centre of a generated sky); then the medians.
//   bench_peer SOLVER_TREE AIMKIT PEER [ROUNDS] [REAL_LIST]
// PEER is peer_stellarsolver. REAL_LIST lines: "PICTURE LOWER_DEG UPPER_DEG
// DOWNSAMPLE" (scripts/bench-pictures writes one). The machine should be
// quiet: `uptime` is printed before each round.
#include "pointer/an_parameters.h"
#include "simulate/sky_simulator.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double DEG = std::numbers::pi / 180;

struct Picture {
    std::string name, path, lower, upper;
    int downsample = 2;
    std::optional<std::pair<double, double>> truth; // rendered centre, degrees
};

struct Answer {
    bool solved = false;
    double ra = 0, dec = 0; // degrees, J2000
    double seconds = 0;
};

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs a command line, returns its standard output and the wall time.
std::string run(const std::string& command, double& seconds) {
    const auto start = Clock::now();
    std::string out;
    if (std::FILE* p = popen(command.c_str(), "r")) {
        std::array<char, 4096> buffer;
        std::size_t n;
        while ((n = std::fread(buffer.data(), 1, buffer.size(), p)) > 0)
            out.append(buffer.data(), n);
        pclose(p);
    }
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return out;
}

// The number after `key` in `text`.
std::optional<double> numberAfter(const std::string& text, const std::string& key) {
    const auto at = text.find(key);
    if (at == std::string::npos) return std::nullopt;
    return std::strtod(text.c_str() + at + key.size(), nullptr);
}

double separationArcsec(double ra1, double dec1, double ra2, double dec2) {
    const double c = std::sin(dec1 * DEG) * std::sin(dec2 * DEG) +
                     std::cos(dec1 * DEG) * std::cos(dec2 * DEG) * std::cos((ra1 - ra2) * DEG);
    return std::acos(std::min(1.0, c)) / DEG * 3600;
}

double median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: bench_peer SOLVER_TREE AIMKIT PEER [ROUNDS] [REAL_LIST]\n");
        return 2;
    }
    const std::string tree = argv[1], aimkit = argv[2], peer = argv[3];
    const int rounds = argc > 4 ? std::atoi(argv[4]) : 5;
    // No "aimkit" in the path: the settings folder is cut at the program's name.
    const fs::path work = fs::temp_directory_path() / "bench-peer";
    fs::create_directories(work / "config" / "Aimkit");

    std::vector<Picture> pictures;
    struct Sky {
        const char* name;
        double ra, dec, roll, scale;
        int width, height;
        const char *lower, *upper;
        double nebula;
    };
    const Sky skies[] = {
        {"wide 30 deg, Orion", 83.6, -5.4, 30, 36, 3000, 2000, "25", "50", 0},
        {"wide 20 deg south", 250, -60, -40, 36, 2000, 1300, "15", "30", 0},
        {"wide 30 deg, nebula", 83.8, -5.4, 20, 36, 3000, 2000, "25", "50", 1},
        {"narrow 8 deg", 180, 40, 0, 20, 1440, 960, "5", "12", 0},
        {"narrow 5 deg at 0h", 359.8, 20, 10, 12, 1500, 1000, "3", "8", 0},
        {"6000 x 4000, 30 deg", 120, 30, 60, 18, 6000, 4000, "25", "50", 0},
    };
    for (std::size_t i = 0; i < std::size(skies); ++i) {
        const Sky& s = skies[i];
        const std::string path = (work / ("sky" + std::to_string(i) + ".jpg")).string();
        if (!fs::exists(path)) {
            SkyPictureSpec shot;
            shot.ra = s.ra, shot.dec = s.dec, shot.roll = s.roll, shot.scale = s.scale;
            shot.width = s.width, shot.height = s.height, shot.nebula = s.nebula;
            shot.seed = 11 + static_cast<unsigned>(i);
            shot.time = "2026:12:15 03:00:00";
            renderSkyPicture(shot, path);
        }
        pictures.push_back({s.name, path, s.lower, s.upper, 2, std::make_pair(s.ra, s.dec)});
    }
    if (argc > 5) {
        std::ifstream list(argv[5]);
        std::string line;
        while (std::getline(list, line)) {
            std::istringstream in(line);
            Picture p;
            if (!(in >> p.path >> p.lower >> p.upper >> p.downsample)) continue;
            p.name = "real " + fs::path(p.path).filename().string();
            pictures.push_back(p);
        }
    }

    // One lens preset a picture, named by its index.
    Settings settings;
    settings.cygwinPath = tree;
    settings.cygwinParams = DEFAULT_PARAM;
    settings.lenses.clear();
    for (std::size_t i = 0; i < pictures.size(); ++i)
        settings.lenses.push_back(TLens{"p" + std::to_string(i), pictures[i].lower,
                                        pictures[i].upper, 5, pictures[i].downsample, 0, "1 s"});
    std::ofstream(work / "config" / "Aimkit" / "Aimkit.cfg") << formatSettings(settings);
    const std::string env = "XDG_CONFIG_HOME=" + quote((work / "config").string()) + " ";
    const std::string bareDir = (work / "bare").string();
    const std::string indexDir = indexFolder();

    enum { Aimkit, Bare, Peer, Ways };
    const char* wayNames[Ways] = {"aimkit", "bare", "stellarsolver"};
    std::vector<std::array<std::vector<double>, Ways>> times(pictures.size());
    std::vector<std::array<std::vector<double>, Ways>> offBare(pictures.size()),
        offTruth(pictures.size());
    std::vector<std::array<int, Ways>> solvedCount(pictures.size(), {0, 0, 0});

    for (int round = 0; round < rounds; ++round) {
        double ignored;
        std::printf("round %d of %d, load: %s", round + 1, rounds,
                    run("cat /proc/loadavg", ignored).c_str());
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            const Picture& p = pictures[i];
            std::array<Answer, Ways> a;
            // Alternated: the order turns with the round.
            for (int k = 0; k < Ways; ++k) {
                const int way = (k + round) % Ways;
                Answer& r = a[way];
                if (way == Aimkit) {
                    const std::string out =
                        run(env + quote(aimkit) + " point " + quote(p.path) + " --lens p" +
                                std::to_string(i) + " 2>/dev/null",
                            r.seconds);
                    // aimkit point prints the J2000 answer only in its JSON
                    // message; the plain output is enough to time it, so the
                    // answer comes from a second, untimed run.
                    if (out.find("R.A.") != std::string::npos) {
                        double t;
                        const std::string json =
                            run(env + quote(aimkit) + " point --json " + quote(p.path) +
                                    " --lens p" + std::to_string(i) + " 2>/dev/null",
                                t);
                        auto ra = numberAfter(json, "\"message\": \"Ra ");
                        auto dec = numberAfter(json, " Dec ");
                        r.solved = ra && dec;
                        if (r.solved) r.ra = *ra, r.dec = *dec;
                    }
                } else if (way == Bare) {
                    fs::remove_all(bareDir);
                    fs::create_directories(bareDir);
                    fs::copy_file(p.path, bareDir + "/field.jpg");
                    const std::string out =
                        run("solve-field --overwrite " + DEFAULT_PARAM + " -L " + p.lower + " -H " +
                                p.upper + " --sigma 5 -z " + std::to_string(p.downsample) +
                                " --temp-dir " + quote(bareDir) + " -D " + quote(bareDir) + " " +
                                quote(bareDir + "/field.jpg") + " >/dev/null 2>&1 && wcsinfo " +
                                quote(bareDir + "/field.wcs") + " 2>/dev/null",
                            r.seconds);
                    auto ra = numberAfter(out, "\nra_center ");
                    auto dec = numberAfter(out, "\ndec_center ");
                    r.solved = ra && dec;
                    if (r.solved) r.ra = *ra, r.dec = *dec;
                } else {
                    const std::string out =
                        run(quote(peer) + " " + quote(p.path) + " " + p.lower + " " + p.upper +
                                " " + quote(indexDir) + " 2>/dev/null",
                            r.seconds);
                    std::istringstream in(out);
                    std::string word;
                    in >> word;
                    r.solved = word == "solved" && static_cast<bool>(in >> r.ra >> r.dec);
                }
            }
            std::printf("  %-28s", p.name.c_str());
            for (int way = 0; way < Ways; ++way) {
                const Answer& r = a[way];
                times[i][way].push_back(r.seconds);
                solvedCount[i][way] += r.solved;
                std::printf(" %s %6.2f s x%.2f", wayNames[way], r.seconds,
                            r.seconds / a[Bare].seconds);
                if (!r.solved) {
                    std::printf(" (not solved)");
                    continue;
                }
                if (a[Bare].solved) {
                    const double off = separationArcsec(r.ra, r.dec, a[Bare].ra, a[Bare].dec);
                    offBare[i][way].push_back(off);
                    if (way != Bare) std::printf(" %5.1f\" from bare", off);
                }
                if (p.truth) {
                    const double off =
                        separationArcsec(r.ra, r.dec, p.truth->first, p.truth->second);
                    offTruth[i][way].push_back(off);
                    std::printf(" %5.1f\" from truth", off);
                }
                std::printf(";");
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }

    std::printf("\nmedians over %d rounds (time, ratio to bare's median, distance from bare; "
                "from the truth for generated skies):\n",
                rounds);
    std::printf("%-28s %24s %24s %24s\n", "picture", "aimkit", "bare", "stellarsolver");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::printf("%-28s", pictures[i].name.c_str());
        const double bare = median(times[i][Bare]);
        for (int way = 0; way < Ways; ++way) {
            const double t = median(times[i][way]);
            char cell[96];
            if (solvedCount[i][way] == 0)
                std::snprintf(cell, sizeof cell, "%.2f s not solved", t);
            else if (pictures[i].truth)
                std::snprintf(cell, sizeof cell, "%.2f s x%.2f %.1f\"", t, t / bare,
                              median(offTruth[i][way]));
            else
                std::snprintf(cell, sizeof cell, "%.2f s x%.2f %.1f\"", t, t / bare,
                              median(offBare[i][way]));
            std::printf(" %24s", cell);
        }
        std::printf("\n");
    }
    return 0;
}
