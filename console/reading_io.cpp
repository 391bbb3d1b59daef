/*
 * Turns a command's options into a workspace, a lens, a site and a solver, and turns solved
 * pictures and alignment readings into JSON members, text lines and key descriptions. A command
 * usually starts with onePicture, solves, passes the outcome to raiseUnlessRan, makes a record and
 * then either returns notSolved or prints the reading. The reading options are written into the
 * context's workspace, so they have to be applied before solve options or a solver are made from
 * it. What is printed as JSON and the key lists for the help are separate functions that must be
 * kept in step.
 */
#include "console/reading_io.h"

#include "platform/folders.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"

#include <filesystem>
#include <numbers>

namespace {
// A number option within its range, or the value kept.
void takeNumber(const Arguments& args, const std::string& option, double low, double high,
                double& value) {
    // An option that is not given leaves value alone, so the stored preference holds.
    const auto v = args.number(option);
    if (!v) return;
    // Both ends are allowed. The negated form also refuses a value that is not a number. The
    // message prints the limits without decimals, so they should be whole numbers.
    if (!(*v >= low && *v <= high))
        throw UsageError(option + " takes a number from " + formatFixed(low, 0) + " to " +
                         formatFixed(high, 0));
    value = *v;
}
} // namespace

// Changes the workspace of the context in place and returns that same object; a later call in the
// same command sees the options already applied.
Workspace& readingWorkspace(CommandContext& context, const Arguments& args) {
    Workspace& w = context.workspace();
    // Can only switch classic solving on; without the flag the workspace keeps its setting.
    if (args.flag("--classic", false)) w.classicSolving = true;
    ReadingPreferences& r = w.reading;
    // The stored preference is the default, so refraction changes only when the command line says
    // so.
    r.refraction = args.flag("--refraction", r.refraction);
    takeNumber(args, "--temperature", -60, 60, r.temperatureC);
    takeNumber(args, "--pressure", 300, 1100, r.pressureHpa);
    // In minutes: 1440 is one day either way.
    takeNumber(args, "--clock-offset", -1440, 1440, r.clockOffsetMinutes);
    return w;
}

Solver interruptibleSolver(const Workspace& workspace) {
    // While a child runs: an interrupt ends it (its process group with it)
    // and the command, within a slice.
    return Solver(
        workspace, [] { return interruptRequested(); }, endIfInterrupted);
}

// The steps are ordered by cost: options and lens first, then the file, then the solver. A wrong
// option is therefore reported even when the picture is missing too.
OnePicture onePicture(CommandContext& context, const Arguments& args) {
    Workspace& w = readingWorkspace(context, args);
    // Callers check the number of operands first, so that a missing picture gives their usage
    // message and not the exception at() would throw.
    const std::string& file = args.operands.at(0);
    const SolveOptions options = solveOptionsFor(w, chosenLens(w, args));
    requirePicture(file);
    return {w, file, options, interruptibleSolver(w)};
}

// Without --lens the first preset is the default, which needs a list that is not empty. The name
// must match exactly, and of two presets with the same name the first is taken.
TLens chosenLens(const Workspace& workspace, const Arguments& args) {
    const auto name = args.value("--lens");
    if (!name) return workspace.settings.lenses.front();
    for (const auto& l : workspace.settings.lenses)
        if (l.NAME == *name) return l;
    throw UsageError("no lens preset named \"" + *name + "\"");
}

// Both coordinates must be given; one alone is refused like none. A value checkedSite rejects is
// passed on as a usage error with its own words.
Site requiredSite(const std::string& command, const Arguments& args) {
    const auto lat = args.number("--lat"), lon = args.number("--lon");
    if (!lat || !lon) throw UsageError(command + " needs --lat DEG and --lon DEG");
    try {
        return checkedSite(*lat, *lon);
    } catch (const SiteError& e) {
        throw UsageError(e.what());
    }
}

void requirePicture(const std::string& path) {
    std::error_code ec;
    // The error code keeps this from throwing its own exception: a missing file, a folder and a
    // path that cannot be examined end in the same message. The file is not opened here.
    if (!std::filesystem::is_regular_file(platform::fsPath(path), ec))
        throw std::runtime_error("cannot read picture \"" + path + "\"");
}

void raiseUnlessRan(const SolveOutcome& o) {
    // The interrupt is tested before the failure: Ctrl-C also ends the solver's child process, and
    // the failure that follows should be reported as an interrupt. It also wins over a picture
    // that has just solved.
    if (o.status == SolveStatus::Cancelled || interruptRequested()) throw Interrupted{};
    // NotSolved is let through, as it is a result and not an error; callers still have to test
    // solvedOk().
    if (o.status == SolveStatus::Failed) throw SolveFailed(o.message + ": " + o.cause);
}

