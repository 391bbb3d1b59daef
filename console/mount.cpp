// aimkit mount, sync and center: the mount in the loop through its link.
// Every command says what the mount is doing on the error stream, never
// slews unless asked to, and stops the mount on Ctrl-C (abort sent).
#include "console/commands.h"
#include "console/reading_io.h"
#include "mount/centering.h"
#include "mount/move_limit.h"
#include "pictures/picture_watch.h"
#include "platform/clock.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;

// Shared by the option tables of mount, sync and center, so the three describe the same default in
// the same words.
OptionSpec mountOption() {
    return {"--mount", "HOST:PORT/DEVICE",
            "the INDI server and the mount's device (default: the one used last, else "
            "localhost:7624/Telescope Simulator); remembered once it answers"};
}

// The mount of --mount or the remembered one, connected; a working address
// is remembered for the next time.
std::unique_ptr<MountLink> connectedMount(CommandContext& context, const Arguments& args) {
    // The remembered address is the starting value. It is used as it stands without --mount, and
    // is handed to the parser together with the given text when there is one.
    Workspace& w = context.workspace();
    MountAddress address = rememberedMountAddress(w.store.preferences());
    if (auto given = args.value("--mount")) try {
            address = parseMountAddress(*given, address);
        } catch (const MountAddressError& e) {
            // A malformed address becomes a usage error here, before any connection is tried.
            throw UsageError(e.what());
        }
    // Said before connecting, so that a wait on a server that does not answer is explained.
    context.out.note("connecting to the mount " + address.text());
    auto mount = makeMountLink();
    try {
        // The last argument is polled for Ctrl-C. A stop at this stage is turned into Interrupted,
        // the same exception the rest of the command uses for an interrupt.
        mount->connect(address, MountLink::Seconds(10), [] { return interruptRequested(); });
    } catch (const MountStopped&) {
        throw Interrupted{};
    }
    std::string error;
    // Reached only after connect has returned, so an address that failed does not replace the one
    // remembered. Not being able to save is a note and no more: the mount is connected and the
    // command can go on.
    if (args.has("--mount") && !rememberMountAddress(w.store, address, error))
        context.out.note("the mount's address is not remembered: " + error);
    return mount;
}

// Degrees in, arc-seconds out with one decimal: 0.0125 degrees times 3600 gives 45.0".
std::string arcsecondsText(double degrees) {
    return formatFixed(degrees * 3600, 1) + "\"";
}

// The prefix goes before each key, so that several positions fit in one flat object:
// "mount_before_" gives "mount_before_ra". Angles are in radians. Only the R.A. text is
// normalized; the number is written as it was passed.
json::Members positionMembers(const std::string& prefix, double ra, double dec) {
    return {{prefix + "ra", json::num(ra)},
            {prefix + "dec", json::num(dec)},
            {prefix + "ra_text", json::str(RATOSTR(normalizedRa(ra)))},
            {prefix + "dec_text", json::str(DECTOSTR(dec))}};
}

// The keys of positionMembers.
std::vector<JsonKey> prefixed(const std::string& prefix, std::vector<JsonKey> keys) {
    // Works on its own copy of the keys, taken by value, and changes them in place. The prefix
    // must be the one given to positionMembers, or the help would describe keys that are not
    // printed.
    for (auto& k : keys)
        k.path = prefix + k.path;
    return keys;
}

// A stop asked while the mount moves: the abort has been sent.
[[noreturn]] void stopped(Output& out, const MountStopped& e) {
    // The reason is printed first, because Interrupted carries no words of its own from here.
    out.note(e.what());
    throw Interrupted{};
}

