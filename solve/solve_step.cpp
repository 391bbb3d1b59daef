#include "solve/solve_step.h"

#include "pictures/picture_kind.h"
#include "platform/folders.h"
#include "solve/solver_engine.h"
#include "solve/star_list.h"

#include <algorithm>
#include <chrono>

namespace {

using Clock = std::chrono::steady_clock;

// Fewer stars than this cannot make a solution worth the solver's time.
constexpr int kMinimumStars = 10;
// A list this long that did not solve tells the picture's answer when it was
// cut at or above the picture's noise: solve-field's own extraction finds the
// same stars (more finely split, no more of them), and running it after the
// list only doubled the time of a picture nothing solves. So does a list cut
// at the noise that holds no star, or too few to solve, from a picture large
// enough for the extractor to measure its noise. A list cut above the noise
// that is thin (faint stars under the preset's sigma) or cut below it
// (noise among the stars) is made again at the noise before anything is
// told; a thin list at the noise, or an empty one from a smaller picture, is
// left to solve-field.
constexpr int kTellingStars = 50;
constexpr int kTellingSide = 256; // pixels, of the picture's own
// A second list is made when the noise's threshold lies this far from the
// first list's: closer, it would hold the same stars.
constexpr double kSecondListRatio = 1.25;
// A second list made after a first of kTellingStars or more that the engine
// searched to the depth the parameter text asks for is searched to this
// depth only. Both hold the picture's brightest stars, and the first
// search built every quad of them to the full depth; what the second
// changes is which stars come first (the noise's detections gone, saturated
// stars of equal flux in another order): its brightest quads. Deeper, it
// repeated the first search at four times the cost of its first 20 stars
// and never solved a picture the first list had not: every real picture
// benchmarked solved from its first list (some at depth 31-40), while one
// that no index matches spent half its time there. Its verdict stays the
// list's (listTells): the classic path would search the same stars as deep
// as the first list was.
constexpr int kSecondListDepth = 20;
// The threshold, in sigmas of the noise, a list is cut at the noise with
// (simplexy's own for levels of more than 8 bits).
constexpr double kNoiseThreshold = 8;

// The threshold a list was cut at, and the one at the noise (never under
// half a step), in the levels' steps.
double cutOf(const StarListStats& stats) {
    return stats.sigma * stats.threshold;
}
double noiseCutOf(const StarListStats& stats) {
    return std::max(stats.noise, stats.step > 0 ? 0.5 : 0.0) * kNoiseThreshold;
}

// The sigma a second list is cut at (with kNoiseThreshold), or 0 when it
// would give the first list again.
double secondListSigma(const StarListStats& stats) {
    const double cut = cutOf(stats), atNoise = noiseCutOf(stats);
    if (!(atNoise > 0) || !(cut > 0)) return 0;
    if (atNoise * kSecondListRatio < cut || atNoise > cut * kSecondListRatio)
        return atNoise / kNoiseThreshold;
    return 0;
}

// Whether a list that did not solve tells the picture's answer.
bool listTells(const StarListStats& stats, bool atTheNoise) {
    if (atTheNoise && std::min(stats.width, stats.height) < kTellingSide) return false;
    if (stats.stars >= kTellingStars) return cutOf(stats) * kSecondListRatio >= noiseCutOf(stats);
    if (!atTheNoise) return false;
    return stats.stars < kMinimumStars;
}

// Solves and (with refine) verifies one input: the picture, or its star list.
SolveOutcome solveAndVerify(const SolverSetup& setup, const std::string& input,
                            const SolveOptions& options, bool refine, TStrings* memo,
                            FieldSolution& field, const std::optional<StarListInput>& list) {
    SolveOutcome o = solveField(false, setup, input, options, field, memo, list);
    if (o.solved() && refine) o = solveField(true, setup, input, options, field, memo, list);
    return o;
}

// The deepest field star the parameter text's depth steps reach (0: the
// engine's own steps).
int deepestOf(const EngineParams& params) {
    return params.depths.empty() ? 0 : params.depths.back().second;
}

// The parameter text's depth steps cut at `depth` field stars.
EngineParams boundedAt(const EngineParams& params, int depth) {
    EngineParams bounded = params;
    bounded.depths.clear();
    for (const auto& step : params.depths)
        if (step.first <= depth)
            bounded.depths.emplace_back(step.first, std::min(step.second, depth));
    if (bounded.depths.empty()) bounded.depths.emplace_back(1, depth);
    return bounded;
}

// One star list made in the tool, solved hinted (when a hint is given) and
// then unhinted; in the engine, its search bounded at `boundDepth` field
// stars when that is not 0.
SolveOutcome starListSolve(const SolverSetup& setup, const PreparedPicture& prepared,
                           const StarListStats& stats, const SolveOptions& options, bool refine,
                           TStrings* memo, SolvedPicture& out, int boundDepth = 0) {
    out.timing.stars = stats.stars;
    if (stats.stars == 0)
        return SolveOutcome{SolveStatus::NotSolved, "Solving failed",
                            "No star stands out of the picture's noise"};
    if (stats.stars < kMinimumStars)
        return SolveOutcome{SolveStatus::NotSolved, "Solving failed",
                            "Too few stars stand out of the picture's noise (" +
                                std::to_string(stats.stars) + ")"};
    const std::string& staged = prepared.staged;
    const std::string list = staged.substr(0, staged.rfind('.')) + ".xyls";
    try {
        writeStarList(stats, list);
    } catch (const StarListError& e) {
        return SolveOutcome{SolveStatus::Failed, "Solving failed", e.what()};
    }
    const StarListInput input{stats.width, stats.height};
    // The engine in the tool when it can take the parameter text and the
    // tree's configuration; otherwise (or once it cannot) solve-field on the list.
    std::optional<EngineParams> params =
        solverEngineAvailable() ? engineParams(setup.params) : std::nullopt;
    if (params && boundDepth > 0) {
        params = boundedAt(*params, boundDepth);
        out.timing.boundDepth = boundDepth;
    }
    auto pass = [&](bool verify, const SolveOptions& passOptions) {
        if (params) {
            SolveOutcome o{SolveStatus::NotSolved, "", ""};
            // A blind search tries its strict steps first (see strictSteps).
            if (!verify && !passOptions.hint)
                for (const EngineParams& step :
                     strictSteps(*params, likelyParityOf(prepared.chosen, passOptions))) {
                    o = engineSolveField(false, setup, list, passOptions, step, input, stats.list,
                                         out.field, memo);
                    if (o.status != SolveStatus::NotSolved) break;
                }
            if (o.status == SolveStatus::NotSolved)
                o = engineSolveField(verify, setup, list, passOptions, *params, input, stats.list,
                                     out.field, memo);
            if (o.status != SolveStatus::Failed) {
                out.inProcess = true;
                return o;
            }
            params.reset();
            if (memo) memo->Add(o.cause);
        }
        out.inProcess = false;
        return solveField(verify, setup, list, passOptions, out.field, memo, input);
    };
    auto solveAndRefine = [&](const SolveOptions& passOptions) {
        SolveOutcome o = pass(false, passOptions);
        if (o.solved() && refine) o = pass(true, passOptions);
        return o;
    };
    const auto start = Clock::now();
    SolveOutcome o = solveAndRefine(options);
    if (!o.solved() && o.status != SolveStatus::Cancelled && options.hint) {
        SolveOptions unhinted = options;
        unhinted.hint.reset();
        o = solveAndRefine(unhinted);
    }
    out.timing.solve += std::chrono::duration<double>(Clock::now() - start).count();
    return o;
}

// The star-list path: the prepared list, and when that does not solve and
// the picture's noise lies far from its sigma, a second list cut at the
// noise. `told` says the answer is the lists' (see listTells).
SolveOutcome starListsSolve(const SolverSetup& setup, const PreparedPicture& prepared,
                            const SolveOptions& options, bool refine, TStrings* memo,
                            SolvedPicture& out, bool& told) {
    told = false;
    if (!prepared.stars)
        return SolveOutcome{SolveStatus::Failed, "Solving failed", prepared.starListError};
    out.timing.starList = prepared.starListSeconds;
    const StarListStats& first = *prepared.stars;
    out.timing.starLists = 1;
    SolveOutcome o = starListSolve(setup, prepared, first, options, refine, memo, out);
    if (o.solved() || o.status == SolveStatus::Cancelled) return o;
    if (listTells(first, false)) {
        told = true;
        return o;
    }
    const double sigma = secondListSigma(first);
    if (sigma > 0) {
        // The depth the first list was searched to, in the engine, when it
        // is long enough to bound a second list's search (see kSecondListDepth).
        const std::optional<EngineParams> params =
            out.inProcess ? engineParams(setup.params) : std::nullopt;
        const int firstDepth =
            params && o.status == SolveStatus::NotSolved && first.stars >= kTellingStars
                ? std::min(deepestOf(*params), first.stars)
                : 0;
        const auto start = Clock::now();
        StarListStats second;
        try {
            StarListBounds bounds;
            bounds.threshold = kNoiseThreshold;
            second = findStars(prepared.staged, options.downsample, sigma, bounds);
        } catch (const StarListError& e) {
            return SolveOutcome{SolveStatus::Failed, "Solving failed", e.what()};
        }
        out.timing.starList += std::chrono::duration<double>(Clock::now() - start).count();
        out.timing.starLists = 2;
        const int bound = firstDepth > kSecondListDepth ? kSecondListDepth : 0;
        o = starListSolve(setup, prepared, second, options, refine, memo, out, bound);
        if (o.solved() || o.status == SolveStatus::Cancelled) return o;
        if (out.timing.boundDepth > 0 && out.inProcess && o.status == SolveStatus::NotSolved)
            o.cause = "The solver found no solution in the first star list's " +
                      std::to_string(firstDepth) + " brightest stars, nor in the " +
                      std::to_string(out.timing.boundDepth) +
                      " brightest of a second list cut at the noise";
        told = listTells(second, true);
    } else {
        told = listTells(first, true);
    }
    return o;
}

} // namespace

