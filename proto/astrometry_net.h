// The solver bridge: the command runner, picture staging, field solving and
// verification, and pixel-to-sky conversion, all through the solver shell.
// Everything it needs comes in as values: what to solve with (SolveOptions)
// and where (SolverSetup); nothing here reads the settings store.
#pragma once

#include "pictures/picture_format.h"
#include "pictures/picture_kind.h"
#include "platform/tstrings.h"
#include "proto/solution_quality.h"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

inline constexpr int READ_BYTES = 2048;

// How one picture is solved: the lens preset's part of the command.
// What the tool already knows of a picture (the previous solution of a
// reading chain): its pixel scale, and where it points when that is close.
struct SolveHint {
    double scale = 0;       // arc-seconds per pixel of the picture solved before
    bool position = false;  // with the centre below
    double ra = 0, dec = 0; // radians, J2000
    double radiusDegrees = 10;
};

struct SolveOptions {
    std::string lowerFov = "25", upperFov = "50"; // field-width limits as typed
    int sigma = 5, downsample = 2;
    int cropIndex = 0;    // 0 "1/1", 1 "1/2", 2 "1/4"; anything else stages the whole picture
    bool classic = false; // solve-field's own extraction only, never a star list
    std::optional<SolveHint> hint;
    // The parity the rig's last solved picture had, which a blind search
    // tries first; nullopt: the one the picture's format most likely has.
    std::optional<Parity> likelyParity;
};

// A star list made in the tool, solved in place of the picture: its size.
struct StarListInput {
    int width = 0, height = 0;
};

// Where a solve runs: the solver tree, the run's own working folder and the
// solver's parameter text. cancelRequested, when set, is asked while a
// child runs; true ends the child's process group and the solve.
// pumpEvents, when set, is called in the same slices: a window handles its
// pending events there (it stays responsive, its log streams, Esc reaches
// it); it may throw to end the child and the solve.
struct SolverSetup {
    std::string solverFolder;
    std::string workFolder;
    std::string params;
    std::function<bool()> cancelRequested;
    std::function<void()> pumpEvents;
};

// The user asked to stop: the child is ended, nothing is reported as failed.
struct SolveCancelled : std::runtime_error {
    SolveCancelled() : std::runtime_error("Cancelled") {}
};
// The solver tree could not be used (no folder, no shell, a shell that
// cannot start): the cause, for the log and standard error.
struct SolverError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
// A picture that cannot be staged; names the user's picture.
struct StagingError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Splits streamed output into lines at CR, LF or CR LF. A line cut by a read
// boundary is held back until its end arrives; so is a CR that ends a chunk.
// A line longer than kMaxLineBytes is delivered in pieces of that size, and
// once kMaxKeptBytes have been delivered the rest is counted, not kept.
class LineAssembler {
  public:
    static constexpr std::size_t kMaxLineBytes = 64 * 1024;
    static constexpr std::size_t kMaxKeptBytes = 4 * 1024 * 1024;
    explicit LineAssembler(TStrings& out, std::size_t maxKept = kMaxKeptBytes)
        : out_(out), maxKept_(maxKept) {}
    void feed(const char* data, std::size_t size);
    // The unfinished last line, if any, and a note of what was dropped.
    void finish();

  private:
    void deliver(std::string line);
    TStrings& out_;
    std::string pending_;
    std::size_t maxKept_, kept_ = 0, dropped_ = 0;
};

// Runs one command text (in command-line form) through the solver tree's login
// shell, appending its output lines to STRINGS while it runs (STRINGS may be
// null: the output is read and dropped). The child's TMPDIR is the working
// folder's "tmp". Throws SolverError when the shell cannot be started and
// SolveCancelled when cancelRequested said so.
void CALL_CYGWIN_APP(const SolverSetup& setup, const std::string& CMDUNIX, TStrings* STRINGS);

// Empties a folder (files and sub-folders); stops at the first failure, silently.
void CLEANTEMPFOLDER(const std::string& folder);

// The staged copy's name, as the picture's kind gives it: a fixed safe name
// with the picture's extension (a JPEG's when that is plain letters and
// digits), so no name reaches the solver.
std::string stagedFileName(const std::string& chosen);

