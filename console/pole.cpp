// aimkit pole: the mount's axis at a pixel offset from the picture's centre,
// as axisaim's Pole tab reads it.
#include "console/commands.h"
#include "console/reading_io.h"
#include "polar/astro_calcul.h"

namespace {

// Solves the picture, takes the axis at the given pixel offset, and derives the corrections and
// the words from axis and site. The reading is held back when the picture contradicts the site.
int pole(CommandContext& context, const Arguments& args) {
    if (args.operands.size() != 1) throw UsageError("pole takes one picture");
    // Required before the picture is touched, so a missing latitude or longitude is reported at
    // once and not after a solve.
    const Site given = requiredSite("pole", args);
    const double offsetX = args.number("--offset").value_or(0);
    const auto offset = args.values("--offset");
    // The option takes two values: "--offset 12 -30" gives X 12 here above and Y -30 from the
    // second value. Without the option both are 0, the picture's centre.
    const double offsetY = offset.size() == 2 ? *Arguments::numberOf("--offset", offset[1]) : 0;
    OnePicture one = onePicture(context, args);
    auto& [w, file, options, solver] = one;
    // Needs the workspace, which onePicture has by now brought in line with the command's options.
    const Site site = aimedSite(given, w);
    Output& out = context.out;
    // Refine is on unless turned off, unlike in point and sync.
    const AlignmentPicture p =
        solveForAlignment(solver, file, options, args.flag("--refine", true), nullptr);
    raiseUnlessRan(p.outcome);
    const PictureRecord record = alignmentRecord(file, p);
    if (!p.solvedOk()) return notSolved(out, {record}, "Sorry: ", record.message);
    // Only after the solved check, as the axis is computed from the solved field.
    const PoleAxis axis = poleAxisOf(solver, p, options, offsetX, offsetY);
    const PoleReading reading = poleReadingOf(axis, p, site);
    if (!reading.siteDoubt.empty()) { // no advice from a site the picture does not fit
        // The picture did solve, and its record says so, but the command still ends with the code
        // for not solved, so that a script does not act on corrections for a doubtful site.
        if (!args.flag("--site-checked", false))
            return notSolved(out, {record}, "", reading.siteDoubt);
        printWarning(out, reading.siteDoubt);
    }
    json::Members m = {{"pictures", json::arr({record.toJson()})},
                       {"axis", positionJson(axis.ra, axis.dec)},
                       {"axis_uncertainty_arcmin", json::num(axis.uncertaintyArcmin)}};
    // The latitude goes along because the elevation text and the direction that raises the axis
    // depend on the hemisphere.
    for (auto& kv : correctionMembers(reading.corrections, site.latitude))
        m.push_back(kv);
    for (auto& kv : wordsMembers(reading.words))
        m.push_back(kv);
    out.object(m);
    out.line("R.A. " + RATOSTR(axis.ra));
    out.line("Dec. " + DECTOSTR(axis.dec));
    printCorrections(out, reading.corrections, site.latitude);
    printAdvice(out, reading.words.advice);
    out.line(reading.words.clock);
    // Prints nothing when the clock looks right. In JSON the same warning is inside the picture's
    // record.
    printWarning(out, p.clockWarning);
    printGuidance(out, reading.words.next);
    return kSolved;
}

} // namespace

// The keys are listed in the order pole prints them, by the same groups: picture, axis,
// corrections, words.
Command poleCommand() {
    return {"pole",
            "PICTURE",
            "the mount's axis at a pixel offset from the centre, as axisaim's Pole tab",
            "  Reads the mount's axis at a pixel offset from the picture centre and its\n"
            "  corrections.\n  Defaults: offset 0 0, the first lens preset, Refine on.",
            joined({siteOptions(true),
                    {{"--offset", "X Y",
                      "the axis's pixel offset from the picture centre (default: 0 0)"}},
                    aimOptions(),
                    clockOptions(),
                    readingOptions(true)}),
            joinedKeys({under("pictures[]", pictureKeys()),
                        under("axis", positionKeys("the mount's axis, of date")),
                        {{"axis_uncertainty_arcmin",
                          "the radius about the axis that holds the true axis 9 times in 10"}},
                        correctionKeys(),
                        wordsKeys()}),
            pole};
}