PreparedPicture preparePicture(const std::string& workFolder, const std::string& chosen,
                               const SolveOptions& options) {
    PreparedPicture p;
    p.chosen = chosen;
    p.workFolder = workFolder;
    CLEANTEMPFOLDER(workFolder);
    try {
        p.staged = TRANSFERT_FILE(chosen, workFolder, options.cropIndex);
    } catch (...) {
        p.stagingError = std::current_exception();
        return p;
    }
    if (options.classic || !starListAvailable()) return p;
    const auto start = Clock::now();
    try {
        p.stars = findStars(p.staged, options.downsample, options.sigma);
    } catch (const StarListError& e) {
        p.starListError = e.what();
    }
    p.starListSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return p;
}

SolveOutcome solvePicture(const SolverSetup& setup, const std::string& chosen,
                          const SolveOptions& options, bool refine, TStrings* memo,
                          SolvedPicture& out) {
    if (memo) memo->Clear();
    if (!options.classic && starListAvailable() && solverEngineAvailable())
        prepareSolverEngine(setup.solverFolder);
    PreparedPicture prepared = preparePicture(setup.workFolder, chosen, options);
    return solvePrepared(setup, prepared, options, refine, memo, out);
}

SolveOutcome solvePrepared(const SolverSetup& setup, PreparedPicture& prepared,
                           const SolveOptions& options, bool refine, TStrings* memo,
                           SolvedPicture& out) {
    out = SolvedPicture{};
    out.chosen = prepared.chosen;
    if (prepared.stagingError) std::rethrow_exception(prepared.stagingError);
    out.staged = prepared.staged;
    SolveOutcome o{SolveStatus::NotSolved, "", ""};
    bool told = false;
    if (!options.classic && starListAvailable()) {
        o = starListsSolve(setup, prepared, options, refine, memo, out, told);
        out.timing.told = told;
        out.starList = o.solved();
        // The shooting time read here, from the picture's own EXIF block, so
        // no exiftool starts after a star-list reading (the classic path keeps it).
        if (out.starList) {
            const std::string source = shootingTimeSource(out, options);
            out.shootingTags = stagingKind(source).exifTags(source);
        }
    }
    // Whatever the star list could not do, solve-field does as it always has,
    // unless the list was long enough to tell that nothing solves.
    if (!o.solved() && o.status != SolveStatus::Cancelled && !told) {
        auto start = Clock::now();
        o = solveAndVerify(setup, out.staged, options, refine, memo, out.field, std::nullopt);
        out.timing.classic = std::chrono::duration<double>(Clock::now() - start).count();
    }
    // The solver's own working files can be large: they go after every solve.
    CLEANTEMPFOLDER(setup.workFolder + platform::PATHSEP + "tmp");
    out.message = o.message;
    // The picture and its star list share the solution file's name.
    if (o.solved()) out.field.quality = readSolutionQuality(solutionFilePath(out.staged));
    if (!o.solved() && memo && !o.cause.empty()) memo->Add(o.cause);
    return o;
}

Parity likelyParityOf(const std::string& chosen, const SolveOptions& options) {
    if (options.likelyParity && *options.likelyParity != Parity::Both) return *options.likelyParity;
    return stagingKind(chosen).likelyParity();
}

std::string shootingTimeSource(const SolvedPicture& picture, const SolveOptions& options) {
    // A FITS or RAW picture's staged copy is written anew: its time is the chosen file's.
    if (!stagingKind(picture.chosen).stagedCopyKeepsTime()) return picture.chosen;
    return cropsPicture(options.cropIndex) ? picture.chosen : picture.staged;
}
