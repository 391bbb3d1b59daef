#include "solve/solver_engine.h"

#include "platform/folders.h"
#include "platform/numbers.h"
#include "solve/astrometry_log.h"
#include "solve/solution_fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <sstream>

namespace fs = std::filesystem;

namespace {

// The words of a parameter text; quotes are not part of the suite's texts.
std::vector<std::string> words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> out;
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// "10,20,30,40" as solve-field reads it: objects 1-10, 11-20, ...; "a-b" as given.
bool parseDepths(const std::string& text, std::vector<std::pair<int, int>>& out) {
    std::istringstream in(text);
    int last = 0;
    for (std::string part; std::getline(in, part, ',');) {
        try {
            auto dash = part.find('-');
            int lo, hi;
            if (dash == std::string::npos) {
                lo = last + 1;
                hi = static_cast<int>(parseInteger(part));
            } else {
                lo = static_cast<int>(parseInteger(part.substr(0, dash)));
                hi = static_cast<int>(parseInteger(part.substr(dash + 1)));
            }
            if (lo < 1 || hi < lo) return false;
            out.emplace_back(lo, hi);
            last = hi;
        } catch (const NumberError&) {
            return false;
        }
    }
    return !out.empty();
}

} // namespace

std::optional<EngineParams> engineParams(const std::string& params) {
    EngineParams p;
    const std::vector<std::string> w = words(params);
    for (std::size_t i = 0; i < w.size(); ++i) {
        const std::string& a = w[i];
        auto value = [&]() -> const std::string* { return i + 1 < w.size() ? &w[++i] : nullptr; };
        // What only concerns solve-field's own files and extraction.
        if (a == "--no-plots" || a == "-p" || a == "--resort" || a == "-r" || a == "--overwrite" ||
            a == "-O" || a == "--continue" || a == "--no-remove-lines")
            continue;
        if (a == "-N" || a == "--new-fits" || a == "--sigma" || a == "-z" || a == "--downsample" ||
            a == "--uniformize") {
            if (!value()) return std::nullopt;
            continue;
        }
        if (a == "--crpix-center") {
            p.crpixCenter = true;
            continue;
        }
        if (a == "--no-tweak" || a == "-T") {
            p.tweak = false;
            continue;
        }
        const std::string* v = value();
        if (!v) return std::nullopt;
        try {
            if (a == "-u" || a == "--scale-units") {
                if (*v == "degwidth" || *v == "degw" || *v == "dw")
                    p.units = EngineParams::Units::DegWidth;
                else if (*v == "arcminwidth" || *v == "amw" || *v == "aw")
                    p.units = EngineParams::Units::ArcminWidth;
                else if (*v == "arcsecperpix" || *v == "app")
                    p.units = EngineParams::Units::ArcsecPerPixel;
                else
                    return std::nullopt;
            } else if (a == "--depth" || a == "-d") {
                if (!parseDepths(*v, p.depths)) return std::nullopt;
            } else if (a == "--cpulimit" || a == "-l") {
                p.cpuLimit = parseNumber(*v);
            } else if (a == "--tweak-order" || a == "-t") {
                p.tweakOrder = static_cast<int>(parseInteger(*v));
            } else if (a == "--odds-to-solve") {
                p.oddsToSolve = parseNumber(*v);
            } else if (a == "--code-tolerance" || a == "-c") {
                p.codeTolerance = parseNumber(*v);
            } else if (a == "--parity") {
                if (*v == "pos")
                    p.parity = Parity::Positive;
                else if (*v == "neg")
                    p.parity = Parity::Negative;
                else if (*v != "both")
                    return std::nullopt;
            } else {
                return std::nullopt; // anything else is solve-field's to do
            }
        } catch (const NumberError&) {
            return std::nullopt;
        }
    }
    return p;
}

EngineParams strictFirstStep(const EngineParams& params) {
    // The brightest stars: quads of them are few, so their false matches too.
    constexpr int kBrightest = 20;
    // solve-field's default code tolerance is 0.01.
    constexpr double kStrictTolerance = 0.005;
    EngineParams strict = params;
    strict.depths.clear();
    for (const auto& step : params.depths)
        if (step.second <= kBrightest || strict.depths.empty())
            strict.depths.push_back(step);
        else
            break;
    if (strict.depths.empty()) strict.depths.emplace_back(1, kBrightest);
    const double tolerance = params.codeTolerance > 0 ? params.codeTolerance : 0.01;
    strict.codeTolerance = std::min(tolerance, kStrictTolerance);
    return strict;
}

