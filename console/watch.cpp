// aimkit watch: every new complete picture in the camera's folder is the
// next alignment reading, with the plain-words advice.
#include "console/commands.h"
#include "console/reading_io.h"
#include "pictures/picture_watch.h"
#include "platform/folders.h"

#include <chrono>
#include <filesystem>

namespace {

// One picture of the folder: the next step of the session, printed as it is
// made. A picture that fails leaves the session as it was.
void watchStep(Output& out, AlignmentSession& session, const SolveOptions& options, bool refine,
               const Site& site, const Arguments& args, const std::string& path) {
    // The lines of text carry the short name, the JSON object the full path.
    const std::string file = platform::extractFileName(path);
    // Members gather here and are printed once on each way out, so a picture gives one object.
    json::Members m = {{"file", json::str(path)}};
    // Used only while m still holds nothing but the file, so a failed picture's object has just
    // file, step and message.
    auto failed = [&](const std::string& message) {
        m.push_back({"step", json::str("failed")});
        m.push_back({"message", json::str(message)});
        out.object(m);
        out.line(file + ": not read: " + message);
    };
    AlignmentSession::Result r;
    // An exception derived from std::exception becomes a failed picture, and the watch goes on
    // with the next one. Anything else passes through and ends the command.
    try {
        requirePicture(path);
        r = session.follow(
            path, options, refine, [&] { return site; }, nullptr);
        // Comes before the site check, so that only a solve that really ran is offered for a
        // second reading.
        raiseUnlessRan(r.picture.outcome);
        r = readIfSiteChecked(session, r, site, args, out);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    const SolveOutcome& o = r.picture.outcome;
    // Two different failures: here the picture did not solve, while on the next line it solved but
    // the session refused it as a reading.
    if (!o.solved()) return failed(o.message + (o.cause.empty() ? "" : ": " + o.cause));
    if (!r.refusal.empty()) return failed(r.refusal);
    m.push_back({"step", json::str(stepName(r.step))});
    // Asked for after the reading has been taken in, so it names the step that follows. The one
    // value serves both the JSON and the text.
    const Guidance next = session.guidance();
    for (auto& kv : guidanceMembers(next))
        m.push_back(kv);
    // This warning belongs to the picture and not to the reading, so a first picture can carry it
    // too. The key is left out when there is nothing to warn of.
    const std::string& clockWarning = r.picture.clockWarning;
    if (!clockWarning.empty()) m.push_back({"clock_warning", json::str(clockWarning)});
    // A first picture has nothing to be compared with and so no corrections. It must return here,
    // because the code below reads results that only later steps bring.
    if (r.step == AlignmentStep::First) {
        if (!r.restart.empty()) m.push_back({"new_chain", json::str(r.restart)});
        out.object(m);
        if (!r.restart.empty()) out.line(file + ": starts a new alignment: " + r.restart);
        out.line(file + ": first picture solved");
        printWarning(out, clockWarning);
        printGuidance(out, next);
        return;
    }
    // Past the first step one of the two readings is expected to be there: second if set, else
    // adjusted, which is read without a test.
    const Corrections& c = r.second ? r.second->corrections : r.adjusted->corrections;
    for (auto& kv : r.second ? readingMembers(*r.second, site.latitude)
                             : readingMembers(*r.adjusted, site.latitude))
        m.push_back(kv);
    const ReadingWords& words = *r.words;
    // Only the advice and the clock are added. wordsMembers would bring next and guidance as well,
    // and those are already in m.
    for (auto& kv : adviceMembers(words.advice))
        m.push_back(kv);
    m.push_back({"clock", json::str(words.clock)});
    out.object(m);
    out.line(file + ": " + stepName(r.step) + " picture solved");
    printCorrections(out, c, site.latitude);
    printAdvice(out, words.advice);
    out.line(words.clock);
    // The reading's own warning comes first, then the camera clock's; they are independent and
    // both may appear.
    printWarning(out, r.second ? r.second->warning : r.adjusted->warning);
    printWarning(out, clockWarning);
    printGuidance(out, next);
}

// There is no normal return: once the loop at the end is entered, only an exception leaves it.
int watch(CommandContext& context, const Arguments& args) {
    if (args.operands.size() != 1) throw UsageError("watch takes one folder");
    const std::string& folder = args.operands[0];
    // With an error code a folder that is missing or cannot be looked at gives false, and so gets
    // the message below and not a file system exception.
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::fsPath(folder), ec))
        throw std::runtime_error("cannot watch \"" + folder + "\": not a folder");
    const Site given = requiredSite("watch", args);
    Workspace& w = readingWorkspace(context, args);
    // From here on the result of aimedSite is used, for the readings and the printed corrections
    // alike; the site as typed serves only to make it.
    const Site site = aimedSite(given, w);
    const SolveOptions options = solveOptionsFor(w, chosenLens(w, args));
    const bool refine = args.flag("--refine", true);
    Solver solver = interruptibleSolver(w);
    // One session lives through the whole loop. It remembers the pictures before, which is what
    // makes the next one a second picture or an adjustment.
    AlignmentSession session(solver);
    // Half a second between looks, an interrupt seen within a slice.
    PictureWait pictures(folder,
                         {endIfInterrupted,
                          [&](PictureWatch::State state, const std::string& said) {
                              // Any state other than FolderMissing is reported as watching. These
                              // objects have folder and state but no file, which tells them from a
                              // picture's.
                              const bool gone = state == PictureWatch::State::FolderMissing;
                              context.out.note(said);
                              context.out.object(
                                  {{"folder", json::str(folder)},
                                   {"state", json::str(gone ? "missing" : "watching")},
                                   {"message", json::str(said)}});
                          }},
                         std::chrono::milliseconds(500));
    context.out.note("watching " + folder + " for new pictures; Ctrl-C stops");
    const Guidance start = session.guidance();
    // The first JSON object comes before any picture and holds only the next step and its
    // guidance, so a reader of the output cannot count on file or step being there.
    context.out.object(guidanceMembers(start));
    printGuidance(context.out, start);
    // Pictures are taken strictly one at a time: the next is not asked for until the last has been
    // solved and reported, so the session sees them in order.
    for (;;)
        watchStep(context.out, session, options, refine, site, args, *pictures.next());
}

} // namespace