// Serves both "status" and "stop": a stop adds the abort in front, then prints the same report.
int mountStatus(CommandContext& context, const Arguments& args) {
    // The count is tested first, so operands[0] is read only when it exists. A wrong word ends
    // here, before the mount is contacted.
    if (args.operands.size() != 1 || (args.operands[0] != "status" && args.operands[0] != "stop"))
        throw UsageError("mount takes \"status\" or \"stop\"");
    auto mount = connectedMount(context, args);
    Output& out = context.out;
    if (args.operands[0] == "stop") {
        // "Stopped" is said only when abort() confirms it. Otherwise the command fails with a
        // MountError that sends the user to the mount itself, since it may still be moving.
        if (!mount->abort())
            throw MountError("abort sent, but the mount \"" + mount->status().device +
                             "\" does not report it stopped: stop it at the mount");
        out.note("abort sent, the mount is stopped");
    }
    // Read after the abort, so that with "stop" the state shown is the one that followed it.
    const MountStatus s = mount->status();
    // The site is optional: without one the JSON has null under "site" and the text form has no
    // Site line.
    const auto site = mount->site();
    json::Members m = {{"device", json::str(s.device)}, {"state", json::str(motionText(s.motion))}};
    for (auto& kv : positionMembers("", s.ra, s.dec))
        m.push_back(kv);
    m.push_back({"site", site ? json::obj({{"latitude", json::num(site->latitude)},
                                           {"longitude", json::num(site->longitude)},
                                           {"elevation", json::num(site->elevation)}})
                              : json::null});
    // Both forms are written without testing which was asked for: Output drops object() in the
    // text form and line() in the JSON form.
    out.object(m);
    out.line("Mount: " + s.device + ", " + motionText(s.motion));
    printPosition(out, "Of date", s.ra, s.dec);
    if (site)
        out.line("Site: latitude " + formatFixed(site->latitude, 4) + ", longitude " +
                 formatFixed(site->longitude, 4));
    return kSolved;
}

// A sync farther than the limit is made only with --force: the mount's
// position is left as it was.
void refuseLargeSync(const Arguments& args, double degrees) {
    // Empty words mean the move is not a large one. The words are made even with --force, but then
    // they stop nothing.
    const std::string words = largeMoveWords("The sync", degrees);
    if (!words.empty() && !args.flag("--force", false))
        throw std::runtime_error(words + " Not synced: --force syncs all the same");
}

// Reads the mount's position, solves the picture near it, brings the solved centre to the date,
// measures the gap and only then syncs. Each way out before mount->sync leaves the mount's
// position untouched.
int syncPicture(CommandContext& context, const Arguments& args) {
    if (args.operands.size() != 1) throw UsageError("sync takes one picture");
    OnePicture one = onePicture(context, args);
    // These names refer to the parts of one and are not copies, so one has to live as long as they
    // are used.
    auto& [w, file, options, solver] = one;
    Output& out = context.out;
    // Connected after onePicture has checked the options and the file, so a mistyped path ends the
    // command without contacting the mount.
    auto mount = connectedMount(context, args);
    // Serves twice: as the hint for the solver and as the position the offset is measured from. It
    // must be read before the sync, which changes what the mount reports.
    const MountStatus before = mount->status();
    // A copy, so the hint holds for this one solve and the options of the command stay as they
    // were.
    SolveOptions hinted = options;
    SolveHint hint;
    hint.position = true;
    // The mount reports coordinates of date while the hint is in J2000, hence the conversion. The
    // call fills in hint.ra and hint.dec.
    j2000OfMountPosition(before.ra, before.dec, platform::nowLocal(), hint.ra, hint.dec);
    hinted.hint = hint;
    AlignmentPicture p;
    p.outcome = solver.solve(file, hinted, args.flag("--refine", false), nullptr, p.solved);
    // After this line the picture either solved or did not; an interrupt or a solver that failed
    // to run has left by exception.
    raiseUnlessRan(p.outcome);
    // No shooting time is passed, so "exif_time" and "time" are null in this command's JSON.
    const PictureRecord record = recordOf(file, p, std::nullopt);
    if (!p.solvedOk()) return notSolved(out, {record}, "Sorry: ", record.message);
    double ra, dec;
    // The solver's centre is J2000. Brought to the date, it is in the same frame as the mount's
    // own position, so the offset below does not include precession.
    mountPositionOfDate(p.solved.field.ra, p.solved.field.dec, platform::nowLocal(), ra, dec);
    // In degrees; the messages multiply by 60 for arc-minutes, so 0.25 is shown as 15.00'.
    const double was = offsetDegrees(before.ra, before.dec, ra, dec);
    // Has to stand before the sync: it refuses by throwing.
    refuseLargeSync(args, was);
    out.note("syncing the mount to the picture's centre (it was " + formatFixed(was * 60, 2) +
             "' off)");
    mount->sync(ra, dec);
    // Asked again rather than assumed, so the last line shows what the mount reports and not what
    // was sent to it.
    const MountStatus after = mount->status();
    json::Members m = {{"pictures", json::arr({record.toJson()})}};
    for (auto& kv : positionMembers("", ra, dec))
        m.push_back(kv);
    // Three positions share the object: the picture's centre without a prefix, the mount before
    // and the mount after. Without distinct prefixes their keys would collide.
    for (auto& kv : positionMembers("mount_before_", before.ra, before.dec))
        m.push_back(kv);
    m.push_back({"offset", json::num(was)});
    for (auto& kv : positionMembers("mount_", after.ra, after.dec))
        m.push_back(kv);
    out.object(m);
    out.line("Synced to R.A. " + RATOSTR(ra) + " Dec. " + DECTOSTR(dec) + " (of date)");
    out.line("The mount was " + formatFixed(was * 60, 2) + "' off; it now reads R.A. " +
             RATOSTR(after.ra) + " Dec. " + DECTOSTR(after.dec));
    return kSolved;
}