std::vector<EngineParams> strictSteps(const EngineParams& params, Parity likely) {
    EngineParams strict = strictFirstStep(params);
    if (params.parity != Parity::Both || likely == Parity::Both) return {strict};
    EngineParams other = strict;
    strict.parity = likely;
    other.parity = likely == Parity::Negative ? Parity::Positive : Parity::Negative;
    return {strict, other};
}

std::string engineConfigPath(const std::string& solverFolder) {
    const char sep = platform::PATHSEP;
    return solverFolder + sep + "etc" + sep + "astrometry" + sep + "backend.cfg";
}

#ifdef AIMKIT_STARLIST

extern "C" {
#include <astrometry/engine.h>
#include <astrometry/fitsioutils.h>
#include <astrometry/sip-utils.h>
#include <astrometry/sip.h>
#include <astrometry/sip_qfits.h>
#include <astrometry/xylist.h>
}

#include <cstdlib>
#include <future>
#include <map>
#include <mutex>

namespace {

constexpr double kPi = std::numbers::pi;

// The smallest quads of the index files a refine verifies against, as a
// fraction of the picture's short side (the engine's default is 0.1).
constexpr double kRefineQuadFraction = 0.15;

// One engine per backend configuration, kept for the process: its index
// files stay open (mapped), so a solve pays only for its search.
std::mutex engineMutex; // one engine run at a time: the library keeps global state
std::map<std::string, engine_t*> engines;

// Called with engineMutex held.
engine_t* engineFor(const std::string& config) {
    auto it = engines.find(config);
    if (it != engines.end()) return it->second;
    routeAstrometryLog();
    if (!platform::fileExists(config)) return nullptr;
    engine_t* engine = engine_new();
    // Every index is opened now and kept: the job searches them together.
    engine->inparallel = TRUE;
    if (engine_parse_config_file(engine, config.c_str()) != 0 || pl_size(engine->indexes) == 0) {
        engine_free(engine);
        return nullptr;
    }
    engines[config] = engine;
    return engine;
}

// The first engine opened beside the first extraction. It is waited for at
// exit by a handler registered when it starts, so before any object made
// before then is destroyed: the library logs into the gathered log
// (solve/astrometry_log.cpp), whose text and mutex are another file's and
// could otherwise be gone while it still writes there.
std::mutex preparingMutex;
std::future<void> preparing;

void waitForPreparing() {
    std::lock_guard<std::mutex> once(preparingMutex);
    if (preparing.valid()) preparing.wait();
}

std::string withoutExtension(const std::string& path) {
    const std::string name = platform::extractFileName(path);
    const auto dot = name.rfind('.');
    return dot == std::string::npos ? path : path.substr(0, path.size() - (name.size() - dot));
}

void addSip(qfits_header* h, const std::string& prefix, const sip_t& sip) {
    auto add = [&](const std::string& key, double v) {
        fits_header_add_double(h, key.c_str(), v, "");
    };
    if (sip.a_order >= 2) {
        fits_header_add_int(h, (prefix + "SAO").c_str(), sip.a_order, "");
        for (int i = 0; i <= sip.a_order; ++i)
            for (int j = 0; i + j <= sip.a_order; ++j)
                if (i + j >= 1) {
                    add(prefix + "A" + std::to_string(i) + std::to_string(j), sip.a[i][j]);
                    add(prefix + "B" + std::to_string(i) + std::to_string(j), sip.b[i][j]);
                }
    }
    if (sip.ap_order >= 2) {
        fits_header_add_int(h, (prefix + "SAPO").c_str(), sip.ap_order, "");
        for (int i = 0; i <= sip.ap_order; ++i)
            for (int j = 0; i + j <= sip.ap_order; ++j)
                if (i + j >= 1) {
                    add(prefix + "AP" + std::to_string(i) + std::to_string(j), sip.ap[i][j]);
                    add(prefix + "BP" + std::to_string(i) + std::to_string(j), sip.bp[i][j]);
                }
    }
}

struct JobFiles {
    std::string job, solved, wcs, cancel;
    std::string catalogue; // the catalogue stars in the field, for the fit
};

// The job as augment-xylist writes it for solve-field: the cards in the
// primary header, the list as the table.
bool writeJob(const JobFiles& f, const SolveOptions& options, const EngineParams& p,
              const StarListInput& size, const std::vector<ListedStar>& stars,
              const sip_t* verify) {
    xylist_t* ls = xylist_open_for_writing(f.job.c_str());
    if (!ls) return false;
    xylist_set_include_flux(ls, TRUE);
    xylist_set_include_background(ls, TRUE);
    qfits_header* h = xylist_get_primary_header(ls);
    fits_header_add_int(h, "IMAGEW", size.width, "picture width");
    fits_header_add_int(h, "IMAGEH", size.height, "picture height");
    qfits_header_add(h, "ANRUN", "T", "Solve this field!", nullptr);
    qfits_header_add(h, "ANVERUNI", "T", "Uniformize field during verification", nullptr);
    qfits_header_add(h, "ANVERDUP", "F", "Deduplicate field during verification", nullptr);
    // The scale limits in arc-seconds a pixel.
    double lower = 0, upper = 0;
    if (options.hint && options.hint->scale > 0) {
        lower = options.hint->scale * 0.95;
        upper = options.hint->scale * 1.05;
    } else {
        lower = parseNumber(options.lowerFov);
        upper = parseNumber(options.upperFov);
        if (p.units == EngineParams::Units::DegWidth)
            lower *= 3600.0 / size.width, upper *= 3600.0 / size.width;
        else if (p.units == EngineParams::Units::ArcminWidth)
            lower *= 60.0 / size.width, upper *= 60.0 / size.width;
    }
    fits_header_add_double(h, "ANAPPL1", lower, "scale: arcsec/pixel min");
    fits_header_add_double(h, "ANAPPU1", upper, "scale: arcsec/pixel max");
    if (p.crpixCenter)
        qfits_header_add(h, "ANCRPIXC", "T", "Set CRPIX to the image center.", nullptr);
    // The tweak is the tool's own (see solution_fit.h), after the engine's
    // solve or verification: the engine writes the catalogue stars for it.
    qfits_header_add(h, "ANTWEAK", "F", "Tweak", nullptr);
    if (p.tweak) {
        fits_header_addf_longstring(h, "ANRDLS", "catalogue stars in the field", "%s",
                                    f.catalogue.c_str());
    }
    if (p.cpuLimit > 0) fits_header_add_double(h, "ANCLIM", p.cpuLimit, "CPU time limit");
    if (p.oddsToSolve > 0) fits_header_add_double(h, "ANODDSSL", p.oddsToSolve, "odds to solve");
    if (p.codeTolerance > 0) fits_header_add_double(h, "ANCTOL", p.codeTolerance, "code tolerance");
    if (p.parity != Parity::Both)
        qfits_header_add(h, "ANPARITY", p.parity == Parity::Positive ? "POS" : "NEG",
                         "parity of the field", nullptr);
    fits_header_addf_longstring(h, "ANSOLVED", "solved output file", "%s", f.solved.c_str());
    fits_header_addf_longstring(h, "ANWCS", "WCS header output filename", "%s", f.wcs.c_str());
    fits_header_addf_longstring(h, "ANCANCEL", "cancel file", "%s", f.cancel.c_str());
    if (options.hint && options.hint->position) {
        fits_header_add_double(h, "ANERA", options.hint->ra * 180 / kPi,
                               "RA center estimate (deg)");
        fits_header_add_double(h, "ANEDEC", options.hint->dec * 180 / kPi,
                               "Dec center estimate (deg)");
        fits_header_add_double(h, "ANERAD", starSearchRadius(*options.hint, size),
                               "Search radius (deg)");
    }
    for (std::size_t i = 0; i < p.depths.size(); ++i) {
        const std::string n = std::to_string(i + 1);
        fits_header_add_int(h, ("ANDPL" + n).c_str(), p.depths[i].first, "");
        fits_header_add_int(h, ("ANDPU" + n).c_str(), p.depths[i].second, "");
    }
    if (verify) {
        // A refine keeps the best odds any index file gives the solution,
        // and those come from an index file with about as many stars in the
        // field as the list holds (a few hundred): its quads are a sixth of
        // the field's short side or more. The denser ones below that cost
        // most of a refine, verifying thousands of their stars, for lower
        // odds: they are left out.
        fits_header_add_double(h, "ANQSFMIN", kRefineQuadFraction,
                               "smallest quad, of the short side");
        // The engine reads them in this order under these names (as
        // augment-xylist writes them).
        const tan_t& t = verify->wcstan;
        const double values[] = {t.crval[0], t.crval[1], t.crpix[0], t.crpix[1],
                                 t.cd[0][0], t.cd[0][1], t.cd[1][0], t.cd[1][1]};
        const char* keys[] = {"ANW1PIX1", "ANW1PIX2", "ANW1VAL1", "ANW1VAL2",
                              "ANW1CD11", "ANW1CD12", "ANW1CD21", "ANW1CD22"};
        for (int i = 0; i < 8; ++i)
            fits_header_add_double(h, keys[i], values[i], "");
        addSip(h, "ANW1", *verify);
    }
    bool ok = xylist_write_primary_header(ls) == 0 && xylist_write_header(ls) == 0;
    for (const ListedStar& s : stars) {
        if (!ok) break;
        ok = xylist_write_one_row_data(ls, s.x, s.y, s.flux, s.background) == 0;
    }
    ok = ok && xylist_fix_header(ls) == 0 && xylist_fix_primary_header(ls) == 0;
    return (xylist_close(ls) == 0) && ok;
}

SolveOutcome outcome(SolveStatus status, const std::string& message, const std::string& cause) {
    return SolveOutcome{status, message, cause};
}

} // namespace