// Copies the picture into the working folder under its staged name and crops
// it to its centre for crop index 1 ("1/2") or 2 ("1/4"). The picture's
// header is checked first whatever the crop. Returns the staged path; throws
// StagingError naming the chosen picture.
std::string TRANSFERT_FILE(const std::string& FILENAME, const std::string& workFolder,
                           int CROP_FACTOR);

// The command texts, as the shell receives them. With a star list, FILENAME
// is the list (.xyls): its size goes in, solve-field's line removal and
// uniformizing (slow, and meant for its own extraction) stay out, and a hint
// narrows the search.
std::string solveFieldCommand(bool verify, const std::string& FILENAME,
                              const std::string& workFolder, const SolveOptions& options,
                              const std::string& PARAMS,
                              const std::optional<StarListInput>& starList = std::nullopt);
std::string wcsinfoCommand(const std::string& solutionFile);
std::string wcsXy2rdCommand(const std::string& solutionFile, double X, double Y);

// Paths of the solver's files for a staged picture (beside it).
std::string solvedMarkerPath(const std::string& FILENAME);
std::string solutionFilePath(const std::string& FILENAME);

// A field solution: centre and rotation in radians, scale in arc-seconds per pixel.
struct FieldSolution {
    double ra = 0, dec = 0, rotation = 0, scale = 0;
    SolveQuality quality{};       // what the solution file says of its precision
    Parity parity = Parity::Both; // as the engine in the tool solved it (Both: not told)
};

// A solution as a hint: its scale, and its centre within radiusDegrees when `near`.
SolveHint hintFrom(const FieldSolution& field, bool near, double radiusDegrees = 10);
// What the tools' next picture may assume from the last solved one:
// the second picture of an alignment (the mount turned: the scale only),
SolveHint hintForTurnedMount(const FieldSolution& last);
// an adjustment picture (the sight moves by a degree or so),
SolveHint hintForAdjustment(const FieldSolution& last);
// the next picture of a tracking series (the mount hardly moves).
SolveHint hintForTracking(const FieldSolution& last);
// The radius the solver searches within for a hint with a position: the
// solver takes a match only when every star of it lies within the radius
// of the given centre, so the radius is the distance the centre may have
// moved plus the half-diagonal of the field at the hinted scale. Without a
// scale, the hint's radius.
double starSearchRadius(const SolveHint& hint, const StarListInput& size);

enum class SolveStatus { Solved, NotSolved, Cancelled, Failed };

// What became of a solve: the one-line message the user sees after
// "Sorry: ", and the cause behind it (for the log and standard error).
struct SolveOutcome {
    SolveStatus status = SolveStatus::NotSolved;
    std::string message;
    std::string cause;
    bool solved() const { return status == SolveStatus::Solved; }
};

// Solves (or, verify, re-solves from the existing solution) a staged picture,
// or the star list made from it.
SolveOutcome solveField(bool verify, const SolverSetup& setup, const std::string& FILENAME,
                        const SolveOptions& options, FieldSolution& out, TStrings* MEMO,
                        const std::optional<StarListInput>& starList = std::nullopt);

bool SOLVE_FIELD(const SolverSetup& setup, const std::string& FILENAME, const SolveOptions& options,
                 FieldSolution& out, std::string& MSG, TStrings* MEMO);
bool VERIFY_FIELD(const SolverSetup& setup, const std::string& FILENAME,
                  const SolveOptions& options, FieldSolution& out, std::string& MSG,
                  TStrings* MEMO);

// Reads wcsinfo's lines into the field solution (degrees, as printed).
// False unless the centre, the orientation and the scale were all found;
// throws NumberError when a key's value is not a number.
bool readWcsinfoLines(const std::vector<std::string>& lines, double& RA, double& DEC,
                      double& ROTATION, double& SCALE);

// Sky position of a pixel of a solved staged picture; false when it was not solved.
// Errors (shell, no output line, bad number) rise to the caller.
bool WCS_XY2RD(const SolverSetup& setup, const std::string& FILENAME, double X, double Y,
               double& RA, double& DEC);
// Reads the first line of wcs-xy2rd's output, degrees to radians.
void readXy2rdLine(const std::string& line, double& RA, double& DEC);
