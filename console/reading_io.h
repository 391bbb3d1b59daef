// What the reading commands share: their settings and solver, the lens and
// site options, and the text and JSON forms of pictures and readings.
#pragma once

#include "console/command.h"
#include "readings/alignment_session.h"

#include <optional>
#include <string>
#include <vector>

// The workspace of a reading command (--classic applied).
Workspace& readingWorkspace(CommandContext& context, const Arguments& args);
// A solver that an interrupt stops.
Solver interruptibleSolver(const Workspace& workspace);

// A one-picture reading: its workspace, the picture (checked), the options
// of the chosen lens and a solver.
struct OnePicture {
    Workspace& workspace;
    std::string file;
    SolveOptions options;
    Solver solver;
};
OnePicture onePicture(CommandContext& context, const Arguments& args);
// --lens NAME, or the first preset.
TLens chosenLens(const Workspace& workspace, const Arguments& args);
// --lat and --lon, both required.
Site requiredSite(const std::string& command, const Arguments& args);
// Throws (exit 3) when the path is not a file that can be read.
void requirePicture(const std::string& path);

// A solve that did not run, or was cancelled, ends the command; a picture
// that did not solve is the caller's to report.
void raiseUnlessRan(const SolveOutcome& outcome);

// One picture of the JSON output: its field solution as the reading used it.
struct PictureRecord {
    std::string file;
    bool solved = false;
    std::string message, cause;
    SolvedPicture solution;
    std::optional<std::string> exifTime;
    std::optional<double> time;
    std::string warning; // the camera's clock, in words (clockWarning); empty when none
    std::string toJson() const;
};
PictureRecord recordOf(const std::string& file, const AlignmentPicture& picture,
                       std::optional<ShootingTime> time);
// The record of an alignment picture (its shooting time when it solved).
PictureRecord alignmentRecord(const std::string& file, const AlignmentPicture& picture);

// A picture that did not solve: "Sorry: message" (and its cause) on the
// error stream, the pictures read in the JSON form; exit 1.
int notSolved(Output& out, const std::vector<PictureRecord>& pictures, const std::string& sorry,
              const std::string& message);

std::string positionJson(double ra, double dec);
json::Members correctionMembers(const Corrections& c, double latitude);
json::Members readingMembers(const SecondReading& r, double latitude);
json::Members readingMembers(const AdjustReading& r, double latitude);
json::Members adviceMembers(const Advice& a);
// "next" (actionName) and "guidance" (the words).
json::Members guidanceMembers(const Guidance& g);
// "advice", "next", "guidance" and "clock".
json::Members wordsMembers(const ReadingWords& w);

// The keys the members above print, for the commands' declarations.
std::vector<JsonKey> pictureKeys(); // the members of one PictureRecord
std::vector<JsonKey> positionKeys(const std::string& what);
std::vector<JsonKey> correctionKeys();
// readingMembers: after the second picture (with the target) or an adjustment.
std::vector<JsonKey> readingKeys(bool second);
// The advice, the next step and the time an axis reading used.
std::vector<JsonKey> wordsKeys();

void printCorrections(Output& out, const Corrections& c, double latitude);
void printPosition(Output& out, const std::string& what, double ra, double dec);
void printAdvice(Output& out, const Advice& a);
void printGuidance(Output& out, const Guidance& g);
// A reading that does not look like one of this mount (strayReadingWarning).
void printWarning(Output& out, const std::string& warning);
// A reading the site was doubted for, read anyway when --site-checked says
// the site was checked (the doubt printed as a warning); else as it came.
AlignmentSession::Result readIfSiteChecked(AlignmentSession& session, AlignmentSession::Result r,
                                           const Site& site, const Arguments& args, Output& out);