bool solverEngineAvailable() {
    return true;
}

void prepareSolverEngine(const std::string& solverFolder) {
    std::lock_guard<std::mutex> once(preparingMutex);
    if (preparing.valid()) return;
    std::atexit(waitForPreparing);
    preparing = std::async(std::launch::async, [config = engineConfigPath(solverFolder)] {
        std::lock_guard<std::mutex> running(engineMutex);
        engineFor(config);
    });
}

void finishSolverEngine() {
    waitForPreparing();
}

SolveOutcome engineSolveField(bool verify, const SolverSetup& setup, const std::string& listPath,
                              const SolveOptions& options, const EngineParams& params,
                              const StarListInput& size, const std::vector<ListedStar>& stars,
                              FieldSolution& out, TStrings* MEMO) {
    const std::string base = withoutExtension(listPath);
    const JobFiles files{base + ".axy", solvedMarkerPath(listPath), solutionFilePath(listPath),
                         base + ".cancel", base + ".rdls"};
    std::error_code ec;
    for (const std::string& stale : {files.solved, files.cancel, files.catalogue}) {
        fs::remove(platform::fsPath(stale), ec);
        if (platform::fileExists(stale))
            return outcome(SolveStatus::Failed, "Solving failed",
                           "Cannot remove \"" + stale + "\"");
    }
    if (setup.cancelRequested && setup.cancelRequested())
        return outcome(SolveStatus::Cancelled, "Cancelled", "Stopped by the user");

    std::unique_lock<std::mutex> running(engineMutex);
    engine_t* engine = engineFor(engineConfigPath(setup.solverFolder));
    if (!engine)
        return outcome(SolveStatus::Failed, "Solving failed",
                       "The solver's configuration \"" + engineConfigPath(setup.solverFolder) +
                           "\" names no index the engine can open");
    sip_t previous{};
    if (verify && !sip_read_header_file_ext(files.wcs.c_str(), 0, &previous))
        return outcome(SolveStatus::NotSolved, "Solving failed", "There is no solution to verify");
    fs::remove(platform::fsPath(files.wcs), ec);
    try {
        if (!writeJob(files, options, params, size, stars, verify ? &previous : nullptr))
            return outcome(SolveStatus::Failed, "Solving failed", "Cannot write the solver's job");
    } catch (const NumberError& e) {
        return outcome(SolveStatus::Failed, "Solving failed", e.what());
    }

    takeAstrometryLog();
    auto run = std::async(std::launch::async, [engine, job = files.job] {
        gatherAstrometryLogOf(std::this_thread::get_id());
        job_t* j = engine_read_job_file(engine, job.c_str());
        if (!j) {
            gatherAstrometryLogOf({});
            return -1;
        }
        const int r = engine_run_job(engine, j);
        job_free(j);
        gatherAstrometryLogOf({}); // a later thread may be given this one's id
        return r;
    });
    TStringList dropped;
    LineAssembler lines(MEMO ? *MEMO : static_cast<TStrings&>(dropped));
    bool cancelled = false;
    // The engine's end is awaited by blocking; the slices only keep the
    // windows alive and let a cancel through.
    while (run.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
        if (setup.pumpEvents) setup.pumpEvents();
        const std::string text = takeAstrometryLog();
        if (MEMO) lines.feed(text.data(), text.size());
        if (!cancelled && setup.cancelRequested && setup.cancelRequested()) {
            cancelled = true;
            if (std::FILE* f = platform::openFile(files.cancel, "wb")) std::fclose(f);
        }
    }
    const int status = run.get();
    const std::string text = takeAstrometryLog();
    if (MEMO) {
        lines.feed(text.data(), text.size());
        lines.finish();
    }
    fs::remove(platform::fsPath(files.cancel), ec);
    if (cancelled) {
        fs::remove(platform::fsPath(files.solved), ec);
        return outcome(SolveStatus::Cancelled, "Cancelled", "Stopped by the user");
    }
    if (status != 0)
        return outcome(SolveStatus::Failed, "astrometry.net call failed",
                       "The solver's engine could not run the job");
    if (!platform::fileExists(files.solved))
        return outcome(SolveStatus::NotSolved, "Solving failed", "The solver found no solution");

    if (params.tweak) {
        const SolutionFitResult fit =
            fitSolutionToCatalogue({files.wcs, files.catalogue}, stars, params.tweakOrder);
        if (MEMO && fit.fitted) {
            char line[160];
            std::snprintf(line, sizeof line,
                          "Fitted to %d catalogue stars, %.2f pixels from them (rms).", fit.pairs,
                          fit.rms);
            MEMO->Add(line);
        }
    }
    fs::remove(platform::fsPath(files.catalogue), ec);

    // The solution as wcsinfo reads it.
    sip_t sip{};
    if (!sip_read_header_file_ext(files.wcs.c_str(), 0, &sip))
        return outcome(SolveStatus::NotSolved, "astrometry.net call failed",
                       "The solution file \"" + files.wcs + "\" cannot be read");
    double ra = 0, dec = 0;
    sip_get_radec_center(&sip, &ra, &dec);
    const double scale = sip_pixel_scale(&sip);
    const double orientation = sip_get_orientation(&sip);
    const double rotation =
        orientation + std::atan(std::tan((ra - sip.wcstan.crval[0]) * kPi / 180) *
                                std::sin(sip.wcstan.crval[1] * kPi / 180)) *
                          180 / kPi;
    if (!std::isfinite(ra) || !std::isfinite(dec) || !std::isfinite(rotation) ||
        !std::isfinite(scale))
        return outcome(SolveStatus::NotSolved, "astrometry.net call failed",
                       "The solution file \"" + files.wcs + "\" holds no complete solution");
    // The engine's parity as its verify step names it: a positive
    // determinant of the CD matrix is the flipped (negative) parity. A
    // verify keeps the one its first pass found.
    const double det =
        sip.wcstan.cd[0][0] * sip.wcstan.cd[1][1] - sip.wcstan.cd[0][1] * sip.wcstan.cd[1][0];
    const Parity parity = verify ? out.parity : (det > 0 ? Parity::Negative : Parity::Positive);
    out = FieldSolution{ra / 180 * kPi, dec / 180 * kPi, rotation / 180 * kPi, scale};
    out.parity = parity;
    if (MEMO) {
        // The summary solve-field prints after a solve, for the log.
        char line[256];
        std::snprintf(line, sizeof line, "Field center: (RA,Dec) = (%.6f, %.6f) deg.", ra, dec);
        MEMO->Add(line);
        std::snprintf(line, sizeof line, "Field size: %g x %g degrees", size.width * scale / 3600,
                      size.height * scale / 3600);
        MEMO->Add(line);
        std::snprintf(line, sizeof line, "Field rotation angle: up is %g degrees E of N", rotation);
        MEMO->Add(line);
    }
    const std::string summary = "Ra " + formatFixed(ra, 6) + " Dec " + formatFixed(dec, 6) +
                                " Rot " + formatFixed(rotation, 4) + " Pixel " +
                                formatFixed(scale, 4);
    return SolveOutcome{SolveStatus::Solved, summary, ""};
}

#else

bool solverEngineAvailable() {
    return false;
}

void prepareSolverEngine(const std::string&) {}

void finishSolverEngine() {}

SolveOutcome engineSolveField(bool, const SolverSetup&, const std::string&, const SolveOptions&,
                              const EngineParams&, const StarListInput&,
                              const std::vector<ListedStar>&, FieldSolution&, TStrings*) {
    return SolveOutcome{SolveStatus::Failed, "Solving failed", "The engine is not built in"};
}

#endif
