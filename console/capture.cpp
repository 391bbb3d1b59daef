// aimkit capture: the camera in the loop. Each picture is exposed by the
// camera through its link, saved complete into the folder and then read as
// any other picture (and solved with --solve); Ctrl-C aborts the exposure
// under way and leaves no part-written file.
#include "console/commands.h"
#include "console/reading_io.h"
#include "mount/camera_link.h"
#include "pictures/picture_format.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"

#include <filesystem>

namespace {

// Checks the numbers, the loop choice and the folder before the camera is contacted, then connects
// one link and reuses it for each picture. Each pass exposes and saves a picture, reads it back
// from the folder for its size, solves it when asked, and reports it as one JSON object and one
// line of text. Failures leave as exceptions that runAimkit turns into exit statuses: a bad
// address becomes UsageError, a CameraStopped becomes Interrupted. The interrupt flag reaches the
// link through the stop callback and is asked again after each picture.
MountAddress serverOnly(const std::string& text) {
    try {
        return parseCameraAddress(text);
    } catch (const MountAddressError& e) {
        throw UsageError(e.what());
    }
}

// Uses only the host and port, so a device named in the address has no effect here. A server
// without cameras is still a success: the JSON holds an empty list, a note says so, and the status
// is kSolved.
int listCameras(CommandContext& context, const std::string& server) {
    const MountAddress a = serverOnly(server);
    auto camera = makeCameraLink();
    const std::vector<std::string> found = camera->cameras(a.host, a.port);
    // json::arr joins its items as they are, so each name has to be quoted and escaped by
    // json::str first.
    std::vector<std::string> names;
    for (const auto& name : found)
        names.push_back(json::str(name));
    context.out.object({{"cameras", json::arr(names)}});
    if (found.empty())
        context.out.note("the INDI server at " + a.host + ":" + std::to_string(a.port) +
                         " has no camera");
    for (const auto& name : found)
        context.out.line(name);
    return kSolved;
}

int capture(CommandContext& context, const Arguments& args) {
    if (!args.operands.empty()) throw UsageError("capture takes no operand");
    // --list returns before the other options are looked at, so it needs no --camera and a wrong
    // --bin beside it goes unreported.
    if (auto server = args.value("--list")) return listCameras(context, *server);
    const auto given = args.value("--camera");
    if (!given) throw UsageError("capture needs --camera HOST:PORT[/DEVICE] (or --list HOST:PORT)");
    const MountAddress address = serverOnly(*given);
    const double exposure = args.number("--exposure").value_or(2);
    // Written as a negated comparison so that a NaN, which is not above 0, is refused as well.
    if (!(exposure > 0) || exposure > 3600)
        throw UsageError("--exposure takes seconds above 0, up to 3600");
    const double bin = args.number("--bin").value_or(1);
    // The range is tested first, so the cast only sees values an int can hold. 2.5 becomes 2,
    // differs from 2.5 and is refused.
    if (bin < 1 || bin > 16 || bin != static_cast<int>(bin))
        throw UsageError("--bin takes a whole number from 1 to 16");
    const bool loop = args.flag("--loop", false);
    const double count = args.number("--count").value_or(1);
    // The count is 1 both by default and with "--count 1", so has() is what tells whether the
    // option was given.
    if (loop && args.has("--count")) throw UsageError("capture takes --count or --loop, not both");
    if (count < 1 || count != static_cast<long>(count))
        throw UsageError("--count takes a whole number from 1 up");
    const std::string folder = args.value("--out").value_or(".");
    std::error_code ec;
    // With the error code the query does not throw: a missing folder and a failed query both give
    // false and end in the message below, with kError rather than kUsage.
    if (!std::filesystem::is_directory(platform::fsPath(folder), ec))
        throw std::runtime_error("cannot save pictures into \"" + folder + "\": not a folder");
    const bool solve = args.flag("--solve", false);

    Output& out = context.out;
    const auto stop = [] { return interruptRequested(); };
    auto camera = makeCameraLink();
    out.note("connecting to the camera " +
             (address.device.empty() ? address.host + ":" + std::to_string(address.port) +
                                           " (the server's first camera)"
                                     : address.text()));
    try {
        camera->connect(address, CameraLink::Seconds(10), stop);
        camera->setBinning(static_cast<int>(bin));
    } catch (const CameraStopped&) {
        throw Interrupted{};
    }
    // The solver only when the pictures are solved: taking them needs no settings.
    Workspace* w = solve ? &readingWorkspace(context, args) : nullptr;
    // Stays empty without --solve; the loop tests it to decide whether a picture is solved.
    std::optional<Solver> solver;
    SolveOptions options;
    if (w) {
        // Made once and before the first exposure, so whatever the settings or the lens choice
        // throw ends the command before a picture is taken.
        solver.emplace(interruptibleSolver(*w));
        options = solveOptionsFor(*w, chosenLens(*w, args));
    }
    // One unsolved picture is enough for kNotSolved: if the second of three fails, the third being
    // solved does not set this back.
    int status = kSolved;
    // n counts from 1 and is handed to takePicture. With --loop the count is not compared, and
    // only an exception leaves the loop.
    for (long n = 1; loop || n <= static_cast<long>(count); ++n) {
        // Below one second two decimals are shown, so 0.25 s does not read as 0.3 s.
        out.note("exposing " + formatFixed(exposure, exposure < 1 ? 2 : 1) + " s with \"" +
                 camera->device() + "\"" + (loop ? "; Ctrl-C stops" : ""));
        std::string path;
        try {
            path = takePicture(*camera, exposure, folder, static_cast<int>(n), stop);
        } catch (const CameraStopped& e) {
            // Interrupted carries no text, so the link's own message is printed before it is
            // thrown.
            out.note(e.what());
            throw Interrupted{};
        }
        // Read as any picture of the folder: its header and pixels.
        GreyPicture grey = readGreyPicture(path, 8);
        // The values are JSON text already. The keys here and "picture" below must match those
        // declared in captureCommand, which are the ones 'aimkit help --json capture' prints.
        json::Members m = {{"file", json::str(path)},
                           {"camera", json::str(camera->device())},
                           {"exposure", json::num(exposure)},
                           {"binning", json::num(bin)},
                           {"width", json::num(grey.fullWidth)},
                           {"height", json::num(grey.fullHeight)}};
        std::string said = platform::extractFileName(path) + ": " + std::to_string(grey.fullWidth) +
                           " x " + std::to_string(grey.fullHeight) + " pixels";
        if (solver) {
            AlignmentPicture p;
            p.outcome =
                solver->solve(path, options, args.flag("--refine", false), nullptr, p.solved);
            raiseUnlessRan(p.outcome);
            const PictureRecord record = recordOf(path, p, std::nullopt);
            // Added for an unsolved picture too, so its record and message still reach the JSON.
            m.push_back({"picture", record.toJson()});
            if (p.solvedOk())
                said += ", solved: R.A. " + RATOSTR(normalizedRa(p.solved.field.ra)) + ", Dec. " +
                        DECTOSTR(p.solved.field.dec);
            else {
                said += ", not solved: " + record.message;
                status = kNotSolved;
            }
        }
        out.object(m);
        out.line(said);
        // Asked only after the picture is reported, so an interrupt that came while it was read
        // does not lose its result. It also applies after the last picture, where the command then
        // ends with kInterrupted instead of its status.
        endIfInterrupted();
    }
    return status;
}

} // namespace