// The next complete picture in the folder once the mount has stopped; a
// stop request ends the wait.
std::string nextPictureIn(const std::string& folder, Output& out, double limitSeconds) {
    PictureWait wait(folder, {endIfInterrupted, [&](PictureWatch::State, const std::string& said) {
                                  out.note(said);
                              }});
    if (auto path = wait.next(std::chrono::duration<double>(limitSeconds))) return *path;
    // Ends the whole centering and not just one try: centerTarget catches this as a
    // std::exception, sends an abort and passes it on.
    throw std::runtime_error("no new picture in \"" + folder + "\" within " +
                             formatFixed(limitSeconds, 0) + " s");
}

// Checks the operands, the folder and the limits first, then connects and hands the loop to
// Centering. What stays here is supplying pictures, printing the tries and stopping the mount when
// the loop ends by an exception.
int centerTarget(CommandContext& context, const Arguments& args) {
    if (args.operands.size() != 2) throw UsageError("center takes R.A. and Dec.");
    const auto ra = parseRightAscension(args.operands[0]);
    const auto dec = parseDeclination(args.operands[1]);
    if (!ra) throw UsageError("\"" + args.operands[0] + "\" is not a right ascension");
    if (!dec) throw UsageError("\"" + args.operands[1] + "\" is not a declination");
    const auto folder = args.value("--watch");
    if (!folder) throw UsageError("center needs --watch FOLDER");
    std::error_code ec;
    // The form with an error code does not throw: a folder that is missing and one that cannot be
    // examined both give false and the same message.
    if (!std::filesystem::is_directory(platform::fsPath(*folder), ec))
        throw std::runtime_error("cannot watch \"" + *folder + "\": not a folder");
    CenterRequest request;
    request.ra2000 = *ra;
    request.dec2000 = *dec;
    if (auto v = args.number("--tolerance")) {
        if (*v <= 0) throw UsageError("--tolerance takes arc-minutes above 0");
        // Given in arc-minutes, kept in degrees: 1.5 becomes 0.025.
        request.tolerance = *v / 60;
    }
    // Bounded: a count or a time past these would overflow the clock's and
    // the counter's types, and means nothing at the telescope anyway.
    constexpr double kMostTries = 1000, kLongestWait = 86400;
    if (auto v = args.number("--tries")) {
        // The range is written as a negated "within", so a value that is not a number is refused
        // too. The floor test turns away 2.5.
        if (!(*v >= 1 && *v <= kMostTries) || *v != std::floor(*v))
            throw UsageError("--tries takes a whole number from 1 to 1000");
        // The checks above make this conversion exact: a whole number from 1 to 1000.
        request.tries = static_cast<int>(*v);
    }
    if (auto v = args.number("--slew-limit")) {
        if (!(*v > 0 && *v <= kLongestWait))
            throw UsageError("--slew-limit takes seconds above 0, at most 86400 (a day)");
        request.slewLimit = MountLink::Seconds(*v);
    }
    // This default is held here and repeated in the help of --picture-limit; the two have to be
    // changed together. It counts for each picture, as nextPictureIn gets it anew at each call.
    double pictureLimit = 600;
    if (auto v = args.number("--picture-limit")) {
        if (!(*v > 0 && *v <= kLongestWait))
            throw UsageError("--picture-limit takes seconds above 0, at most 86400 (a day)");
        pictureLimit = *v;
    }
    // Comes before solveOptionsFor, because it writes the reading options into the workspace from
    // which the solve options are built.
    Workspace& w = readingWorkspace(context, args);
    const SolveOptions options = solveOptionsFor(w, chosenLens(w, args));
    Solver solver = interruptibleSolver(w);
    Output& out = context.out;
    auto mount = connectedMount(context, args);
    // The mount and the solver are declared earlier, so they are destroyed after centering, which
    // works with them.
    Centering centering(*mount, solver, options, request);
    // Called with the result of a try; prints one JSON object or one text line for it.
    auto onTry = [&](const CenterTry& t) {
        json::Members m = {{"try", json::num(t.number)},
                           {"picture", json::str(t.picture)},
                           {"solved", json::boolean(t.solved)}};
        // An unsolved try has no position to print, so it leaves with the message alone and
        // carries neither "offset" nor "centred".
        if (!t.solved) {
            m.push_back({"message", json::str(t.message)});
            out.object(m);
            out.line("Try " + std::to_string(t.number) + ": " +
                     platform::extractFileName(t.picture) + " not solved: " + t.message);
            return;
        }
        for (auto& kv : positionMembers("", t.ra, t.dec))
            m.push_back(kv);
        m.push_back({"offset", json::num(t.offset)});
        m.push_back({"centred", json::boolean(t.centred)});
        m.push_back({"synced", json::boolean(t.synced)});
        out.object(m);
        // "Centred" is tested before "synced", so a try with both set is reported as centred. With
        // neither set the line ends at the distance.
        out.line("Try " + std::to_string(t.number) + ": R.A. " + RATOSTR(t.ra) + " Dec. " +
                 DECTOSTR(t.dec) + ", " + arcsecondsText(t.offset) + " from the target" +
                 (t.centred  ? ": centred"
                  : t.synced ? ": synced, slewing again"
                             : ""));
    };
    bool centred = false;
    try {
        centred = centering.run([&] { return nextPictureIn(*folder, out, pictureLimit); }, onTry,
                                [] { return interruptRequested(); },
                                [&](const std::string& s) { out.note(s); });
    } catch (const MountStopped& e) {
        stopped(out, e);
    } catch (const Interrupted&) {
        mount->abort(); // Ctrl-C between slews: nothing moves afterwards
        throw;
    } catch (const MountError&) {
        // A failure of the mount itself is passed on without another abort from here.
        throw;
    } catch (const std::exception&) {
        // Covers failures outside the mount, such as no picture within the limit. The abort goes
        // out before the error is reported, so the mount is not left moving by a command that has
        // ended.
        mount->abort();
        throw;
    }
    if (!centred) {
        // The tolerance is turned back into arc-minutes: 0.025 degrees is shown as 1.50'. Spending
        // the tries is an ordinary result with its own exit code, and no abort is sent for it
        // here.
        out.error("Sorry: not within " + formatFixed(request.tolerance * 60, 2) + "' after " +
                  std::to_string(request.tries) + " tries");
        return kNotSolved;
    }
    return kSolved;
}

} // namespace

