// The words of the readings, composed once for every face: an axis
// reading's advice with its ±, the time it used and the next step; the
// Pole reading's line on its uncertainty; the end of a drift series. The
// windows and aimkit only lay them out as widgets, lines or JSON.
#pragma once

#include "alignment/alignment.h"
#include "drift/drift_analysis.h"
#include "pointer/an_parameters.h"
#include "polar/exiftool.h"
#include "readings/lens_choice.h"

#include <optional>
#include <string>
#include <vector>

// "2026-12-15 03:00:00" of a UTC day-count date-time.
std::string utcText(double utc);

// The time a reading used and where the sky had turned to, for the user to
// check: "Shot 2026-12-15 03:00:00 UTC, sidereal time 5h 12m, axis hour
// angle -0h 48m".
std::string clockText(const ShootingTime& shot, const Site& site, double raAxisNow);

// What the user does next, in words: take the first picture; turn the
// mount in R.A., then take the second; turn the adjusters as shown, then
// take another; done.
enum class NextAction { FirstPicture, TurnInRa, Adjust, Done };
const char* actionName(NextAction action); // "first", "turn", "adjust", "done"
struct Guidance {
    NextAction next = NextAction::FirstPicture;
    std::string words;
};
// Before any picture, and after a first one.
Guidance firstPictureGuidance();
Guidance turnInRaGuidance();
// Once the axis is read: turn the adjusters as the advice says, or done.
Guidance guidanceAfter(const Advice& advice);

// What an axis reading says beside its numbers.
struct ReadingWords {
    Advice advice;     // adviceFor, its total with the axis's ± (addUncertainty)
    std::string clock; // clockText of the time the axis is of; aimedPoleText
    Guidance next;     // guidanceAfter(advice)
};
// Which pole the advice aims at: "aimed at the true pole", or "aimed at the
// pole as the air shows it, 1.0' above the true one".
std::string aimedPoleText(const Site& site);
// The words of corrections read for `site` from an axis known to
// ±`uncertaintyArcmin`, at hour angle from `raAxisNow` at the time `shot`.
ReadingWords axisReadingWords(const Corrections& c, double uncertaintyArcmin, const Site& site,
                              const ShootingTime& shot, double raAxisNow);

// "The axis is read to ± 0.4' (9 times in 10)": the Pole reading's
// uncertainty as axisaim's log says it (to the tenth, not rounded up).
std::string axisReadToText(double uncertaintyArcmin);

// The end of a drift series: its rates and, for a site, the axis error, with
// their summary lines (the rates' lines, then the axis error's).
struct DriftEnd {
    DriftRates rates;
    std::optional<DriftAxisError> axis;
    std::vector<std::string> rateLines, axisLines;
    std::string siteProblem;                // why no axis error was read for a site given as text
    std::vector<std::string> lines() const; // driftSummaryLines
};
DriftEnd driftEndOf(const DriftSeries& series, const std::optional<Site>& site);
// The same for a site given as latitude and longitude fields (degrees): a
// field that is no number or out of range leaves the axis error out and
// says why in siteProblem.
DriftEnd driftEndOf(const DriftSeries& series, const std::string& latitude,
                    const std::string& longitude);

// A picture that gave no reading, as the Live view says it: the file's name,
// the cause in one line, and what to try.
enum class PictureTrouble {
    NotSolved,      // no field found within the lens preset's widths
    NotAPicture,    // a file that cannot be read as a picture of the suite's formats
    NoShootingTime, // solved, but no time to read the sky of
    Refused,        // solved, but the words of the refusal say what to do
    Other,
};
// The trouble an error thrown by a reading stands for.
PictureTrouble troubleOf(const std::exception& error);
struct FailureWords {
    std::string picture; // the file's name, without its folder
    std::string cause;   // one line, the picture named by its file name
    std::string tryNext; // empty when the cause says it all
};
// `lens` is the preset the picture was solved with. A picture not solved
// whose EXIF tells its field's width (`estimate`) is told the preset among
// `lenses` that looks for it, or the widths of one to add.
FailureWords failureWords(const std::string& picture, PictureTrouble trouble,
                          const std::string& cause, const TLens& lens,
                          const std::optional<LensEstimate>& estimate = std::nullopt,
                          const std::vector<TLens>& lenses = {});

// One line of the Live view's history of readings: "03:02:00  8.7' ± 0.4'",
// the shooting time (UTC), the error on the sky and its ±.
std::string historyLine(double utc, const Advice& advice, double uncertaintyArcmin);
