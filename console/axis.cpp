// aimkit axis: the mount's axis from two pictures, then after each
// adjustment picture, as axisaim's Dual tab reads them.
#include "console/commands.h"
#include "console/reading_io.h"
#include "platform/folders.h"
#include "polar/astro_calcul.h"

namespace {

// Takes the members by value and appends those of the words, so the reading's own numbers come
// first in the JSON object and the order of both lists is kept.
json::Members withWords(json::Members m, const ReadingWords& w) {
    for (auto& kv : wordsMembers(w))
        m.push_back(kv);
    return m;
}
void printWords(Output& out, const ReadingWords& w) {
    printAdvice(out, w.advice);
    out.line(w.clock);
    printGuidance(out, w.next);
}

void printSecond(Output& out, const SecondReading& r, double latitude, const ReadingWords& w) {
    printPosition(out, "Axis", r.raAxeNow, r.decAxeNow);
    printCorrections(out, r.corrections, latitude);
    out.line("Current Ra: " + RATOSTR(r.target.raCurrentNow));
    out.line("Current Dec: " + DECTOSTR(r.target.decCurrentNow));
    printPosition(out, "Target", r.target.raTarget, r.target.decTarget);
    printWarning(out, r.warning);
    printWords(out, w);
}

// Several adjustments can follow one another in the text, so each opens with its file's name,
// without the folder. The target is not repeated here; only printSecond gives it.
void printAdjusted(Output& out, const std::string& file, const AdjustReading& r, double latitude,
                   const ReadingWords& w) {
    out.line("Adjusted " + platform::extractFileName(file));
    printPosition(out, "Axis", r.raAxeNow, r.decAxeNow);
    printCorrections(out, r.corrections, latitude);
    out.line("Current Ra: " + RATOSTR(r.raCurrentNow));
    out.line("Current Dec: " + DECTOSTR(r.decCurrentNow));
    printWarning(out, r.warning);
    printWords(out, w);
}

// Runs all the pictures through one session, in the order given, because each step builds on what
// the session holds from the earlier ones. A failure in either of the first two ends the command;
// a failed adjustment is reported and the next one tried. Text is printed as each reading is made,
// while the JSON is gathered in records and readings.
int axis(CommandContext& context, const Arguments& args) {
    const auto& files = args.operands;
    if (files.size() < 2) throw UsageError("axis takes a first and a second picture");
    const Site given = requiredSite("axis", args);
    Workspace& w = readingWorkspace(context, args);
    // The readings, the site check and the printed corrections all use this site; the typed one
    // serves only to obtain it.
    const Site site = aimedSite(given, w);
    Output& out = context.out;
    const SolveOptions options = solveOptionsFor(w, chosenLens(w, args));
    const bool refine = args.flag("--refine", true);
    Solver solver = interruptibleSolver(w);
    AlignmentSession session(solver);
    std::vector<PictureRecord> records;
    std::vector<std::string> readings;
    // The two arrays do not run in step: the first picture gives no reading, and a failed
    // adjustment leaves only its picture record. With four files of which the third fails, there
    // are four pictures and two readings, from the second and the fourth.
    auto printAll = [&] {
        std::vector<std::string> items;
        for (const auto& p : records)
            items.push_back(p.toJson());
        out.object({{"pictures", json::arr(items)}, {"readings", json::arr(readings)}});
    };
    // Adds the picture's record before the caller judges the result, so records.back() is the
    // picture just read, even when it failed.
    auto read = [&](std::size_t i, AlignmentStep step) {
        requirePicture(files[i]);
        auto r = step == AlignmentStep::First ? session.first(files[i], options, refine, nullptr)
                 : step == AlignmentStep::Second
                     ? session.second(
                           files[i], options, refine, [&] { return site; }, nullptr)
                     : session.adjust(
                           files[i], options, refine, [&] { return site; }, nullptr);
        // A throw here leaves this picture without a record, so the object printed by the catch
        // below lists only the pictures before it.
        raiseUnlessRan(r.picture.outcome);
        r = readIfSiteChecked(session, r, site, args, out);
        records.push_back(alignmentRecord(files[i], r.picture));
        if (r.picture.solvedOk()) printWarning(out, r.picture.clockWarning);
        return r;
    };
    int status = kSolved;
    try {
        const auto first = read(0, AlignmentStep::First);
        if (!first.read()) return notSolved(out, records, "Sorry: ", records[0].message);
        const auto second = read(1, AlignmentStep::Second);
        // The second picture can fail in two ways: it was not solved, or it was solved but gave no
        // reading. In the latter case a site doubt is already whole sentences and goes out without
        // the "Sorry" prefix.
        if (!second.picture.solvedOk())
            return notSolved(out, records, "Sorry, try again: ", records[1].message);
        if (!second.read())
            return notSolved(out, records, second.siteDoubt.empty() ? "Sorry, try again: " : "",
                             second.refusal);
        const SecondReading& s = *second.second;
        readings.push_back(json::obj(withWords(readingMembers(s, site.latitude), *second.words)));
        printSecond(out, s, site.latitude, *second.words);
        // The chain of adjustment readings: a failed one leaves it untouched.
        for (std::size_t i = 2; i < files.size(); ++i) {
            const auto adjusted = read(i, AlignmentStep::Adjustment);
            if (!adjusted.read()) {
                out.error(adjusted.siteDoubt.empty() ? "Sorry: " + records.back().message
                                                     : adjusted.siteDoubt);
                // Later successes do not reset this: one failed adjustment is enough for the
                // command to return kNotSolved, though the readings after it are still printed.
                status = kNotSolved;
                continue;
            }
            const AdjustReading& a = *adjusted.adjusted;
            const ReadingWords& words = *adjusted.words;
            readings.push_back(json::obj(withWords(readingMembers(a, site.latitude), words)));
            printAdjusted(out, files[i], a, site.latitude, words);
        }
    } catch (const std::exception&) {
        printAll(); // the readings made so far, then the error
        throw;
    }
    printAll();
    return status;
}

} // namespace

// The key lists describe the object that printAll writes, the words' keys sitting beside the
// reading's own because withWords merges them. A member added to or dropped from the output needs
// the same change in these lists.
Command axisCommand() {
    return {"axis",
            "FIRST SECOND [ADJUSTED ...]",
            "the mount's axis from two pictures, then after each adjustment, as axisaim's Dual "
            "tab",
            "  Finds the mount's axis from two pictures taken before and after a turn, then\n"
            "  re-reads it from each adjustment picture in order.\n"
            "  Defaults: the first lens preset, Refine on.",
            joined({siteOptions(true), aimOptions(), clockOptions(), readingOptions(true)}),
            joinedKeys({under("pictures[]", pictureKeys()),
                        under("readings[]", joinedKeys({readingKeys(true), wordsKeys()}))}),
            axis};
}