std::string PictureRecord::toJson() const {
    // The field's numbers mean nothing in an unsolved picture, so they are written as null. The
    // keys stay in place, and a reader finds the same ones in both cases.
    auto n = [&](double v) { return solved ? json::num(v) : json::null; };
    return json::obj({{"file", json::str(file)},
                      {"solved", json::boolean(solved)},
                      {"message", json::str(message)},
                      {"ra", n(solution.field.ra)},
                      {"dec", n(solution.field.dec)},
                      {"rotation", n(solution.field.rotation)},
                      {"scale", n(solution.field.scale)},
                      {"exif_time", exifTime ? json::str(*exifTime) : json::null},
                      {"time", time ? json::num(*time) : json::null},
                      {"warning", warning.empty() ? json::null : json::str(warning)}});
}

// Copies the outcome and the solution whether or not the picture solved. The warning stays empty
// here; alignmentRecord adds it.
PictureRecord recordOf(const std::string& file, const AlignmentPicture& picture,
                       std::optional<ShootingTime> time) {
    PictureRecord r;
    r.file = file;
    r.solved = picture.solvedOk();
    r.message = picture.outcome.message;
    r.cause = picture.outcome.cause;
    r.solution = picture.solved;
    // Both assignments belong to the if, joined by the comma, so the text and the number are set
    // together or not at all.
    if (time) r.exifTime = time->text, r.time = time->time;
    return r;
}

PictureRecord alignmentRecord(const std::string& file, const AlignmentPicture& picture) {
    std::optional<ShootingTime> time;
    // The shot is taken over only from a solved picture; otherwise both time keys are null.
    if (picture.solvedOk()) time = picture.shot;
    PictureRecord r = recordOf(file, picture, time);
    r.warning = picture.clockWarning;
    return r;
}

// Reports the failure and returns the exit code, so a command can end with "return
// notSolved(...)". The message goes to the error stream in both forms; the records go out only as
// JSON.
int notSolved(Output& out, const std::vector<PictureRecord>& pictures, const std::string& sorry,
              const std::string& message) {
    out.error(sorry + message);
    // The cause shown is that of the last picture in the list. The test for an empty list has to
    // come first, as back() needs an element.
    if (!pictures.empty() && !pictures.back().cause.empty())
        out.note(pictures.back().file + ": " + pictures.back().cause);
    std::vector<std::string> items;
    for (const auto& p : pictures)
        items.push_back(p.toJson());
    out.object({{"pictures", json::arr(items)}});
    return kNotSolved;
}

std::string positionJson(double ra, double dec) {
    // Normalized before both uses, so the number and the text give the same R.A.
    ra = normalizedRa(ra);
    return json::obj({{"ra", json::num(ra)},
                      {"dec", json::num(dec)},
                      {"ra_text", json::str(RATOSTR(ra))},
                      {"dec_text", json::str(DECTOSTR(dec))}});
}

// The corrections stay in radians as computed. The latitude affects only the elevation text and
// "raise_arcmin".
json::Members correctionMembers(const Corrections& c, double latitude) {
    return {{"az", json::num(c.az)},
            {"ele", json::num(c.slope)},
            {"az_text", json::str(arcminText(c.az))},
            {"ele_text", json::str(elevationText(c.slope, latitude))},
            // "ele" keeps the sign rule of the window's Ele (opposite in the
            // south); this is the same in both hemispheres: positive raises.
            {"raise_arcmin", json::num(adviceFor(c, latitude).altitudeArcmin)}};
}

// The axis of date, its corrections, where the camera points now and, after
// a second picture, the target.
json::Members readingMembers(const SecondReading& r, double latitude) {
    // Matches readingKeys(true), the list that includes the target.
    json::Members m = {{"axis", positionJson(r.raAxeNow, r.decAxeNow)}};
    for (auto& kv : correctionMembers(r.corrections, latitude))
        m.push_back(kv);
    m.push_back({"current", positionJson(r.target.raCurrentNow, r.target.decCurrentNow)});
    m.push_back({"target", positionJson(r.target.raTarget, r.target.decTarget)});
    m.push_back({"warning", r.warning.empty() ? json::null : json::str(r.warning)});
    m.push_back({"axis_uncertainty_arcmin", json::num(r.axisUncertaintyArcmin)});
    return m;
}

// The same object for an adjustment, without "target"; readingKeys(false) is the list that
// describes it.
json::Members readingMembers(const AdjustReading& r, double latitude) {
    json::Members m = {{"axis", positionJson(r.raAxeNow, r.decAxeNow)}};
    for (auto& kv : correctionMembers(r.corrections, latitude))
        m.push_back(kv);
    m.push_back({"current", positionJson(r.raCurrentNow, r.decCurrentNow)});
    m.push_back({"warning", r.warning.empty() ? json::null : json::str(r.warning)});
    m.push_back({"axis_uncertainty_arcmin", json::num(r.axisUncertaintyArcmin)});
    return m;
}

json::Members adviceMembers(const Advice& a) {
    // The order in the array is the meaning: azimuth, altitude, total. printAdvice prints the same
    // order and wordsKeys describes it.
    return {
        {"advice", json::arr({json::str(a.azimuth), json::str(a.altitude), json::str(a.total)})}};
}

