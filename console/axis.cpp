// aimkit axis: the mount's axis from two pictures, then after each
// adjustment picture, as axisaim's Dual tab reads them.
#include "console/commands.h"
#include "console/reading_io.h"
#include "platform/folders.h"
#include "polar/astro_calcul.h"

namespace {

void printSecond(Output& out, const SecondReading& r, double latitude) {
    printPosition(out, "Axis", r.raAxeNow, r.decAxeNow);
    printCorrections(out, r.corrections, latitude);
    out.line("Current Ra: " + RATOSTR(r.target.raCurrentNow));
    out.line("Current Dec: " + DECTOSTR(r.target.decCurrentNow));
    printPosition(out, "Target", r.target.raTarget, r.target.decTarget);
    printWarning(out, r.warning);
}

void printAdjusted(Output& out, const std::string& file, const AdjustReading& r, double latitude) {
    out.line("Adjusted " + platform::extractFileName(file));
    printPosition(out, "Axis", r.raAxeNow, r.decAxeNow);
    printCorrections(out, r.corrections, latitude);
    out.line("Current Ra: " + RATOSTR(r.raCurrentNow));
    out.line("Current Dec: " + DECTOSTR(r.decCurrentNow));
    printWarning(out, r.warning);
}

int axis(CommandContext& context, const Arguments& args) {
    const auto& files = args.operands;
    if (files.size() < 2) throw UsageError("axis takes a first and a second picture");
    const Site site = requiredSite("axis", args);
    Workspace& w = readingWorkspace(context, args);
    Output& out = context.out;
    const SolveOptions options = solveOptionsFor(w, chosenLens(w, args));
    const bool refine = args.flag("--refine", true);
    Solver solver = interruptibleSolver(w);
    AlignmentSession session(solver);
    std::vector<PictureRecord> records;
    std::vector<std::string> readings;
    auto printAll = [&] {
        std::vector<std::string> items;
        for (const auto& p : records)
            items.push_back(p.toJson());
        out.object({{"pictures", json::arr(items)}, {"readings", json::arr(readings)}});
    };
    auto read = [&](std::size_t i, AlignmentStep step) {
        requirePicture(files[i]);
        auto r = step == AlignmentStep::First ? session.first(files[i], options, refine, nullptr)
                 : step == AlignmentStep::Second
                     ? session.second(
                           files[i], options, refine, [&] { return site; }, nullptr)
                     : session.adjust(
                           files[i], options, refine, [&] { return site; }, nullptr);
        raiseUnlessRan(r.picture.outcome);
        records.push_back(alignmentRecord(files[i], r.picture));
        return r;
    };
    int status = kSolved;
    try {
        const auto first = read(0, AlignmentStep::First);
        if (!first.read()) return notSolved(out, records, "Sorry: ", records[0].message);
        const auto second = read(1, AlignmentStep::Second);
        if (!second.picture.solvedOk())
            return notSolved(out, records, "Sorry, try again: ", records[1].message);
        if (!second.read()) return notSolved(out, records, "Sorry, try again: ", second.refusal);
        readings.push_back(json::obj(readingMembers(*second.second, site.latitude)));
        printSecond(out, *second.second, site.latitude);
        // The chain of adjustment readings: a failed one leaves it untouched.
        for (std::size_t i = 2; i < files.size(); ++i) {
            const auto adjusted = read(i, AlignmentStep::Adjustment);
            if (!adjusted.read()) {
                out.error("Sorry: " + records.back().message);
                status = kNotSolved;
                continue;
            }
            readings.push_back(json::obj(readingMembers(*adjusted.adjusted, site.latitude)));
            printAdjusted(out, files[i], *adjusted.adjusted, site.latitude);
        }
    } catch (const std::exception&) {
        printAll(); // the readings made so far, then the error
        throw;
    }
    printAll();
    return status;
}

} // namespace

Command axisCommand() {
    return {"axis",
            "FIRST SECOND [ADJUSTED ...]",
            "the mount's axis from two pictures, then after each adjustment, as axisaim's Dual "
            "tab",
            "  Finds the mount's axis from two pictures taken before and after a turn, then\n"
            "  re-reads it from each adjustment picture in order.\n"
            "  Defaults: the first lens preset, Refine on.",
            joined({siteOptions(true), readingOptions(true)}),
            axis};
}
