/*
 * Turns a staged picture, or a star list made from it, into a sky position by running
 * astrometry.net's programs through the solver tree's login shell. solveField removes the old
 * marker file, runs the command text built by solveFieldCommand, takes the new marker as the sign
 * of success, then asks wcsinfo for the numbers. The marker and solution files beside the staged
 * picture carry state from one call to the next, so VERIFY_FIELD and WCS_XY2RD need an earlier
 * solve of the same path. Child output passes through LineAssembler into the caller's list.
 * Failures below solveField travel as exceptions and leave it as a SolveOutcome, while WCS_XY2RD
 * lets them rise.
 */
#include "proto/astrometry_net.h"

#include "pictures/picture_kind.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "platform/process.h"
#include "proto/shell_quote.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

namespace fs = std::filesystem;

// The centre is copied even when near is false; solveFieldCommand looks at it only when position
// is set. Angles stay in radians here and become degrees when the command is written.
SolveHint hintFrom(const FieldSolution& field, bool near, double radiusDegrees) {
    SolveHint h;
    h.scale = field.scale;
    h.position = near;
    h.ra = field.ra;
    h.dec = field.dec;
    h.radiusDegrees = radiusDegrees;
    return h;
}

SolveHint hintForTurnedMount(const FieldSolution& last) {
    return hintFrom(last, false);
}

SolveHint hintForAdjustment(const FieldSolution& last) {
    return hintFrom(last, true, 10);
}

SolveHint hintForTracking(const FieldSolution& last) {
    return hintFrom(last, true, 5);
}

// The scale is in arc-seconds per pixel, hence the division by 3600. A 4000 x 3000 list at 1.8 has
// a diagonal of 5000 pixels, so half of it is 2500 x 1.8 / 3600 = 1.25 degrees; with a hint radius
// of 5 the result is 6.25.
double starSearchRadius(const SolveHint& hint, const StarListInput& size) {
    if (hint.scale <= 0) return hint.radiusDegrees;
    return hint.radiusDegrees + std::hypot(size.width, size.height) / 2 * hint.scale / 3600;
}

// The extra 1 in both counts stands for the line end, which is not part of the text. A line that
// does not fit is dropped whole, and a shorter one after it may still be kept if it fits in what
// is left.
void LineAssembler::deliver(std::string line) {
    if (kept_ + line.size() > maxKept_) {
        dropped_ += line.size() + 1;
        return;
    }
    kept_ += line.size() + 1;
    out_.Add(line);
}

