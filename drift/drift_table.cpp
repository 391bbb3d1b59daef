/*
 * Turns solved pictures into the lines of a tab-separated drift table and guards the file that
 * holds them. A picture is solved first and its shooting time read after that; the resulting
 * pointing is then written relative to a reference picture, angles in radians becoming degrees and
 * arc-seconds. The two refusal checks look at the result path before anything is lost, so they
 * belong before the table is opened, because opening empties it. Failures of the file are thrown
 * as WriteError, while an unsolved picture comes back as its outcome.
 */
#include "drift/drift_table.h"

#include "platform/clock.h"
#include "platform/folders.h"
#include "polar/astro_calcul.h"
#include "polar/exiftool.h"
#include "solve/solve_step.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>

namespace {

// printf's "%.Ne" rewritten: a blank for the sign of zero and positive values,
// a capital E and an exponent of `digits` digits.
std::string exponentForm(long double value, int decimals, int digits) {
    if (value == 0) value = 0; // no "-0"
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*Le", decimals, value);
    std::string s = buf;
    // Finite values only: infinity and NaN print without an 'e' to split at.
    auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    char expSign = s[e + 1];
    std::string expDigits = s.substr(e + 2);
    // printf gives at least two exponent digits, so zeros go in front: 1.5 with four digits ends
    // in "E+0000".
    while (static_cast<int>(expDigits.size()) < digits)
        expDigits.insert(0, "0");
    if (mantissa[0] != '-') mantissa.insert(0, " ");
    return mantissa + "E" + expSign + expDigits;
}

constexpr long double PI_L = 3.141592653589793238462643383279502884L;

} // namespace

std::string longForm(long double value) {
    return exponentForm(value, 20, 4);
}
std::string shortForm(long double value) {
    return exponentForm(value, 16, 3);
}

// The column order must match driftLine, and refuseReplacingOtherThanATable knows a table by this
// exact text.
std::string driftHeader() {
    return "Filename\tDateTimeOriginal\tRA\tDec\tRotation\tDuration\tDeltaRA\tDeltaDec\tDeltaRot";
}

// The result lies in (-pi, pi]. fmod keeps the sign of a - b, so one turn added or taken away is
// enough: 1 degree minus 359 gives -358, then +2. Exactly half a turn comes out positive.
long double wrappedDifference(long double a, long double b) {
    long double d = std::fmod(a - b, 2 * PI_L);
    if (d <= -PI_L) d += 2 * PI_L;
    if (d > PI_L) d -= 2 * PI_L;
    return d;
}

// In days. NaN in utc marks an unknown UTC; the local time less its zone offset stands in, so 120
// minutes take off 120/1440 of a day.
double TrackedPicture::instant() const {
    if (!std::isnan(utc)) return utc;
    return time - platform::utcOffsetMinutesAt(time) / 1440.0;
}

// Differences are p minus r, so a picture taken before the reference has a negative duration. The
// R.A. difference is the plain coordinate angle, without the cos Dec factor that DriftSeries
// applies.
std::string driftLine(const TrackedPicture& p, const TrackedPicture& r) {
    const long double ra = normalizedRa(p.ra), dec = p.dec, rot = p.rotation;
    const long double toDeg = 180.0L / PI_L, toArcsec = 180.0L * 3600.0L / PI_L;
    return p.fileName + "\t" + p.exifTime + "\t" + longForm(ra * toDeg) + "\t" +
           longForm(dec * toDeg) + "\t" + longForm(rot * toDeg) + "\t" +
           shortForm((static_cast<long double>(p.instant()) - r.instant()) * 86400.0L) + "\t" +
           longForm(wrappedDifference(p.ra, r.ra) * toArcsec) + "\t" +
           longForm((dec - r.dec) * toArcsec) + "\t" +
           longForm(wrappedDifference(p.rotation, r.rotation) * toArcsec);
}

SolveOutcome readTrackingPicture(const SolverSetup& setup, const std::string& chosen,
                                 const SolveOptions& options, bool refine, bool jnow, double now,
                                 const std::string& exiftoolPath, TStrings* memo,
                                 TrackedPicture& out, SolvedPicture* solvedOut) {
    if (memo) memo->Clear();
    PreparedPicture prepared = preparePicture(setup.workFolder, chosen, options);
    return readTrackingPicture(setup, prepared, options, refine, jnow, now, exiftoolPath, memo, out,
                               solvedOut);
}

