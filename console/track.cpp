// aimkit track: driftaim's drift table from a series of pictures, the drift
// rates and, with the site, the mount axis's error.
#include "console/commands.h"
#include "console/reading_io.h"
#include "platform/folders.h"
#include "readings/tracking_run.h"
#ifdef AIMKIT_PLOT
#include "drift/drift_plot_module.h"
#endif

#include <filesystem>
#include <numbers>

namespace {

// Used by the checks made before the run; the writing itself is handed the table's path.
std::string summaryPath(const std::string& table) {
    return driftSummaryPath(table);
}

// Nulls come at two levels: without e the whole axis_error is null, and with it each number can
// still be null. Azimuth and altitude are known separately, their uncertainties only together.
std::string summaryJson(const DriftRates& r, const std::optional<DriftAxisError>& e) {
    std::string axis = json::null;
    if (e)
        axis = json::obj({{"az_arcmin", e->azArcmin ? json::num(*e->azArcmin) : json::null},
                          {"alt_arcmin", e->altArcmin ? json::num(*e->altArcmin) : json::null},
                          {"az_uncertainty_arcmin",
                           e->uncertaintyKnown ? json::num(e->azUncertainty) : json::null},
                          {"alt_uncertainty_arcmin",
                           e->uncertaintyKnown ? json::num(e->altUncertainty) : json::null},
                          {"note", json::str(e->note)}});
    // What the series cannot tell is null, and "reason" says why.
    auto rate = [&](double v) { return r.ratesKnown ? json::num(v) : json::null; };
    // The scatter has a flag of its own because a rate can be known without it: two pictures give
    // a slope, but nothing to measure the spread by.
    auto spread = [&](double v) { return r.errorsKnown ? json::num(v) : json::null; };
    return json::obj({{"ra_arcsec_per_min", rate(r.ra.slope)},
                      {"dec_arcsec_per_min", rate(r.dec.slope)},
                      {"rotation_arcmin_per_hour", rate(r.rotation.slope)},
                      {"ra_scatter_arcsec", spread(r.ra.scatter)},
                      {"dec_scatter_arcsec", spread(r.dec.scatter)},
                      {"rotation_scatter_arcmin", spread(r.rotation.scatter / 60)},
                      {"reason", r.reason.empty() ? json::null : json::str(r.reason)},
                      {"axis_error", axis}});
}

#ifdef AIMKIT_PLOT
// The plot's calls, through the module where there is one (Qt mapped only
// for a plot).
const DriftPlotCalls& plotCalls(const std::string& path) {
#ifdef AIMKIT_MODULES
    try {
        return platform::moduleCalls<DriftPlotCalls>("plot", "aimkit_plot_calls");
    } catch (const platform::ModuleError& e) {
        // Rethrown with the plot's path, so the message names the file that will be absent as well
        // as the module's trouble.
        throw std::runtime_error("plots are not drawn: " + std::string(e.what()) + " (\"" + path +
                                 "\" not written)");
    }
#else
    (void)path;
    // Without modules the plot code is linked into the program and its table of calls is there
    // directly.
    return *aimkit_plot_calls();
#endif
}
#endif

void writePlot(const std::string& path, const DriftSeries& series) {
#ifdef AIMKIT_PLOT
    // The picture is 800 by 500 pixels. track() calls this after the table and the summary are
    // written, so a failure here costs neither of them.
    if (!plotCalls(path).writePng(path, series.samples(), series.rates(), 800, 500))
        throw std::runtime_error("cannot write the plot \"" + path + "\"");
#else
    (void)series;
    // track() does not get this far in such a build, as refuseUnwritablePlot has already thrown
    // for any --plot.
    throw std::runtime_error("this build draws no plots (\"" + path + "\" not written)");
#endif
}

// Two spellings of one file, whether or not it exists yet.
[[maybe_unused]] bool samePath(const std::string& a, const std::string& b) {
    // The error code keeps the file system calls from throwing for a path that does not exist yet;
    // its value is not looked at.
    std::error_code ec;
    const auto pa = platform::fsPath(a), pb = platform::fsPath(b);
    // Asks the file system itself, so two links to one file count as the same. It can only say yes
    // when the files exist.
    if (std::filesystem::equivalent(pa, pb, ec)) return true;
    // For files still to be made the spellings are compared: links in the existing part are
    // resolved and dots removed, so sub/../t.png and t.png come out equal. The paths are made
    // absolute first, so that a relative and a full spelling can meet.
    return std::filesystem::weakly_canonical(std::filesystem::absolute(pa, ec), ec) ==
           std::filesystem::weakly_canonical(std::filesystem::absolute(pb, ec), ec);
}

// The plot is checked before any picture is solved: a build that draws no
// plots says so at once, and the plot never takes the place of the table,
// its summary or a folder.
void refuseUnwritablePlot(const std::string& plot, const std::string& table) {
#ifndef AIMKIT_PLOT
    (void)table;
    throw UsageError("this build draws no plots: --plot \"" + plot + "\" cannot be written");
#else
    // The plot is written last, so sharing a path with the table or the summary would wipe out
    // what the run had just produced.
    for (const auto& other : {table, summaryPath(table)})
        if (samePath(plot, other))
            throw UsageError("--plot \"" + plot + "\" would replace \"" + other + "\"");
    std::error_code ec;
    const auto path = platform::fsPath(plot);
    // A path that does not exist yet gives false here and goes on to the check of its parent.
    if (std::filesystem::is_directory(path, ec))
        throw std::runtime_error("cannot write the plot \"" + plot + "\": it is a folder");
    // Made absolute first because a bare name such as drift.png has an empty parent, which would
    // be taken for a missing folder.
    const auto parent = std::filesystem::absolute(path, ec).parent_path();
    if (!std::filesystem::is_directory(parent, ec))
        throw std::runtime_error("cannot write the plot \"" + plot + "\": no folder \"" +
                                 platform::pathText(parent) + "\"");
    plotCalls(plot); // loaded now: a missing module is said before any solve
#endif
}

// Writes the summary beside the table; a failure is said, the table stays.
void writeSummary(Output& out, const std::string& table, const std::vector<std::string>& lines) {
    // The failure is only a note: the command goes on to the plot and the output, and its exit
    // status does not change.
    std::string error;
    if (!writeDriftSummary(table, lines, error)) out.note("summary not written: " + error);
}

// Everything that can be refused cheaply is refused before the solver is made, since solving is
// the long part. Then the run reads the pictures and writes the table, and the summary, the plot
// and the output are made from its series.
int track(CommandContext& context, const Arguments& args) {
    const auto& pictures = args.operands;
    if (pictures.empty()) throw UsageError("track takes at least one picture");
    const auto table = args.value("--out");
    if (!table) throw UsageError("track needs --out FILE");
    // Both or neither: with neither, site stays empty and the axis error is left out.
    if (args.has("--lat") != args.has("--lon"))
        throw UsageError("track takes --lat and --lon together");
    Workspace& w = readingWorkspace(context, args);
    Output& out = context.out;
    const SolveOptions options = solveOptionsFor(w, chosenLens(w, args));
    std::optional<Site> site;
    if (args.has("--lat")) site = requiredSite("track", args);
    const auto plot = args.value("--plot");
    // The whole list is checked up front, so a mistyped last name does not surface after all the
    // others were solved.
    for (const auto& p : pictures)
        requirePicture(p);
    // The summary is a second output that the user did not name, so it too must not fall on one of
    // the pictures.
    refuseOverwritingInputs(summaryPath(*table), pictures);
    if (plot) {
        refuseOverwritingInputs(*plot, pictures);
        refuseUnwritablePlot(*plot, *table);
    }
    refuseOverwritingInputs(*table, pictures); // the more telling refusal first
    refuseReplacingOtherThanATable(*table);
    // Declared before the run that is built on it, and so destroyed after it.
    Solver solver = interruptibleSolver(w);
    TrackingRun run(solver, options, args.flag("--refine", true), args.flag("--jnow", true),
                    pictures, *table, true);
    std::vector<std::string> items;
    // Holds whatever ends the reading early until the table has been closed.
    std::exception_ptr failure;
    try {
        run.readAll(
            [] {
                // An interrupt leaves by exception and not by returning true, so it takes the same
                // way out as any other failure: caught below, table closed, then thrown on.
                if (interruptRequested()) throw Interrupted{};
                return false;
            },
            [&](const TrackingRun::Step& step) {
                // A solve that did not run ends the series here. A picture that ran without
                // solving passes, is recorded with its message, and the series goes on.
                raiseUnlessRan(step.outcome);
                AlignmentPicture p{step.outcome, step.solved, {}, {}, {}};
                std::optional<ShootingTime> time;
                // An unsolved picture is recorded without a time.
                if (step.outcome.solved()) time = {step.tracked.exifTime, step.tracked.time};
                items.push_back(recordOf(step.picture, p, time).toJson());
                // The index counts from 0, so the first of twelve is announced as 1/12.
                out.note(std::to_string(step.index + 1) + "/" + std::to_string(pictures.size()) +
                         " " + platform::extractFileName(step.picture) + ": " +
                         (step.outcome.solved() ? "solved" : step.outcome.message));
            },
            nullptr);
    } catch (...) {
        failure = std::current_exception();
    }
    // Has to come before the rethrow, so that an interrupted or failed run also leaves a closed
    // table with the lines read so far. On that way out no summary, plot or JSON is made.
    run.close();
    if (failure) std::rethrow_exception(failure);
    const DriftEnd end = driftEndOf(run.series(), site);
    const std::vector<std::string> summary = end.lines();
    // Written before the plot, whose failure throws.
    writeSummary(out, *table, summary);
    if (plot) writePlot(*plot, run.series());
    out.object({{"pictures", json::arr(items)},
                {"out", json::str(*table)},
                {"lines", json::num(run.lines())},
                {"summary", summaryJson(end.rates, end.axis)}});
    for (const auto& l : summary)
        out.line(l);
    // One data line is enough for success, even if other pictures failed; only an empty table
    // counts as not solved.
    return run.lines() > 0 ? kSolved : kNotSolved;
}

// The keys of track's --json output.
std::vector<JsonKey> trackKeys() {
    // These names must be kept in step with what track() and summaryJson() print; nothing here
    // ties the two together.
    return joinedKeys(
        {under("pictures[]", pictureKeys()),
         {{"out", "the drift table written"},
          {"lines", "the number of data lines written"},
          {"summary.ra_arcsec_per_min", "the R.A. drift on the sky, ″/min (null: none told)"},
          {"summary.dec_arcsec_per_min", "the Dec. drift, ″/min (null: none told)"},
          {"summary.rotation_arcmin_per_hour", "the field rotation, ′/h (null: none told)"},
          {"summary.ra_scatter_arcsec", "the R.A. scatter, ″ (null with two pictures)"},
          {"summary.dec_scatter_arcsec", "the Dec. scatter, ″ (null with two pictures)"},
          {"summary.rotation_scatter_arcmin", "the rotation's scatter, ′ (null with two)"},
          {"summary.reason", "why a rate or scatter is null, else null"},
          {"summary.axis_error", "the mount axis minus the pole (null without the site)"},
          {"summary.axis_error.az_arcmin",
           "azimuth, positive to the right of the pole facing it (null: not told)"},
          {"summary.axis_error.alt_arcmin", "altitude, positive above (null: not told)"},
          {"summary.axis_error.az_uncertainty_arcmin",
           "the azimuth's 90 % interval (null: not told)"},
          {"summary.axis_error.alt_uncertainty_arcmin",
           "the altitude's 90 % interval (null: not told)"},
          {"summary.axis_error.note", "what the series cannot tell, in words"}}});
}

} // namespace

// The site options are asked for with false, where watch passes true: track works without a site
// and then leaves out the axis error.
Command trackCommand() {
    return {"track",
            "PICTURE...",
            "the drift table that driftaim writes, the drift rates and (with the site) the "
            "mount axis's error; Ctrl-C stops it with the file whole",
            "  Writes driftaim's drift table, and beside it FILE-summary.txt: the drift rates\n"
            "  and, with the site, the mount axis's error from the Dec. drift and the field\n"
            "  rotation. Ctrl-C stops it with the file whole.\n"
            "  Defaults: the first lens preset, JNow and Refine on.",
            joined({{{"--out", "FILE", "the drift table to write (replaced)", "", true}},
                    siteOptions(false),
                    {{"--plot", "FILE.png", "draw the drift plot into this picture"},
                     {"--jnow", "", "precess the positions to now (default: on)", "--no-jnow"}},
                    readingOptions(true)}),
            trackKeys(),
            track};
}