// The keys listed must follow what mountStatus prints. A dotted path such as "site.latitude" names
// a member of the nested object.
Command mountCommand() {
    return {"mount",
            "status|stop",
            "the mount's position of date, state and site (status), or stops it (stop)",
            "  Connects to the mount through its INDI server and prints where it points (of\n"
            "  date), what it is doing and its site. \"stop\" sends an abort first.",
            {mountOption(), {"--json", "", "print the result as JSON"}},
            joinedKeys({{{"device", "the mount's device"},
                         {"state", "\"stopped\", \"slewing\", \"tracking\" or \"parked\""}},
                        positionKeys("where the mount points, of date"),
                        {{"site", "the mount's site, or null"},
                         {"site.latitude", "degrees north"},
                         {"site.longitude", "degrees east"},
                         {"site.elevation", "metres"}}}),
            mountStatus};
}

// The prefixes "mount_before_" and "mount_" repeat those syncPicture gives to positionMembers; a
// change to one side needs the other.
Command syncCommand() {
    return {"sync",
            "PICTURE",
            "tells the mount where it really points: the centre of a picture it took",
            "  Solves the picture (the mount's position as the hint) and syncs the mount to\n"
            "  its centre, precessed to the date. The mount does not move.",
            joined({{mountOption(),
                     {"--force", "",
                      "sync even when the picture's centre lies more than 10 degrees from "
                      "where the mount says it points"}},
                    readingOptions(false)}),
            joinedKeys({under("pictures[]", pictureKeys()),
                        positionKeys("the picture's centre of date, the mount synced to it"),
                        prefixed("mount_before_", positionKeys("where the mount said it pointed")),
                        {{"offset", "how far that was from the centre, degrees"}},
                        prefixed("mount_", positionKeys("where the mount says it points after"))}),
            syncPicture};
}