json::Members guidanceMembers(const Guidance& g) {
    // "next" is a fixed word a program can test, "guidance" is the sentence for a person.
    return {{"next", json::str(actionName(g.next))}, {"guidance", json::str(g.words)}};
}

json::Members wordsMembers(const ReadingWords& w) {
    json::Members m = adviceMembers(w.advice);
    for (auto& kv : guidanceMembers(w.next))
        m.push_back(kv);
    m.push_back({"clock", json::str(w.clock)});
    return m;
}

void printGuidance(Output& out, const Guidance& g) {
    out.line("Next: " + g.words);
}

void printCorrections(Output& out, const Corrections& c, double latitude) {
    out.line("Az: " + arcminText(c.az));
    out.line("Ele: " + elevationText(c.slope, latitude));
}

void printPosition(Output& out, const std::string& what, double ra, double dec) {
    out.line(what + " R.A. " + RATOSTR(ra));
    out.line(what + " Dec. " + DECTOSTR(dec));
}

void printWarning(Output& out, const std::string& warning) {
    // An empty warning prints nothing, so callers pass it on without testing it first.
    if (!warning.empty()) out.line("Warning: " + warning);
}

AlignmentSession::Result readIfSiteChecked(AlignmentSession& session, AlignmentSession::Result r,
                                           const Site& site, const Arguments& args, Output& out) {
    // Three things are needed to go on: a doubt in the result, a session still waiting on it, and
    // --site-checked. If one is lacking, the result goes back unchanged, with the doubt still in
    // it for the caller to report.
    if (r.siteDoubt.empty() || !session.doubtPending() || !args.flag("--site-checked", false))
        return r;
    // The doubt is shown before it is overridden, so the user still sees what was set aside. The
    // session then reads again with the given site, supplied through the callback.
    printWarning(out, r.siteDoubt);
    return session.readAnyway([&] { return site; });
}

void printAdvice(Output& out, const Advice& a) {
    out.line(a.azimuth);
    out.line(a.altitude);
    out.line(a.total);
}

// Describes the members of PictureRecord::toJson, in the same order.
std::vector<JsonKey> pictureKeys() {
    return {{"file", "the picture as given"},
            {"solved", "true when it solved"},
            {"message", "the solver's message"},
            {"ra", "the field's centre, J2000, radians (null when not solved)"},
            {"dec", "the field's centre, J2000, radians (null when not solved)"},
            {"rotation", "the field's rotation, radians (null when not solved)"},
            {"scale", "arc-seconds per pixel (null when not solved)"},
            {"exif_time", "the shooting time as the picture gives it (null without one)"},
            {"time", "the shooting time in days from 1899-12-30, the clock offset added"},
            {"warning", "the camera's clock looks off, in words (alignment readings), else null"}};
}

// The text passed in says whose position it is and opens each description; the names stay bare,
// and callers put them under a path or a prefix.
std::vector<JsonKey> positionKeys(const std::string& what) {
    return {{"ra", what + ": R.A., radians"},
            {"dec", what + ": Dec., radians"},
            {"ra_text", what + ": R.A. as the windows show it"},
            {"dec_text", what + ": Dec. as the windows show it"}};
}

std::vector<JsonKey> correctionKeys() {
    return {{"az", "the azimuth correction, radians"},
            {"ele", "the elevation correction as computed, radians"},
            {"az_text", "the azimuth correction as the window's Az: shows it"},
            {"ele_text",
             "the elevation correction as the window's Ele: shows it (sign opposite in the south)"},
            {"raise_arcmin", "the altitude move in both hemispheres: positive raises the axis"}};
}

// The argument decides whether the target is described, as only the reading after the second
// picture has one. The order follows readingMembers.
std::vector<JsonKey> readingKeys(bool second) {
    std::vector<JsonKey> keys = under("axis", positionKeys("the mount's axis, of date"));
    for (auto& k : correctionKeys())
        keys.push_back(k);
    for (auto& k : under("current", positionKeys("where the camera points now")))
        keys.push_back(k);
    if (second)
        for (auto& k :
             under("target",
                   positionKeys(
                       "where the camera should point once aligned (after the second picture)")))
            keys.push_back(k);
    keys.push_back({"warning", "a reading that does not look like one of this mount, in words, "
                               "else null"});
    keys.push_back({"axis_uncertainty_arcmin",
                    "the radius about the axis that holds the true axis 9 times in 10"});
    return keys;
}

// Describes what wordsMembers writes: the advice, the next step and the clock line.
std::vector<JsonKey> wordsKeys() {
    return {{"advice", "the advice in words: the azimuth move, the altitude move, the total"},
            {"next", "the next step: \"first\", \"turn\", \"adjust\" or \"done\""},
            {"guidance", "the next step in words"},
            {"clock", "the shooting time used (UTC), the sidereal time, the axis's hour angle and "
                      "the pole aimed at"}};
}