// Example: the chunk "ab" CR is held back whole, because an LF may follow. When LF "cd" LF
// arrives, the scan resumes at the CR, delivers "ab", steps over both end characters and delivers
// "cd", with no empty line between them.
void LineAssembler::feed(const char* data, std::size_t size) {
    // What is held back holds no line end, except perhaps a final CR: only
    // that CR and the new bytes need scanning.
    std::size_t i = pending_.empty() ? 0 : pending_.size() - 1;
    pending_.append(data, size);
    std::size_t start = 0, n = pending_.size();
    while (i < n) {
        char c = pending_[i];
        if (c == '\n' || c == '\r') {
            if (c == '\r' && i + 1 == n) break; // may be the first half of CR LF
            deliver(pending_.substr(start, i - start));
            // Reading the next byte is within bounds: the break above has already dealt with a CR
            // in last place.
            i += (c == '\r' && pending_[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else if (i - start >= kMaxLineBytes) {
            // The index does not move here, so the byte at the cut is looked at again as the first
            // of the next piece. A line of exactly kMaxLineBytes that is followed by its end goes
            // out whole, as the line end is tested first.
            deliver(pending_.substr(start, i - start)); // an endless line, in pieces
            start = i;
        } else {
            ++i;
        }
    }
    pending_.erase(0, start);
}

// To be called once the stream has ended. A held CR with nothing before it gives an empty line.
// The note about dropped bytes goes straight to the list, past the limit that deliver applies.
void LineAssembler::finish() {
    if (!pending_.empty()) {
        if (pending_.back() == '\r') pending_.pop_back();
        // A lone CR held back at the very end still ended its line.
        deliver(pending_);
        pending_.clear();
    }
    if (dropped_ > 0) {
        out_.Add("[" + std::to_string(dropped_) + " more bytes of output not kept]");
        dropped_ = 0;
    }
}

namespace {

// Runs a child to its end; its output lines go to `lines` (or nowhere).
void runChild(const std::string& commandLine, const platform::ProcessOptions& options,
              const SolverSetup& setup, TStrings* lines) {
    // Events are pumped before the cancel question, so a cancel raised by an event handled here
    // takes effect in the same slice. The exception unwinds through runToEnd and ends the run.
    auto idle = [&] {
        if (setup.pumpEvents) setup.pumpEvents();
        if (setup.cancelRequested && setup.cancelRequested()) throw SolveCancelled();
    };
    // Asked once before the child exists: a solve that is already cancelled starts no process.
    idle();
    platform::ChildProcess child(commandLine, options);
    // The assembler needs some list to refer to; with no caller's list this one stands in and
    // stays empty, since nothing is fed.
    TStringList dropped;
    LineAssembler assembler(lines ? *lines : static_cast<TStrings&>(dropped));
    platform::runToEnd(
        child,
        [&](const char* data, std::size_t size) {
            if (lines) assembler.feed(data, size);
        },
        idle);
    // Reached only when the child ran to its end; after a cancel the unfinished last line is not
    // delivered. No exit status is examined here: callers judge by the marker file or by the lines
    // printed.
    if (lines) assembler.finish();
}

} // namespace

void CALL_CYGWIN_APP(const SolverSetup& setup, const std::string& CMDUNIX, TStrings* STRINGS) {
    // An empty folder must not fall back on the system's own shell.
    if (setup.solverFolder.empty()) throw SolverError("No solver folder is set");
    if (!platform::folderExists(setup.solverFolder))
        throw SolverError("The solver folder \"" + setup.solverFolder + "\" does not exist");
    std::string shell = setup.solverFolder + platform::PATHSEP + "bin" + platform::PATHSEP + "bash";
    std::string commandLine = platform::buildCommandLine(shell, {"--login", "-c", CMDUNIX});
    platform::ProcessOptions options;
    // Error messages arrive in the same lines as normal output, so the wcsinfo text may be mixed
    // with messages, which readWcsinfoLines passes over.
    options.mergeStderr = true;
    // The solver's own working files stay in the run's folder.
    if (!setup.workFolder.empty()) {
        std::string tmp = setup.workFolder + platform::PATHSEP + "tmp";
        std::error_code ec;
        fs::create_directories(platform::fsPath(tmp), ec);
        // Cygwin takes a drive path with forward slashes as it is ("C:/Users/...").
        if (platform::PATHSEP == '\\') std::replace(tmp.begin(), tmp.end(), '\\', '/');
        options.environment.push_back({"TMPDIR", tmp});
    }
    // Only the process layer's own error is translated. SolveCancelled passes through unchanged,
    // which lets solveField tell a stop by the user from a failure.
    try {
        runChild(commandLine, options, setup, STRINGS);
    } catch (const platform::ProcessError& e) {
        throw SolverError(e.what());
    }
}

// The folder itself stays. An empty name, a missing folder or a path that is a plain file does
// nothing.
void CLEANTEMPFOLDER(const std::string& folder) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(platform::fsPath(folder), ec)) return;
    // Advancing with increment(ec) instead of ++ keeps a directory error in ec, where the loop
    // condition sees it and stops, instead of throwing.
    for (fs::directory_iterator it(platform::fsPath(folder), ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code rmError;
        fs::remove_all(it->path(), rmError);
        if (rmError) return;
    }
}

std::string stagedFileName(const std::string& chosen) {
    return stagingKind(chosen).stagedName(chosen);
}

// The returned path is what solveField and WCS_XY2RD expect later, since the solver's files take
// their names from it.
std::string TRANSFERT_FILE(const std::string& FILENAME, const std::string& workFolder,
                           int CROP_FACTOR) {
    const PictureKind& kind = stagingKind(FILENAME);
    std::string TEMPFILENAME = workFolder + platform::PATHSEP + kind.stagedName(FILENAME);
    std::error_code ec;
    fs::create_directories(platform::fsPath(workFolder), ec);
    try {
        kind.stage(FILENAME, TEMPFILENAME, CROP_FACTOR);
    } catch (const PictureError& e) {
        throw StagingError("Cannot stage picture \"" + FILENAME + "\": " + e.what());
    }
    return TEMPFILENAME;
}

namespace {

// Cuts at the last dot only: "field.v2.fits" gives "field.v2". A name without a dot is returned as
// it is.
std::string baseName(const std::string& path) {
    std::string name = platform::extractFileName(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

constexpr double kPi = std::numbers::pi;

// Keeps the trailing separator, so a file name can be appended directly. A bare file name gives an
// empty string.
std::string folderOf(const std::string& path) {
    std::string name = platform::extractFileName(path);
    return path.substr(0, path.size() - name.size());
}

SolveOutcome failed(SolveStatus status, const std::string& message, const std::string& cause) {
    return SolveOutcome{status, message, cause};
}

} // namespace

// Writes to out only on success, so the caller's previous solution survives a failed or cancelled
// run. A solved run leaves quality and parity at their defaults.
SolveOutcome solveField(bool verify, const SolverSetup& setup, const std::string& FILENAME,
                        const SolveOptions& options, FieldSolution& out, TStrings* MEMO,
                        const std::optional<StarListInput>& starList) {
    // The solver writes beside the staged picture, in the run's folder.
    const std::string folder = folderOf(FILENAME);
    // Without a working folder the picture's own folder serves, less its trailing separator. For a
    // bare file name the length wraps round to the largest value and substr still returns the
    // empty string.
    const std::string workFolder =
        setup.workFolder.empty() ? folder.substr(0, folder.size() - 1) : setup.workFolder;
    const std::string SOLVEDFILENAME = solvedMarkerPath(FILENAME);
    try {
        std::error_code ec;
        // Only the marker goes. A verify run takes the .wcs file beside it as input, so that one
        // must stay.
        fs::remove(platform::fsPath(SOLVEDFILENAME), ec);
        if (platform::fileExists(SOLVEDFILENAME)) // an old marker that stays would claim success
            return failed(SolveStatus::Failed, "Solving failed",
                          "Cannot remove \"" + SOLVEDFILENAME + "\": " + ec.message());
        std::string command =
            solveFieldCommand(verify, FILENAME, workFolder, options, setup.params, starList);
        CALL_CYGWIN_APP(setup, commandLineForm(command), MEMO);
        if (!platform::fileExists(SOLVEDFILENAME)) {
            // solve-field hands these paths on to its helpers through a shell
            // with its own quoting, which some characters do not survive (in
            // a Cygwin tree): then nothing ever solves, and that is the cause.
            for (const auto& [what, path] :
                 {std::pair<std::string, std::string>{"solver folder", setup.solverFolder},
                  {"working folder", workFolder}}) {
                // Looked at only after a run without a solution, so a path with such characters
                // that works all the same is not refused.
                const std::string bad = shellSpecialCharacters(path);
                if (!bad.empty())
                    return failed(SolveStatus::Failed, "astrometry.net call failed",
                                  "No solution, and the " + what + " \"" + path +
                                      "\" has characters the solver may not take in a path (" +
                                      bad + "): move it to a folder without them");
            }
            return failed(SolveStatus::NotSolved, "Solving failed", "The solver found no solution");
        }
        // A list of its own, because these lines are parsed and are not meant for the caller's log
        // in MEMO.
        TStringList WCSLINES;
        CALL_CYGWIN_APP(setup, commandLineForm(wcsinfoCommand(solutionFilePath(FILENAME))),
                        &WCSLINES);
        double RA = 0, DEC = 0, ROTATION = 0, SCALE = 0;
        if (!readWcsinfoLines(WCSLINES.lines, RA, DEC, ROTATION, SCALE)) {
            std::string said =
                WCSLINES.lines.empty() ? "nothing" : "\"" + WCSLINES.lines.front() + "\"";
            return failed(SolveStatus::NotSolved, "astrometry.net call failed",
                          "wcsinfo gave no complete solution (it said " + said + ")");
        }
        // The message shows degrees, as wcsinfo printed them; the conversion to radians comes
        // after it.
        std::string summary = "Ra " + formatFixed(RA, 6) + " Dec " + formatFixed(DEC, 6) + " Rot " +
                              formatFixed(ROTATION, 4) + " Pixel " + formatFixed(SCALE, 4);
        out = FieldSolution{RA / 180 * kPi, DEC / 180 * kPi, ROTATION / 180 * kPi, SCALE};
        return SolveOutcome{SolveStatus::Solved, summary, ""};
    } catch (const SolveCancelled&) {
        // This handler must stand before the general one: SolveCancelled derives from
        // std::runtime_error and would otherwise be reported as a failed call.
        return failed(SolveStatus::Cancelled, "Cancelled", "Stopped by the user");
    } catch (const std::exception& e) {
        return failed(SolveStatus::Failed, "astrometry.net call failed", e.what());
    }
}

std::string solvedMarkerPath(const std::string& FILENAME) {
    return folderOf(FILENAME) + baseName(FILENAME) + ".solved";
}

std::string solutionFilePath(const std::string& FILENAME) {
    return folderOf(FILENAME) + baseName(FILENAME) + ".wcs";
}

// PARAMS goes into the shell text as it is, while the paths go through cygpathExpression. The file
// to solve comes last, after the options.
std::string solveFieldCommand(bool verify, const std::string& FILENAME,
                              const std::string& workFolder, const SolveOptions& options,
                              const std::string& PARAMS,
                              const std::optional<StarListInput>& starList) {
    std::string cmd = "/lib/astrometry/bin/solve-field.exe -b /etc/astrometry/backend.cfg ";
    cmd += verify ? "--continue " : "--overwrite ";
    if (starList) cmd += "--no-remove-lines --uniformize 0 ";
    std::string lower = numberArgument(options.lowerFov), upper = numberArgument(options.upperFov);
    // Example: 2 arc-seconds per pixel over 3600 pixels is a field 2 degrees wide, so the limits
    // become 1.9000 and 2.1000 in place of the typed ones. Without a star list the typed limits
    // stand even when there is a hint.
    if (starList && options.hint && options.hint->scale > 0) {
        // The field width of the scale solved before, within 5 per cent.
        const double width = options.hint->scale * starList->width / 3600;
        lower = formatFixed(width * 0.95, 4);
        upper = formatFixed(width * 1.05, 4);
    }
    cmd += PARAMS + " -L " + lower + " -H " + upper + " --sigma " + std::to_string(options.sigma);
    // Downsampling applies to pixels, so a star list gets no -z; a factor of 1 changes nothing and
    // is left out.
    if (!starList && options.downsample != 1) cmd += " -z " + std::to_string(options.downsample);
    if (starList) {
        cmd += " --width " + std::to_string(starList->width) + " --height " +
               std::to_string(starList->height);
        if (options.hint && options.hint->position) {
            constexpr double toDeg = 180 / std::numbers::pi;
            cmd += " --ra " + formatFixed(options.hint->ra * toDeg, 6) + " --dec " +
                   formatFixed(options.hint->dec * toDeg, 6) + " --radius " +
                   formatFixed(starSearchRadius(*options.hint, *starList), 3);
        }
    }
    cmd += " -D " + cygpathExpression(workFolder);
    if (verify) cmd += " --verify " + cygpathExpression(solutionFilePath(FILENAME));
    cmd += " " + cygpathExpression(FILENAME) + " ";
    return cmd;
}

std::string wcsinfoCommand(const std::string& solutionFile) {
    return "/lib/astrometry/bin/wcsinfo.exe " + cygpathExpression(solutionFile);
}

std::string wcsXy2rdCommand(const std::string& solutionFile, double X, double Y) {
    return "/lib/astrometry/bin/wcs-xy2rd.exe -w " + cygpathExpression(solutionFile) + " -x " +
           formatFixed(X, 3) + " -y " + formatFixed(Y, 3);
}

// The trailing space in each key is part of the match: it keeps "ra_center " from taking a longer
// key such as "ra_center_hms". If a key comes twice the later line wins. The outputs may be partly
// written when the result is false, so they count only on true.
bool readWcsinfoLines(const std::vector<std::string>& lines, double& RA, double& DEC,
                      double& ROTATION, double& SCALE) {
    struct Key {
        const char* text;
        double* value;
    };
    const Key keys[] = {{"ra_center ", &RA},
                        {"dec_center ", &DEC},
                        {"orientation_center ", &ROTATION},
                        {"pixscale ", &SCALE}};
    bool found[4] = {false, false, false, false};
    for (const auto& line : lines)
        for (std::size_t i = 0; i < 4; ++i) {
            std::string k = keys[i].text;
            if (line.compare(0, k.size(), k) != 0) continue;
            double v = parseNumber(line.substr(k.size()));
            if (!std::isfinite(v)) throw NumberError("Not a finite number: " + line);
            *keys[i].value = v;
            found[i] = true;
        }
    return found[0] && found[1] && found[2] && found[3];
}

bool SOLVE_FIELD(const SolverSetup& setup, const std::string& FILENAME, const SolveOptions& options,
                 FieldSolution& out, std::string& MSG, TStrings* MEMO) {
    SolveOutcome o = solveField(false, setup, FILENAME, options, out, MEMO);
    MSG = o.message;
    return o.solved();
}

// Needs the .wcs file of an earlier solve of the same staged path. As in SOLVE_FIELD, MSG is set
// on success and failure alike, and the outcome's cause is not passed on.
bool VERIFY_FIELD(const SolverSetup& setup, const std::string& FILENAME,
                  const SolveOptions& options, FieldSolution& out, std::string& MSG,
                  TStrings* MEMO) {
    SolveOutcome o = solveField(true, setup, FILENAME, options, out, MEMO);
    MSG = o.message;
    return o.solved();
}

void readXy2rdLine(const std::string& line, double& RA, double& DEC) {
    auto cutThrough = [](std::string& s, char c) {
        auto at = s.find(c);
        if (at == std::string::npos) throw NumberError("Unexpected wcs-xy2rd output: " + s);
        std::string before = s.substr(0, at);
        s.erase(0, at + 1);
        return before;
    };
    std::string s = line;
    cutThrough(s, ')');
    cutThrough(s, '(');
    double ra = parseNumber(cutThrough(s, ','));
    double dec = parseNumber(cutThrough(s, ')'));
    RA = ra / 180 * kPi;
    DEC = dec / 180 * kPi;
}

bool WCS_XY2RD(const SolverSetup& setup, const std::string& FILENAME, double X, double Y,
               double& RA, double& DEC) {
    // The marker is the test because solveField removes it before each run: a .wcs file left by an
    // earlier solve does not count by itself.
    if (!platform::fileExists(solvedMarkerPath(FILENAME))) return false;
    TStringList WCSLINES;
    CALL_CYGWIN_APP(setup, commandLineForm(wcsXy2rdCommand(solutionFilePath(FILENAME), X, Y)),
                    &WCSLINES);
    if (WCSLINES.lines.empty()) throw NumberError("wcs-xy2rd printed nothing");
    readXy2rdLine(WCSLINES.lines.front(), RA, DEC);
    return true;
}