// The defaults named in these texts are repeated as fallbacks in capture(), so change both
// together. That includes readingOptions(false), which must agree with the fallback capture()
// gives for --refine.
Command captureCommand() {
    return {"capture",
            "",
            "takes pictures with an INDI camera into a folder and reads each one; --list "
            "names the server's cameras",
            "  Exposes the camera (an INDI server and its camera device), receives each\n"
            "  picture as FITS, writes it complete into the folder and reads it as any\n"
            "  other picture: its size, and with --solve where it points. --count takes\n"
            "  that many pictures, --loop goes on until Ctrl-C, which aborts the exposure\n"
            "  under way (exit 130) and leaves no part-written file. --list HOST:PORT names\n"
            "  the server's cameras. Defaults: 2 s, binning 1, one picture, the current\n"
            "  folder, the server's first camera when no device is named.",
            joined({{{"--camera", "HOST:PORT[/DEVICE]", "the INDI server and the camera's device"},
                     {"--list", "HOST:PORT", "name the server's camera devices and stop"},
                     {"--exposure", "S", "exposure time in seconds (default 2)"},
                     {"--bin", "N", "binning N x N (default 1)"},
                     {"--out", "FOLDER", "where the pictures are saved (default: here)"},
                     {"--count", "N", "take N pictures (default 1)"},
                     {"--loop", "", "take pictures until Ctrl-C"},
                     {"--solve", "", "solve each picture with the lens preset"}},
                    readingOptions(false)}),
            joinedKeys({{{"cameras", "the server's camera devices (--list)"},
                         {"file", "the picture saved (one object per picture)"},
                         {"camera", "the camera's device"},
                         {"exposure", "exposure time, seconds"},
                         {"binning", "binning"},
                         {"width", "the picture's width, pixels"},
                         {"height", "the picture's height, pixels"}},
                        under("picture", pictureKeys())}),
            capture};
}
