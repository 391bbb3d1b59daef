// The solver bridge: the command runner, picture staging, field solving and
// verification, and pixel-to-sky conversion, all through the solver shell.
#pragma once

#include "proto/tstrings.h"

#include <string>

inline constexpr int READ_BYTES = 2048;

// Splits streamed output into lines at CR, LF or CR LF. A line cut by a read
// boundary is held back until its end arrives; so is a CR that ends a chunk.
class LineAssembler {
  public:
    explicit LineAssembler(TStrings& out) : out_(out) {}
    void feed(const char* data, std::size_t size);
    // The unfinished last line, if any.
    void finish();

  private:
    TStrings& out_;
    std::string pending_;
};

// Runs one command text (in command-line form) through the solver tree's login
// shell, appending its output lines to STRINGS while it runs (STRINGS may be
// null: the output is read and dropped). Throws platform::ProcessError when
// the shell cannot be started.
void CALL_CYGWIN_APP(const std::string& CMDUNIX, TStrings* STRINGS);

// Empties TEMPFOLDER (files and sub-folders); stops at the first failure, silently.
void CLEANTEMPFOLDER();

// Copies the picture into TEMPFOLDER (never over an existing file) and crops
// it to its centre for crop index 1 ("1/2") or 2 ("1/4"). Returns the staged path.
std::string TRANSFERT_FILE(const std::string& FILENAME, int CROP_FACTOR);

// The command texts, as the shell receives them.
std::string solveFieldCommand(bool verify, const std::string& FILENAME,
                              const std::string& WIDTH_MIN, const std::string& WIDTH_MAX,
                              const std::string& PARAMS, int SIGMA, int DOWNSAMPLE);
std::string wcsinfoCommand(const std::string& solutionFile);
std::string wcsXy2rdCommand(const std::string& solutionFile, double X, double Y);

// Paths of the solver's files for a staged picture.
std::string solvedMarkerPath(const std::string& FILENAME);
std::string solutionFilePath(const std::string& FILENAME);

bool SOLVE_FIELD(const std::string& FILENAME, const std::string& WIDTH_MIN,
                 const std::string& WIDTH_MAX, const std::string& PARAMS, int SIGMA, int DOWNSAMPLE,
                 double& RA, double& DEC, double& ROTATION, double& SCALE, std::string& MSG,
                 TStrings* MEMO);
bool VERIFY_FIELD(const std::string& FILENAME, const std::string& WIDTH_MIN,
                  const std::string& WIDTH_MAX, const std::string& PARAMS, int SIGMA,
                  int DOWNSAMPLE, double& RA, double& DEC, double& ROTATION, double& SCALE,
                  std::string& MSG, TStrings* MEMO);

// Reads wcsinfo's lines into the field solution (degrees, as printed).
// Throws NumberError when a key's value is not a number.
void readWcsinfoLines(const std::vector<std::string>& lines, double& RA, double& DEC,
                      double& ROTATION, double& SCALE);

// Sky position of a pixel of a solved staged picture; false when it was not solved.
// Errors (shell, no output line, bad number) rise to the caller.
bool WCS_XY2RD(const std::string& FILENAME, double X, double Y, double& RA, double& DEC);
// Reads the first line of wcs-xy2rd's output, degrees to radians.
void readXy2rdLine(const std::string& line, double& RA, double& DEC);
