// Prints how aimkit point compares with bare solve-field + wcsinfo (run as
// the classic path runs it) and with StellarSolver (its internal extractor
// and solver, its single-thread and its default profiles) on the same
// pictures: generated skies made here (among them a blank and a noise
// picture, which do not solve), and real pictures listed in a file, each
// also as 8-bit FITS and as scaled 16-bit FITS (x64, x128, x256) and as a
// full-HD frame (its centre, enlarged first when it is smaller). Every round runs the four on every
// picture, alternated, and prints each time, each ratio to bare, each peak
// memory and each answer's distance from bare's answer (and from the
// rendered centre of a generated sky); then the medians. A picture that
// does not solve is timed as well: giving up is part of the figures.
//   bench_peer SOLVER_TREE AIMKIT PEER [ROUNDS] [REAL_LIST [--real-only]
//              [--single-thread-only]]
// (--real-only leaves the generated skies out, the starless pictures in;
// --single-thread-only leaves StellarSolver's default profile out).
// PEER is peer_stellarsolver. REAL_LIST lines: "PICTURE LOWER_DEG UPPER_DEG
// DOWNSAMPLE" (scripts/bench-pictures writes one). The machine should be
// quiet: `uptime` is printed before each round.
#include "pictures/fits_picture.h"
#include "pointer/an_parameters.h"
#include "simulate/sky_simulator.h"
#include "tools/grey_jpeg.h"

#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
    double peakMb = 0; // the largest process's resident memory
};

std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// A way that has not answered by then is stopped and counted as not solved
// (its time is then the limit).
constexpr unsigned kLimitSeconds = 60;