// On an unsolved picture out is left untouched, though solvedOut has already been handed to the
// solver.
SolveOutcome readTrackingPicture(const SolverSetup& setup, PreparedPicture& prepared,
                                 const SolveOptions& options, bool refine, bool jnow, double now,
                                 const std::string& exiftoolPath, TStrings* memo,
                                 TrackedPicture& out, SolvedPicture* solvedOut) {
    SolvedPicture local;
    SolvedPicture& solved = solvedOut ? *solvedOut : local;
    if (memo) memo->Clear();
    SolveOutcome o = solvePrepared(setup, prepared, options, refine, memo, solved);
    if (!o.solved()) return o;
    double ra = solved.field.ra, dec = solved.field.dec;
    if (jnow) J2000TOJNOW(ra, dec, now, ra, dec);
    out.fileName = platform::extractFileName(prepared.chosen);
    ShootingTime when = readShootingTimeAs(exiftoolPath, shootingTimeSource(solved, options),
                                           prepared.chosen, solved.shootingTags, setup.pumpEvents);
    out.exifTime = when.text;
    out.time = when.time;
    out.utc = when.utc;
    out.ra = normalizedRa(ra);
    out.dec = dec;
    out.rotation = solved.field.rotation;
    return o;
}

TDriftFile::TDriftFile(const std::string& path) : path_(path) {
    std::string why;
    file_ = platform::openSoleWriter(path, why);
    if (!file_) throw WriteError("Cannot create file \"" + path + "\": " + why);
    // Unbuffered: each line reaches the file, or fails, as one write.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    // A constructor that throws never gets its destructor run, so the file must be closed here.
    auto refuse = [&](const std::string& message) {
        std::fclose(file_);
        file_ = nullptr;
        throw WriteError(message);
    };
    // The message takes errno before refuse calls fclose, which could change it.
    if (!platform::truncateFile(file_, 0))
        refuse("Cannot create file \"" + path + "\": " + std::strerror(errno));
}

TDriftFile::~TDriftFile() {
    if (file_) std::fclose(file_);
}

void TDriftFile::writeLine(const std::string& line) {
    std::string text = line + "\r\n";
    if (!file_) throw WriteError("Cannot write to file \"" + path_ + "\": it is closed");
    if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() || std::fflush(file_) != 0) {
        // Kept now, since the recovery calls below may overwrite errno.
        int err = errno;
        // A cut line reads as a wrong number: back to the last whole line.
        std::clearerr(file_);
        // The position must go back too, or the next line would start beyond the new end. With 100
        // whole bytes and a cut at 130, both return to 100.
        if (platform::truncateFile(file_, whole_)) std::fseek(file_, whole_, SEEK_SET);
        throw WriteError("Cannot write to file \"" + path_ + "\": " + std::strerror(err));
    }
    // Counts only complete lines, so it stays a valid point to cut back to.
    whole_ += static_cast<long>(text.size());
}

// The destructor ignores a failing fclose; only this call reports it. The pointer is cleared
// before the throw so that the file is not closed twice, and a second call does nothing.
void TDriftFile::close() {
    if (!file_) return;
    int rc = std::fclose(file_);
    file_ = nullptr;
    if (rc != 0) throw WriteError("Cannot write to file \"" + path_ + "\"");
}

void refuseReplacingOtherThanATable(const std::string& resultPath) {
    if (platform::isOtherThanRegularFile(resultPath)) return; // the table's opening says why
    std::ifstream in(platform::fsPath(resultPath), std::ios::binary);
    const std::string header = driftHeader();
    std::string head(header.size(), '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<std::size_t>(in.gcount()));
    // A missing or empty file passes. One shorter than the header leaves a shorter head, which
    // differs and is refused.
    if (!head.empty() && head != header)
        throw WriteError("The result file \"" + resultPath +
                         "\" holds something else than a drift table: it is kept; choose "
                         "another name");
}

void refuseOverwritingInputs(const std::string& resultPath,
                             const std::vector<std::string>& pictures) {
    std::error_code ec;
    // Compares the files themselves, so another spelling of the same path is caught. With ec, a
    // result file that does not exist yet counts as different instead of throwing.
    for (const auto& p : pictures)
        if (std::filesystem::equivalent(platform::fsPath(resultPath), platform::fsPath(p), ec))
            throw WriteError("The result file \"" + resultPath + "\" is one of the pictures (\"" +
                             p + "\")");
}
