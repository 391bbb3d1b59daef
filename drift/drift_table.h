// The tracking result file: a header and one tab-separated line per solved
// picture, CR LF line ends, numbers in the fixed exponent forms.
#pragma once

#include "platform/tstrings.h"
#include "solve/solve_step.h"

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

// " 8.35000000000000000000E+0001": sign position, 21 significant digits, 4-digit exponent.
std::string longForm(long double value);
// " 3.0500000000000000E+001": sign position, 17 significant digits, 3-digit exponent.
std::string shortForm(long double value);

std::string driftHeader();

// One solved picture of a series.
struct TrackedPicture {
    std::string fileName;                 // without folder
    std::string exifTime;                 // DateTimeOriginal as printed, its leading blank removed
    double ra = 0, dec = 0, rotation = 0; // radians, precessed when JNow is ticked
    double time = 0;                      // shooting time, day count, local
    // The same instant in UTC (day count), from the picture's own offset or
    // this computer's zone rules for that date; NaN: taken from `time`.
    double utc = std::numeric_limits<double>::quiet_NaN();
    // The instant every computation uses: durations stay right across a
    // change of the clocks (summer time ending inside a series).
    double instant() const;
};

std::string driftLine(const TrackedPicture& picture, const TrackedPicture& reference);

// Solves one picture as a series does: staging, solve, verification when
// refine is set, precession to `now` when jnow is set, and the shooting time
// (from the chosen picture when the preset crops, since a cropped copy has no
// tags). False when it did not solve; errors (EXIF, staging) are thrown.
SolveOutcome readTrackingPicture(const SolverSetup& setup, const std::string& chosen,
                                 const SolveOptions& options, bool refine, bool jnow, double now,
                                 const std::string& exiftoolPath, TStrings* memo,
                                 TrackedPicture& out, SolvedPicture* solvedOut = nullptr);
// The same for a picture made ready beforehand (preparePicture) in the
// working folder of `setup`.
SolveOutcome readTrackingPicture(const SolverSetup& setup, PreparedPicture& prepared,
                                 const SolveOptions& options, bool refine, bool jnow, double now,
                                 const std::string& exiftoolPath, TStrings* memo,
                                 TrackedPicture& out, SolvedPicture* solvedOut = nullptr);

// An angle difference wrapped into (-pi, pi], so a drift across 0h stays small.
long double wrappedDifference(long double a, long double b);

struct WriteError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The result file, written and flushed line by line so a stop or a crash
// keeps every line written so far; a line is written whole or not at all
// (after a failed write the file is cut back to its last whole line).
class TDriftFile {
  public:
    explicit TDriftFile(const std::string& path); // creates or replaces; throws WriteError
    ~TDriftFile();
    TDriftFile(const TDriftFile&) = delete;
    TDriftFile& operator=(const TDriftFile&) = delete;
    void writeLine(const std::string& line); // throws WriteError
    void close();                            // throws WriteError when the last flush fails

  private:
    std::FILE* file_ = nullptr;
    std::string path_;
    long whole_ = 0; // bytes up to the end of the last whole line
};

// Throws WriteError when the result path holds something else than an
// earlier drift table (a picture, the user's notes), for a face that asked
// no question before replacing it. Missing and empty files are fine.
void refuseReplacingOtherThanATable(const std::string& resultPath);
// Throws WriteError when the result path names the same file as one of the
// pictures (links and other spellings included), before anything is opened.
void refuseOverwritingInputs(const std::string& resultPath,
                             const std::vector<std::string>& pictures);