// The keys cover both shapes of object that centerTarget prints: "message" comes with an unsolved
// try, while the position, "offset", "centred" and "synced" come with a solved one.
Command centerCommand() {
    return {
        "center",
        "RA DEC",
        "slews to a J2000 target and centres it with the pictures that land in a folder",
        "  Slews the mount to the target (degrees, or 05:34:32 -05:23:28 as hours and\n"
        "  degrees), takes the next complete picture in the folder, solves it near the\n"
        "  mount's position, syncs the mount to it and slews again, until the picture's\n"
        "  centre is within the tolerance or the tries are spent. One line (or JSON\n"
        "  object) per picture. Ctrl-C stops the mount (exit 130); a mount that fails\n"
        "  is stopped (abort sent) and the command ends with its reason (exit 3).",
        joined({{{"--watch", "FOLDER", "the folder the camera writes into", "", true},
                 {"--tolerance", "ARCMIN", "how close is centred (default: 1)"},
                 {"--tries", "N", "pictures at most (default: 3)"},
                 {"--slew-limit", "SECONDS", "the longest a slew may take (default: 180)"},
                 {"--picture-limit", "SECONDS", "the longest wait for a picture (default: 600)"},
                 mountOption()},
                readingOptions(false)}),
        joinedKeys({{{"try", "the picture's number (one object per picture)"},
                     {"picture", "the picture read"},
                     {"solved", "true when it solved"},
                     {"message", "why it did not solve"}},
                    positionKeys("the picture's centre of date"),
                    {{"offset", "its distance from the target, degrees"},
                     {"centred", "true when within the tolerance"},
                     {"synced", "true when the mount was synced to it"}}}),
        centerTarget};
}
