#include "proto/astrometry_net.h"

#include "platform/events.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "pointer/an_parameters.h"
#include "proto/jpeg_stage.h"
#include "proto/numbers.h"
#include "proto/shell_quote.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <vector>

namespace fs = std::filesystem;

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
            out_.Add(pending_.substr(start, i - start));
            i += (c == '\r' && pending_[i + 1] == '\n') ? 2 : 1;
            start = i;
        } else {
            ++i;
        }
    }
    pending_.erase(0, start);
}

void LineAssembler::finish() {
    if (pending_.empty()) return;
    if (pending_.back() == '\r') pending_.pop_back();
    // A lone CR held back at the very end still ended its line.
    out_.Add(pending_);
    pending_.clear();
}

void CALL_CYGWIN_APP(const std::string& CMDUNIX, TStrings* STRINGS) {
    TStringList working;
    platform::processEvents();
    // An empty folder must not fall back on the system's own shell.
    if (CYGWIN_PATH.empty()) throw platform::ProcessError("No solver folder is set");
    std::string shell = CYGWIN_PATH + platform::PATHSEP + "bin" + platform::PATHSEP + "bash";
    std::string commandLine = platform::buildCommandLine(shell, {"--login", "-c", CMDUNIX});
    platform::ProcessOptions options;
    options.mergeStderr = true;
    // What the solver leaves in its temporary folder goes with the next emptying.
    if (!TEMPFOLDER.empty()) {
        std::error_code ec;
        fs::create_directories(TEMPFOLDER, ec);
        options.environment.push_back({"TMPDIR", TEMPFOLDER});
    }
    platform::ChildProcess child(commandLine, options);
    std::vector<char> buffer;
    std::size_t BYTESREAD = 0;
    LineAssembler lines(STRINGS ? *STRINGS : static_cast<TStrings&>(working));
    for (;;) {
        buffer.resize(BYTESREAD + READ_BYTES);
        long NUMBYTES = child.read(buffer.data() + BYTESREAD, READ_BYTES, platform::processEvents);
        if (NUMBYTES <= 0) break;
        if (STRINGS) {
            lines.feed(buffer.data() + BYTESREAD, static_cast<std::size_t>(NUMBYTES));
            BYTESREAD += static_cast<std::size_t>(NUMBYTES);
            buffer.resize(BYTESREAD);
        }
        platform::processEvents();
    }
    if (STRINGS) lines.finish();
}

