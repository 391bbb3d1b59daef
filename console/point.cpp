// aimkit point: where one picture points, as skyaim shows it.
#include "console/commands.h"
#include "console/reading_io.h"
#include "platform/clock.h"
#include "platform/numbers.h"
#include "readings/lens_choice.h"
#include "readings/pointing.h"
#include "readings/reading_words.h"

namespace {

// What the picture's EXIF says of its field, for a picture the preset did not solve.
void sayLensToTry(const Workspace& w, const std::string& file, const TLens& lens, Output& out) {
    // Without an estimate from the picture there is nothing to advise, and the failure is reported
    // by the caller alone.
    const auto estimate = lensEstimateOf(file, w.reading.sensorWidthMm);
    if (!estimate) return;
    // Only the advice on what to try next is used from these words; that the picture did not solve
    // is said later by notSolved.
    out.note(failureWords(file, PictureTrouble::NotSolved, "", lens, estimate, w.settings.lenses)
                 .tryNext);
}

// The picture searched at every width; what solves is kept as a lens preset.
AlignmentPicture solvedAtAnyWidth(Workspace& w, Solver& solver, const std::string& file,
                                  const TLens& lens, Output& out) {
    // The lens goes in as the starting point, and the width that solved comes back in widthDeg, in
    // degrees.
    WidthSearch found = searchEveryWidth(solver, file, lens, nullptr);
    raiseUnlessRan(found.outcome);
    AlignmentPicture p;
    // Copied even when nothing was found, so that the caller reports the outcome of this search
    // instead of that of the first solve.
    p.outcome = found.outcome;
    p.solved = found.solved;
    if (!found.solvedOk()) return p;
    const TLens preset = presetForWidth(found.widthDeg, lens, w.settings.lenses);
    // Added before saving, because SAVEPARAMS is given the settings as a whole. If the save fails,
    // the preset still exists for the rest of this run and the note gives the reason; the picture
    // counts as solved either way.
    w.settings.lenses.push_back(preset);
    std::string error;
    // The two bytes are the degree sign in UTF-8. Output passes them through: after 0xC2 it
    // escapes only 0x80 to 0x9F, and this second byte is 0xB0.
    const std::string width = formatFixed(found.widthDeg, 1) + "\xC2\xB0";
    if (SAVEPARAMS(w.store, w.settings, &error))
        out.note("Solved as a field " + width + " wide; kept as the lens preset \"" + preset.NAME +
                 "\" (" + preset.LOWERFOV + "\xC2\xB0 to " + preset.UPPERFOV + "\xC2\xB0)");
    else
        out.note("Solved as a field " + width + " wide; the lens preset is not kept: " + error);
    return p;
}

// Solves with the chosen preset first and falls back on the wide search only when asked. The
// centre is read from whichever solve succeeded.
int point(CommandContext& context, const Arguments& args) {
    if (args.operands.size() != 1) throw UsageError("point takes one picture");
    OnePicture one = onePicture(context, args);
    auto& [w, file, options, solver] = one;
    Output& out = context.out;
    AlignmentPicture p;
    p.outcome = solver.solve(file, options, args.flag("--refine", false), nullptr, p.solved);
    // Comes before the fallback, so an interrupt or a solver that could not run does not start a
    // second search.
    raiseUnlessRan(p.outcome);
    if (p.outcome.status == SolveStatus::NotSolved) {
        // The search replaces p completely, whether it succeeds or not. Without the flag p stays
        // unsolved and only a hint about the lens is printed.
        if (args.flag("--find-width", false))
            p = solvedAtAnyWidth(w, solver, file, chosenLens(w, args), out);
        else
            sayLensToTry(w, file, chosenLens(w, args), out);
    }
    // skyaim reads no EXIF: the shooting time is only shown, when there is one.
    std::optional<ShootingTime> time;
    // Looked up only for JSON, since the text form does not print it. A time that cannot be read
    // leaves both time keys null and does not spoil the reading.
    if (p.solvedOk() && out.json()) try {
            time = solver.shootingTime(p.solved, options);
        } catch (const std::exception&) {
        }
    const PictureRecord record = recordOf(file, p, time);
    // Past this line the field is that of a solved picture; an unsolved one has no centre to read.
    if (!p.solvedOk()) return notSolved(out, {record}, "Sorry: ", record.message);
    const FieldSolution& f = p.solved.field;
    // One reading feeds both forms, so the JSON texts and the printed lines agree. The JSON adds
    // the angles in radians.
    const PointingReading r =
        readPointing(f.ra, f.dec, f.rotation, args.flag("--jnow", false), platform::nowLocal());
    out.object({{"pictures", json::arr({record.toJson()})},
                {"ra", json::num(r.ra)},
                {"dec", json::num(r.dec)},
                {"rotation", json::num(r.rotation)},
                {"ra_text", json::str(r.texts.ra)},
                {"ra_degrees_text", json::str(r.texts.raDegrees)},
                {"dec_text", json::str(r.texts.dec)},
                {"rotation_text", json::str(r.texts.rotation)}});
    out.line("R.A. " + r.texts.ra);
    out.line("R.A. " + r.texts.raDegrees);
    out.line("Dec. " + r.texts.dec);
    out.line("Rot. " + r.texts.rotation);
    return kSolved;
}

} // namespace

// With --jnow the meaning of "ra" and "dec" changes but their names do not, so their descriptions
// have to cover both cases.
Command pointCommand() {
    return {"point",
            "PICTURE",
            "where the picture points, as skyaim shows it",
            "  Solves the picture and prints its centre and rotation as skyaim shows them.\n"
            "  Defaults: the first lens preset, JNow and Refine off.",
            joined({{{"--jnow", "", "precess the centre to now (default: off, J2000)", "--no-jnow"},
                     {"--find-width", "",
                      "when the lens preset does not solve the picture, search every width once "
                      "and keep what solves as a new lens preset"}},
                    readingOptions(false)}),
            joinedKeys({under("pictures[]", pictureKeys()),
                        {{"ra", "the centre, radians (J2000, or of now with --jnow)"},
                         {"dec", "the centre, radians (J2000, or of now with --jnow)"},
                         {"rotation", "the field's rotation, radians"},
                         {"ra_text", "R.A. as skyaim shows it, in hours"},
                         {"ra_degrees_text", "R.A. as skyaim shows it, in degrees"},
                         {"dec_text", "Dec. as skyaim shows it"},
                         {"rotation_text", "the rotation as skyaim shows it"}}}),
            point};
}