// The declared keys are the union of several kinds of object: the opening guidance, a picture's
// result and a change of the folder. No single line of output holds them all.
Command watchCommand() {
    return {"watch",
            "FOLDER",
            "every new picture in the folder is the next reading: first, second, then "
            "adjustments, each with which way to turn the adjusters; Ctrl-C stops",
            "  Watches the folder the camera writes into: each new picture (JPEG, FITS or\n"
            "  camera RAW), once complete, is the first picture, then the second, then an\n"
            "  adjustment reading, as axisaim's Dual tab does, with the plain-words advice\n"
            "  and the next step. A picture of another part of the sky than the last one,\n"
            "  or shot before it, starts a new alignment. Pictures that fail are reported\n"
            "  and skipped. --json prints one object per line. Ctrl-C stops (exit 130).\n"
            "  Defaults: the first lens preset, Refine on.",
            joined({siteOptions(true), aimOptions(), clockOptions(), readingOptions(true)}),
            joinedKeys({{{"file", "the picture read (one object per picture)"},
                         {"step", "\"first\", \"second\", \"adjusted\" or \"failed\""},
                         {"message", "why the picture failed, or what the folder did"},
                         {"new_chain", "why this first picture starts a new alignment"},
                         {"clock_warning", "the camera's clock looks off, in words"}},
                        readingKeys(true),
                        wordsKeys(),
                        {{"folder", "the folder watched (an object when it goes or comes back)"},
                         {"state", "\"missing\" or \"watching\""}}}),
            watch};
}