// Runs a command line through sh, returns its standard output, the wall
// time and the peak resident memory of its largest process.
std::string run(const std::string& command, double& seconds, double& peakMb) {
    const auto start = Clock::now();
    std::string out;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return out;
    const pid_t child = fork();
    if (child == 0) {
        dup2(pipeFds[1], 1);
        close(pipeFds[0]);
        close(pipeFds[1]);
        // timeout ends the command's whole process group at the limit.
        const std::string limit = std::to_string(kLimitSeconds);
        execlp("timeout", "timeout", "-s", "KILL", limit.c_str(), "/bin/sh", "-c", command.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    std::array<char, 4096> buffer;
    ssize_t n;
    while ((n = read(pipeFds[0], buffer.data(), buffer.size())) > 0)
        out.append(buffer.data(), static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    if (child > 0) wait4(child, &status, 0, &usage);
    seconds = std::chrono::duration<double>(Clock::now() - start).count();
    peakMb = static_cast<double>(usage.ru_maxrss) / 1024;
    return out;
}

std::string run(const std::string& command, double& seconds) {
    double peak;
    return run(command, seconds, peak);
}

// The centre `width` x `height` of a JPEG, enlarged first (bilinear) when it
// is smaller, written as a grey JPEG of quality 95. `zoom` is the enlargement.
bool cropJpeg(const std::string& from, const std::string& to, int width, int height, double& zoom) {
    std::vector<unsigned char> grey;
    int w = 0, h = 0;
    if (!decodeGray(from, grey, w, h)) return false;
    zoom = std::max({1.0, static_cast<double>(width) / w, static_cast<double>(height) / h});
    if (zoom > 1) {
        const int zw = std::max(width, static_cast<int>(std::ceil(w * zoom)));
        const int zh = std::max(height, static_cast<int>(std::ceil(h * zoom)));
        std::vector<unsigned char> big(static_cast<std::size_t>(zw) * zh);
        for (int y = 0; y < zh; ++y)
            for (int x = 0; x < zw; ++x) {
                const double sx = std::clamp((x + 0.5) / zoom - 0.5, 0.0, w - 1.0);
                const double sy = std::clamp((y + 0.5) / zoom - 0.5, 0.0, h - 1.0);
                const int x0 = std::min(static_cast<int>(sx), w - 2);
                const int y0 = std::min(static_cast<int>(sy), h - 2);
                const double fx = sx - x0, fy = sy - y0;
                auto at = [&](int xx, int yy) {
                    return static_cast<double>(grey[static_cast<std::size_t>(yy) * w + xx]);
                };
                const double v = (1 - fy) * ((1 - fx) * at(x0, y0) + fx * at(x0 + 1, y0)) +
                                 fy * ((1 - fx) * at(x0, y0 + 1) + fx * at(x0 + 1, y0 + 1));
                big[static_cast<std::size_t>(y) * zw + x] =
                    static_cast<unsigned char>(std::lround(v));
            }
        grey.swap(big);
        w = zw, h = zh;
    }
    std::FILE* f = std::fopen(to.c_str(), "wb");
    if (!f) return false;
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 1;
    cinfo.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const int left = (w - width) / 2, top = (h - height) / 2;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = grey.data() +
                       static_cast<std::size_t>(top + static_cast<int>(cinfo.next_scanline)) * w +
                       left;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::fclose(f);
    return true;
}

// A JPEG's grey levels as FITS: 8-bit (step 1) or 16-bit times `step`, as a
// camera of fewer bits scales its data.
bool jpegAsFits(const std::string& from, const std::string& to, int step) {
    std::vector<unsigned char> grey;
    int w = 0, h = 0;
    if (!decodeGray(from, grey, w, h)) return false;
    std::vector<float> row(static_cast<std::size_t>(w));
    writeFitsPlane(to, w, h, step == 1 ? 8 : 16, [&](int y) {
        for (int x = 0; x < w; ++x)
            row[static_cast<std::size_t>(x)] = static_cast<float>(
                std::min(65535, grey[static_cast<std::size_t>(y) * w + x] * step));
        return row.data();
    });
    return true;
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
        std::fprintf(stderr, "usage: bench_peer SOLVER_TREE AIMKIT PEER [ROUNDS] [REAL_LIST "
                             "[--real-only] [--single-thread-only]]\n");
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
    bool realOnly = false, defaultProfile = true;
    for (int i = 6; i < argc; ++i) {
        realOnly = realOnly || std::string(argv[i]) == "--real-only";
        defaultProfile = defaultProfile && std::string(argv[i]) != "--single-thread-only";
    }
    for (std::size_t i = 0; i < (realOnly ? 0 : std::size(skies)); ++i) {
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
    // Pictures that do not solve: how soon each way gives up.
    for (const char* name : {"blank.jpg", "noise.jpg", "noise x64.fits"}) {
        const std::string path = (work / name).string();
        if (!fs::exists(path)) {
            SkyPictureSpec shot;
            shot.noiseOnly = true;
            shot.width = 1920, shot.height = 1080;
            if (std::string(name) == "blank.jpg") shot.levelNoise = 0;
            if (fs::path(name).extension() == ".fits") shot.fitsLevelStep = 64;
            renderSkyPicture(shot, path);
        }
        pictures.push_back({std::string("starless ") + name, path, "5", "12", 2, std::nullopt});
    }
    if (argc > 5) {
        std::ifstream list(argv[5]);
        std::string line;
        while (std::getline(list, line)) {
            std::istringstream in(line);
            Picture p;
            if (!(in >> p.path >> p.lower >> p.upper >> p.downsample)) continue;
            const std::string stem = fs::path(p.path).stem().string();
            p.name = "real " + fs::path(p.path).filename().string();
            pictures.push_back(p);
            if (fs::path(p.path).extension() != ".jpg") continue;
            // The same sky as 8-bit FITS and as scaled 16-bit FITS.
            for (int step : {1, 64, 128, 256}) {
                Picture v = p;
                v.path = (work / (stem + " x" + std::to_string(step) + ".fits")).string();
                v.name = "real " + stem + " x" + std::to_string(step) + ".fits";
                if (jpegAsFits(p.path, v.path, step)) pictures.push_back(v);
            }
            // A full-HD frame of it (its centre, enlarged first when it is
            // smaller), its field's limits as the frame shows it.
            std::vector<unsigned char> grey;
            int w = 0, h = 0;
            double zoom = 1;
            Picture v = p;
            v.path = (work / (stem + " 1920x1080.jpg")).string();
            v.name = "real " + stem + " 1920x1080.jpg";
            if (decodeGray(p.path, grey, w, h) && cropJpeg(p.path, v.path, 1920, 1080, zoom)) {
                const double narrow = 1920.0 / (w * zoom);
                v.lower = std::to_string(std::atof(p.lower.c_str()) * narrow);
                v.upper = std::to_string(std::atof(p.upper.c_str()) * narrow);
                pictures.push_back(v);
            }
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

    enum { Aimkit, Bare, Peer, PeerDefault, Ways };
    const char* wayNames[Ways] = {"aimkit", "bare", "ss-single", "ss-default"};
    std::vector<std::array<double, Ways>> peakMb(pictures.size(), {0, 0, 0, 0});
    const std::string backend = tree + "/etc/astrometry/backend.cfg";
    std::vector<std::array<std::vector<double>, Ways>> times(pictures.size());
    std::vector<std::array<std::vector<double>, Ways>> offBare(pictures.size()),
        offTruth(pictures.size());
    std::vector<std::array<int, Ways>> solvedCount(pictures.size(), {0, 0, 0, 0});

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
                if (way == PeerDefault && !defaultProfile) continue;
                if (way == Aimkit) {
                    const std::string out =
                        run(env + quote(aimkit) + " point " + quote(p.path) + " --lens p" +
                                std::to_string(i) + " 2>/dev/null",
                            r.seconds, r.peakMb);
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
                    // As the classic path runs it: the staged picture's name,
                    // the tree's backend, -z only when the preset downsamples.
                    fs::remove_all(bareDir);
                    fs::create_directories(bareDir);
                    const std::string field =
                        bareDir + "/picture" + fs::path(p.path).extension().string();
                    fs::copy_file(p.path, field);
                    const std::string out = run(
                        "solve-field " + (fs::exists(backend) ? "-b " + quote(backend) + " " : "") +
                            "--overwrite " + DEFAULT_PARAM + " -L " + p.lower + " -H " + p.upper +
                            " --sigma 5" +
                            (p.downsample != 1 ? " -z " + std::to_string(p.downsample) : "") +
                            " -D " + quote(bareDir) + " " + quote(field) +
                            " >/dev/null 2>&1 && wcsinfo " + quote(bareDir + "/picture.wcs") +
                            " 2>/dev/null",
                        r.seconds, r.peakMb);
                    auto ra = numberAfter(out, "\nra_center ");
                    auto dec = numberAfter(out, "\ndec_center ");
                    r.solved = ra && dec;
                    if (r.solved) r.ra = *ra, r.dec = *dec;
                } else {
                    const std::string out =
                        run(quote(peer) + " " + quote(p.path) + " " + p.lower + " " + p.upper +
                                " " + quote(indexDir) + (way == Peer ? " single" : " default") +
                                " 2>/dev/null",
                            r.seconds, r.peakMb);
                    std::istringstream in(out);
                    std::string word;
                    in >> word;
                    r.solved = word == "solved" && static_cast<bool>(in >> r.ra >> r.dec);
                }
            }
            std::printf("  %-28s", p.name.c_str());
            for (int way = 0; way < Ways; ++way) {
                const Answer& r = a[way];
                if (way == PeerDefault && !defaultProfile) continue;
                times[i][way].push_back(r.seconds);
                solvedCount[i][way] += r.solved;
                peakMb[i][way] = std::max(peakMb[i][way], r.peakMb);
                std::printf(" %s %6.2f s x%.2f %.0f MB", wayNames[way], r.seconds,
                            r.seconds / a[Bare].seconds, r.peakMb);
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

    std::printf("\nmedians over %d rounds (time, ratio to bare's median, distance from bare, "
                "or from the truth for generated skies; peak memory over the rounds):\n",
                rounds);
    std::printf("%-32s", "picture");
    for (int way = 0; way < Ways; ++way)
        std::printf(" %32s", wayNames[way]);
    std::printf("\n");
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        std::printf("%-32s", pictures[i].name.c_str());
        const double bare = median(times[i][Bare]);
        for (int way = 0; way < Ways; ++way) {
            const double t = median(times[i][way]);
            char cell[96];
            if (times[i][way].empty())
                std::snprintf(cell, sizeof cell, "-");
            else if (solvedCount[i][way] == 0)
                std::snprintf(cell, sizeof cell, "%.2f s x%.2f not solved %.0f MB", t, t / bare,
                              peakMb[i][way]);
            else if (const auto& off = pictures[i].truth ? offTruth[i][way] : offBare[i][way];
                     off.empty()) // solved where bare did not: no distance to give
                std::snprintf(cell, sizeof cell, "%.2f s x%.2f bare unsolved %.0f MB", t, t / bare,
                              peakMb[i][way]);
            else
                std::snprintf(cell, sizeof cell, "%.2f s x%.2f %.1f\" %.0f MB", t, t / bare,
                              median(off), peakMb[i][way]);
            std::printf(" %32s", cell);
        }
        std::printf("\n");
    }
    return 0;
}