void CLEANTEMPFOLDER() {
    std::error_code ec;
    if (!fs::is_directory(TEMPFOLDER, ec)) return;
    for (fs::directory_iterator it(TEMPFOLDER, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code rmError;
        fs::remove_all(it->path(), rmError);
        if (rmError) return;
    }
}

std::string TRANSFERT_FILE(const std::string& FILENAME, int CROP_FACTOR) {
    std::string TEMPFILENAME = TEMPFOLDER + platform::PATHSEP + platform::extractFileName(FILENAME);
    std::error_code ec;
    fs::create_directories(TEMPFOLDER, ec);
    // A file left there by an emptying that failed is not the chosen picture:
    // it must never be solved in its place.
    if (fs::exists(TEMPFILENAME, ec) && !fs::equivalent(FILENAME, TEMPFILENAME, ec))
        fs::remove(TEMPFILENAME, ec);
    if (!fs::exists(TEMPFILENAME, ec)) {
        // Copy to a private name first, so a failed copy leaves no partial picture.
        std::string partial = TEMPFILENAME + ".partial";
        if (fs::copy_file(FILENAME, partial, fs::copy_options::overwrite_existing, ec))
            fs::rename(partial, TEMPFILENAME, ec);
        if (ec) fs::remove(partial, ec);
    }
    if (CROP_FACTOR == 1 || CROP_FACTOR == 2) cropJpegInPlace(TEMPFILENAME, CROP_FACTOR);
    return TEMPFILENAME;
}

namespace {

std::string baseName(const std::string& path) {
    std::string name = platform::extractFileName(path);
    auto dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string withExtension(const std::string& path, const std::string& ext) {
    std::string name = platform::extractFileName(path);
    auto dot = name.rfind('.');
    std::string stem =
        dot == std::string::npos ? path : path.substr(0, path.size() - (name.size() - dot));
    return stem + ext;
}

constexpr double kPi = std::numbers::pi;

bool runSolve(bool verify, const std::string& FILENAME, const std::string& WIDTH_MIN,
              const std::string& WIDTH_MAX, const std::string& PARAMS, int SIGMA, int DOWNSAMPLE,
              double& RA, double& DEC, double& ROTATION, double& SCALE, std::string& MSG,
              TStrings* MEMO) {
    MSG.clear();
    try {
        std::string SOLVEDFILENAME = solvedMarkerPath(FILENAME);
        std::error_code ec;
        fs::remove(SOLVEDFILENAME, ec);
        if (platform::fileExists(SOLVEDFILENAME)) {
            MSG = "Solving failed"; // an old marker that stays would claim success
            return false;
        }
        std::string command =
            solveFieldCommand(verify, FILENAME, WIDTH_MIN, WIDTH_MAX, PARAMS, SIGMA, DOWNSAMPLE);
        CALL_CYGWIN_APP(commandLineForm(command), MEMO);
        if (!platform::fileExists(SOLVEDFILENAME)) {
            MSG = "Solving failed";
            return false;
        }
        TStringList WCSLINES;
        CALL_CYGWIN_APP(commandLineForm(wcsinfoCommand(solutionFilePath(FILENAME))), &WCSLINES);
        readWcsinfoLines(WCSLINES.lines, RA, DEC, ROTATION, SCALE);
        MSG = "Ra " + formatFixed(RA, 6) + " Dec " + formatFixed(DEC, 6) + " Rot " +
              formatFixed(ROTATION, 4) + " Pixel " + formatFixed(SCALE, 4);
        RA = RA / 180 * kPi;
        DEC = DEC / 180 * kPi;
        ROTATION = ROTATION / 180 * kPi;
        return true;
    } catch (...) {
        MSG = "astrometry.net call failed";
        return false;
    }
}

} // namespace

std::string solvedMarkerPath(const std::string& FILENAME) {
    return TEMPFOLDER + platform::PATHSEP + baseName(FILENAME) + ".solved";
}

std::string solutionFilePath(const std::string& FILENAME) {
    return TEMPFOLDER + platform::PATHSEP + baseName(FILENAME) + ".wcs";
}

std::string solveFieldCommand(bool verify, const std::string& FILENAME,
                              const std::string& WIDTH_MIN, const std::string& WIDTH_MAX,
                              const std::string& PARAMS, int SIGMA, int DOWNSAMPLE) {
    std::string cmd = "/lib/astrometry/bin/solve-field.exe -b /etc/astrometry/backend.cfg ";
    cmd += verify ? "--continue " : "--overwrite ";
    cmd += PARAMS + " -L " + numberArgument(WIDTH_MIN) + " -H " + numberArgument(WIDTH_MAX) +
           " --sigma " + std::to_string(SIGMA);
    if (DOWNSAMPLE != 1) cmd += " -z " + std::to_string(DOWNSAMPLE);
    cmd += " -D " + cygpathExpression(TEMPFOLDER);
    if (verify) cmd += " --verify " + cygpathExpression(withExtension(FILENAME, ".wcs"));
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

void readWcsinfoLines(const std::vector<std::string>& lines, double& RA, double& DEC,
                      double& ROTATION, double& SCALE) {
    struct Key {
        const char* text;
        double* value;
    };
    const Key keys[] = {{"ra_center ", &RA},
                        {"dec_center ", &DEC},
                        {"orientation_center ", &ROTATION},
                        {"pixscale ", &SCALE}};
    for (const auto& line : lines)
        for (const auto& key : keys) {
            std::string k = key.text;
            if (line.compare(0, k.size(), k) == 0) *key.value = parseNumber(line.substr(k.size()));
        }
}

bool SOLVE_FIELD(const std::string& FILENAME, const std::string& WIDTH_MIN,
                 const std::string& WIDTH_MAX, const std::string& PARAMS, int SIGMA, int DOWNSAMPLE,
                 double& RA, double& DEC, double& ROTATION, double& SCALE, std::string& MSG,
                 TStrings* MEMO) {
    return runSolve(false, FILENAME, WIDTH_MIN, WIDTH_MAX, PARAMS, SIGMA, DOWNSAMPLE, RA, DEC,
                    ROTATION, SCALE, MSG, MEMO);
}

bool VERIFY_FIELD(const std::string& FILENAME, const std::string& WIDTH_MIN,
                  const std::string& WIDTH_MAX, const std::string& PARAMS, int SIGMA,
                  int DOWNSAMPLE, double& RA, double& DEC, double& ROTATION, double& SCALE,
                  std::string& MSG, TStrings* MEMO) {
    return runSolve(true, FILENAME, WIDTH_MIN, WIDTH_MAX, PARAMS, SIGMA, DOWNSAMPLE, RA, DEC,
                    ROTATION, SCALE, MSG, MEMO);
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

bool WCS_XY2RD(const std::string& FILENAME, double X, double Y, double& RA, double& DEC) {
    if (!platform::fileExists(solvedMarkerPath(FILENAME))) return false;
    TStringList WCSLINES;
    CALL_CYGWIN_APP(commandLineForm(wcsXy2rdCommand(solutionFilePath(FILENAME), X, Y)), &WCSLINES);
    if (WCSLINES.lines.empty()) throw NumberError("wcs-xy2rd printed nothing");
    readXy2rdLine(WCSLINES.lines.front(), RA, DEC);
    return true;
}
