/*
 * Solves tracking pictures into table rows and writes those rows to a text file.
 * readTrackingPicture turns one picture into a TrackedPicture, driftLine sets it against a
 * reference picture and formats both the values and the differences, and TDriftFile puts each line
 * on disk. The caller writes driftHeader first, since nothing here does it for them.
 */
#include "tracker/drift_table.h"

#include "platform/folders.h"
#include "polar/astro_calcul.h"
#include "polar/exiftool.h"
#include "proto/solve_step.h"

#include <cerrno>
#include <cstring>

namespace {

// printf's "%.Ne" rewritten: a blank for the sign of zero and positive values,
// a capital E and an exponent of `digits` digits.
std::string exponentForm(long double value, int decimals, int digits) {
    if (value == 0) value = 0; // no "-0"
    char buf[128];
    std::snprintf(buf, sizeof buf, "%.*Le", decimals, value);
    std::string s = buf;
    auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    char expSign = s[e + 1];
    std::string expDigits = s.substr(e + 2);
    // Pads with leading zeros and never shortens: for 1.5 and four digits, "+00" becomes "+0000".
    while (static_cast<int>(expDigits.size()) < digits)
        expDigits.insert(0, "0");
    // The blank keeps positive and negative numbers equally wide: longForm(1.5) gives "
    // 1.50000000000000000000E+0000".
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

std::string driftHeader() {
    return "Filename\tDateTimeOriginal\tRA\tDec\tRotation\tDuration\tDeltaRA\tDeltaDec\tDeltaRot";
}

// r is the reference for the three differences and the duration. Times are in days, so a picture
// taken 1/1440 day after r gets a duration of 60 seconds.
std::string driftLine(const TrackedPicture& p, const TrackedPicture& r) {
    const long double ra = p.ra, dec = p.dec, rot = p.rotation;
    const long double toDeg = 180.0L / PI_L, toArcsec = 180.0L * 3600.0L / PI_L;
    return p.fileName + "\t" + p.exifTime + "\t" + longForm(ra * toDeg) + "\t" +
           longForm(dec * toDeg) + "\t" + longForm(rot * toDeg) + "\t" +
           shortForm((static_cast<long double>(p.time) - r.time) * 86400.0L) + "\t" +
           longForm((ra - r.ra) * toArcsec) + "\t" + longForm((dec - r.dec) * toArcsec) + "\t" +
           longForm((rot - r.rotation) * toArcsec);
}

// Returns false when the solve fails, and out is then left untouched.
bool readTrackingPicture(const std::string& chosen, const TLens& lens, bool refine, bool jnow,
                         double now, const std::string& exiftoolPath, TStrings* memo,
                         TrackedPicture& out, SolvedPicture* solvedOut) {
    SolvedPicture local;
    // Callers who don't need the solve's details pass null, and a local takes their place.
    SolvedPicture& solved = solvedOut ? *solvedOut : local;
    if (!solvePicture(chosen, lens, CYGWIN_PARAMS, refine, memo, solved)) return false;
    // Working on copies keeps the solver's own position in solved when jnow moves the one for the
    // table.
    double ra = solved.ra, dec = solved.dec;
    if (jnow) J2000TOJNOW(ra, dec, now, ra, dec);
    out.fileName = platform::extractFileName(chosen);
    out.exifTime = shootingTimeText(exiftoolPath, shootingTimeSource(solved, lens));
    out.time = DATETIMEEXIF(out.exifTime);
    out.ra = ra;
    out.dec = dec;
    out.rotation = solved.rotation;
    return true;
}

// Binary mode keeps the "\r\n" of writeLine as it is on every platform. An existing file is
// emptied.
TDriftFile::TDriftFile(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw WriteError("Cannot create file \"" + path + "\": " + std::strerror(errno));
}

// A destructor must not throw, so a failure here goes unreported; call close() first to learn of
// it.
TDriftFile::~TDriftFile() {
    if (file_) std::fclose(file_);
}

// Flushing each line brings a write error up at the row that caused it, and hands finished rows to
// the system even if the series breaks off. After close() this throws.
void TDriftFile::writeLine(const std::string& line) {
    std::string text = line + "\r\n";
    if (!file_ || std::fwrite(text.data(), 1, text.size(), file_) != text.size() ||
        std::fflush(file_) != 0)
        throw WriteError("Cannot write to file \"" + path_ + "\": " + std::strerror(errno));
}

void TDriftFile::close() {
    if (!file_) return;
    int rc = std::fclose(file_);
    // Cleared before the throw, because fclose ends the stream even when it fails and the
    // destructor must not close it again.
    file_ = nullptr;
    if (rc != 0) throw WriteError("Cannot write to file \"" + path_ + "\"");
}
