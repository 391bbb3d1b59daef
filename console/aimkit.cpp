// aimkit: the readings of the window tools from the command line, from the
// same code, with the same texts and numbers.
#include "console/json.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/events.h"
#include "platform/folders.h"
#include "platform/process.h"
#include "pointer/an_parameters.h"
#include "pointer/pointing.h"
#include "pointer/preferences.h"
#include "polar/alignment.h"
#include "polar/astro_calcul.h"
#include "polar/exiftool.h"
#include "polar/picture_watch.h"
#include "proto/astrometry_net.h"
#include "proto/numbers.h"
#include "proto/solve_step.h"
#include "proto/work_folder.h"
#include "tools/sky_simulator.h"
#include "tracker/drift_analysis.h"
#include "tracker/drift_table.h"
#ifdef AIMKIT_PLOT
#include "tracker/drift_plot.h"

#include <QGuiApplication>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

namespace {

constexpr int kSolved = 0, kNotSolved = 1, kUsage = 2, kError = 3;

const char* const kUsageText =
    R"(usage: aimkit COMMAND [OPTIONS]

Commands:
  point PICTURE [--lens NAME] [--jnow|--no-jnow] [--refine|--no-refine] [--json]
      where the picture points, as skyaim shows it
  pole PICTURE --lat DEG --lon DEG [--offset X Y] [--lens NAME] [--refine|--no-refine] [--json]
      the mount's axis at a pixel offset from the centre, as axisaim's Pole tab
  axis FIRST SECOND [ADJUSTED ...] --lat DEG --lon DEG [--lens NAME] [--refine|--no-refine] [--json]
      the mount's axis from two pictures, then after each adjustment, as axisaim's Dual tab
  track PICTURE... --out FILE [--lat DEG --lon DEG] [--plot FILE.png] [--lens NAME]
        [--jnow|--no-jnow] [--refine|--no-refine] [--json]
      the drift table that driftaim writes, the drift rates and (with the site)
      the mount axis's error; Ctrl-C stops it with the file whole
  watch FOLDER --lat DEG --lon DEG [--lens NAME] [--refine|--no-refine] [--json]
      every new picture in the folder is the next reading: first, second, then
      adjustments, each with which way to turn the adjusters; Ctrl-C stops
  setup [FOLDER]
      makes the solver tree on top of Debian's astrometry.net (on Windows: checks
      astrometry.net's Cygwin folder; by default where shellscout expects it) and
      records it in the settings every tool reads
  simulate --ra DEG --dec DEG --roll DEG --scale ARCSEC --size WxH --time "YYYY:MM:DD HH:MM:SS" --out FILE.jpg
      renders a sky picture for a known pointing, to practise without a clear night

Every reading takes --classic: solve-field's own star extraction only (the
default makes the star list in aimkit and falls back on it).

Exit status: 0 solved, 1 not solved, 2 wrong usage, 3 error (the solver or a
picture could not be used), 130 interrupted.
'aimkit COMMAND --help' shows one command.
)";

const std::map<std::string, std::string> kCommandHelp = {
    {"point", "usage: aimkit point PICTURE [--lens NAME] [--jnow|--no-jnow] [--refine|--no-refine] "
              "[--json]\n  Solves the picture and prints its centre and rotation as skyaim shows "
              "them.\n  Defaults: the first lens preset, JNow and Refine off.\n"},
    {"pole", "usage: aimkit pole PICTURE --lat DEG --lon DEG [--offset X Y] [--lens NAME] "
             "[--refine|--no-refine] [--json]\n  Reads the mount's axis at a pixel offset from the "
             "picture centre and its corrections.\n  Defaults: offset 0 0, the first lens preset, "
             "Refine on.\n"},
    {"axis",
     "usage: aimkit axis FIRST SECOND [ADJUSTED ...] --lat DEG --lon DEG [--lens NAME] "
     "[--refine|--no-refine] [--json]\n  Finds the mount's axis from two pictures taken "
     "before and after a turn, then\n  re-reads it from each adjustment picture in order.\n  "
     "Defaults: the first lens preset, Refine on.\n"},
    {"track",
     "usage: aimkit track PICTURE... --out FILE [--lat DEG --lon DEG] [--plot FILE.png] "
     "[--lens NAME] [--jnow|--no-jnow] [--refine|--no-refine] [--json]\n  Writes driftaim's "
     "drift table, and beside it FILE-summary.txt: the drift rates and,\n  with the site, the "
     "mount axis's error from the Dec. drift and the field rotation.\n  Ctrl-C stops it with "
     "the file whole.\n  Defaults: the first lens preset, JNow and Refine on.\n"},
    {"watch",
     "usage: aimkit watch FOLDER --lat DEG --lon DEG [--lens NAME] [--refine|--no-refine] "
     "[--json]\n  Watches the folder the camera writes into: each new JPEG, once complete, is "
     "the\n  first picture, then the second, then an adjustment reading, as axisaim's Dual "
     "tab\n  does, with the plain-words advice. Pictures that fail are reported and "
     "skipped.\n  --json prints one object per line. Ctrl-C stops (exit 130).\n  Defaults: "
     "the first lens preset, Refine on.\n"},
    {"setup",
     "usage: aimkit setup [FOLDER]\n  Makes the solver tree (bin/bash, cygpath, the solver's "
     "programs and its\n  backend configuration) on top of Debian's astrometry.net, in FOLDER "
     "or where\n  shellscout expects it, and records it as the solver folder of the settings "
     "file,\n  since an installed program folder cannot hold cygwin.txt. On Windows the folder "
     "is\n  astrometry.net's Cygwin folder: it is checked (bin\\bash.exe), then recorded.\n"},
    {"simulate",
     "usage: aimkit simulate --ra DEG --dec DEG --roll DEG --scale ARCSEC --size WxH "
     "--time \"YYYY:MM:DD HH:MM:SS\" --out FILE.jpg [--seed N]\n  Renders a sky picture "
     "(J2000 centre, roll from north through east) from the\n  installed star catalogue, "
     "with the EXIF shooting time and size.\n"},
};

struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
struct Interrupted {};
// A solve that could not run: the one-line message and its cause.
struct SolveFailed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

volatile std::sig_atomic_t interrupted = 0;
void onInterrupt() {
    interrupted = 1;
}

struct Options {
    std::string command;
    std::vector<std::string> pictures;
    std::optional<std::string> lens, lat, lon, out, plot, ra, dec, roll, scale, size, time, seed;
    std::optional<bool> jnow, refine;
    std::string offsetX = "0", offsetY = "0";
    bool json = false, help = false, classic = false;
};

Options parse(const std::vector<std::string>& argv) {
    Options o;
    const int argc = static_cast<int>(argv.size());
    if (argc < 2) throw UsageError("a command is needed");
    o.command = argv[1];
    if (o.command == "--help" || o.command == "-h") {
        o.help = true;
        o.command.clear();
        return o;
    }
    if (!kCommandHelp.count(o.command)) throw UsageError("unknown command \"" + o.command + "\"");
    for (int i = 2; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw UsageError(a + " needs a value");
            return argv[++i];
        };
        if (a == "--help" || a == "-h")
            o.help = true;
        else if (a == "--json")
            o.json = true;
        else if (a == "--classic")
            o.classic = true;
        else if (a == "--jnow")
            o.jnow = true;
        else if (a == "--no-jnow")
            o.jnow = false;
        else if (a == "--refine")
            o.refine = true;
        else if (a == "--no-refine")
            o.refine = false;
        else if (a == "--lens")
            o.lens = value();
        else if (a == "--lat")
            o.lat = value();
        else if (a == "--lon")
            o.lon = value();
        else if (a == "--plot")
            o.plot = value();
        else if (a == "--out")
            o.out = value();
        else if (a == "--ra")
            o.ra = value();
        else if (a == "--dec")
            o.dec = value();
        else if (a == "--roll")
            o.roll = value();
        else if (a == "--scale")
            o.scale = value();
        else if (a == "--size")
            o.size = value();
        else if (a == "--time")
            o.time = value();
        else if (a == "--seed")
            o.seed = value();
        else if (a == "--offset") {
            o.offsetX = value();
            o.offsetY = value();
        } else if (a.size() > 1 && a[0] == '-' && a != "-")
            throw UsageError("unknown option " + a);
        else
            o.pictures.push_back(a);
    }
    return o;
}

// A number option; a text that is not a number is a usage error naming it.
double number(const std::string& option, const std::string& text) {
    try {
        return parseNumber(text);
    } catch (const NumberError&) {
        throw UsageError(option + ": \"" + text + "\" is not a number");
    }
}

void loadSettings() {
    LOADPARAMS(
        SettingsVariant::ReadOnly,
        [](const std::string& m) {
            std::fprintf(stderr, "aimkit: %s: no settings file at %s, using the defaults\n",
                         m.c_str(), PARAMFILE.c_str());
        },
        platform::programConfigFolder(), platform::programName());
    if (!CYGWIN_PATH.empty()) return;
    CYGWIN_PATH = readCygwinLocation(platform::programFolder());
    if (CYGWIN_PATH.empty())
        std::fprintf(stderr, "aimkit: no solver folder in the settings and no cygwin.txt next to "
                             "aimkit: run shellscout, or choose the folder in skyaim\n");
}

TLens chosenLens(const Options& o) {
    if (!o.lens) return LENSES.front();
    for (const auto& l : LENSES)
        if (l.NAME == *o.lens) return l;
    throw UsageError("no lens preset named \"" + *o.lens + "\"");
}

void requirePicture(const std::string& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::fsPath(path), ec))
        throw std::runtime_error("cannot read picture \"" + path + "\"");
}

// One picture of the JSON output: its field solution as the reading used it.
struct PictureRecord {
    std::string file;
    bool solved = false;
    std::string message, cause;
    SolvedPicture solution;
    std::optional<std::string> exifTime;
    std::optional<double> time;

    std::string toJson() const {
        auto n = [&](double v) { return solved ? json::num(v) : json::null; };
        return json::obj({{"file", json::str(file)},
                          {"solved", json::boolean(solved)},
                          {"message", json::str(message)},
                          {"ra", n(solution.field.ra)},
                          {"dec", n(solution.field.dec)},
                          {"rotation", n(solution.field.rotation)},
                          {"scale", n(solution.field.scale)},
                          {"exif_time", exifTime ? json::str(*exifTime) : json::null},
                          {"time", time ? json::num(*time) : json::null}});
    }
};

std::string exiftoolPath() {
    return platform::programFolder();
}

// The run's working folder and the solve setup; an interrupt cancels a solve.
std::unique_ptr<WorkFolder> work;
SolverSetup setup() {
    return solverSetup(runFolder(work), [] { return interrupted != 0; });
}

// A solve that did not run, or was cancelled, ends the command; a field that
// did not solve is the caller's to report.
void raiseUnlessRan(const SolveOutcome& o) {
    if (o.status == SolveStatus::Cancelled || interrupted) throw Interrupted{};
    if (o.status == SolveStatus::Failed) throw SolveFailed(o.message + ": " + o.cause);
}

// Solves one picture for a reading; the shooting time is read when `needTime`.
// The options of a solve: the preset's, the classic path when asked (or
// preferred), and what the reading already knows.
SolveOptions optionsFor(const Options& o, const TLens& lens,
                        std::optional<SolveHint> hint = std::nullopt) {
    SolveOptions options = lensOptions(lens);
    static const bool preferred = classicSolvingPreferred(); // the file, read once a run
    options.classic = o.classic || preferred;
    options.hint = hint;
    return options;
}

// needTime: the reading needs the shooting time (an error without it);
// otherwise it is read only for the JSON output (exiftool takes a while).
PictureRecord solveForReading(const std::string& path, const SolveOptions& options, bool refine,
                              bool needTime, bool wantTime = true) {
    requirePicture(path);
    PictureRecord r;
    r.file = path;
    SolveOutcome o = solvePicture(setup(), path, options, refine, nullptr, r.solution);
    raiseUnlessRan(o);
    r.solved = o.solved();
    r.message = o.message;
    r.cause = o.cause;
    if (!r.solved) return r;
    if (!needTime && !wantTime) return r;
    std::string source = shootingTimeSource(r.solution, options);
    if (needTime) {
        ShootingTime when = readShootingTime(exiftoolPath(), source);
        r.exifTime = when.text;
        r.time = when.time;
    } else {
        try {
            ShootingTime when = readShootingTime(exiftoolPath(), source);
            r.exifTime = when.text;
            r.time = when.time;
        } catch (const std::exception&) {
            r.exifTime.reset(); // skyaim reads no EXIF: a picture without it still points
            r.time.reset();
        }
    }
    return r;
}

std::string position(double ra, double dec) {
    ra = normalizedRa(ra);
    return json::obj({{"ra", json::num(ra)},
                      {"dec", json::num(dec)},
                      {"ra_text", json::str(RATOSTR(ra))},
                      {"dec_text", json::str(DECTOSTR(dec))}});
}

void printJson(const json::Members& members) {
    std::printf("%s\n", json::obj(members).c_str());
}

int fail(const Options& o, const std::vector<PictureRecord>& pictures, const std::string& prefix,
         const std::string& message) {
    std::fprintf(stderr, "%s%s\n", prefix.c_str(), message.c_str());
    if (!pictures.empty() && !pictures.back().cause.empty())
        std::fprintf(stderr, "aimkit: %s: %s\n", pictures.back().file.c_str(),
                     pictures.back().cause.c_str());
    if (o.json) {
        std::vector<std::string> items;
        for (const auto& p : pictures)
            items.push_back(p.toJson());
        printJson({{"pictures", json::arr(items)}});
    }
    return kNotSolved;
}

int point(const Options& o) {
    if (o.pictures.size() != 1) throw UsageError("point takes one picture");
    const TLens lens = chosenLens(o);
    PictureRecord p = solveForReading(o.pictures[0], optionsFor(o, lens), o.refine.value_or(false),
                                      false, o.json);
    if (!p.solved) return fail(o, {p}, "Sorry: ", p.message);
    const bool jnow = o.jnow.value_or(false);
    const FieldSolution& f = p.solution.field;
    double ra = f.ra, dec = f.dec;
    const double now = platform::nowLocal();
    if (jnow) J2000TOJNOW(ra, dec, now, ra, dec);
    ra = normalizedRa(ra);
    PointingTexts t = pointingTexts(f.ra, f.dec, f.rotation, jnow, now);
    if (o.json) {
        printJson({{"pictures", json::arr({p.toJson()})},
                   {"ra", json::num(ra)},
                   {"dec", json::num(dec)},
                   {"rotation", json::num(f.rotation)},
                   {"ra_text", json::str(t.ra)},
                   {"ra_degrees_text", json::str(t.raDegrees)},
                   {"dec_text", json::str(t.dec)},
                   {"rotation_text", json::str(t.rotation)}});
    } else {
        std::printf("R.A. %s\nR.A. %s\nDec. %s\nRot. %s\n", t.ra.c_str(), t.raDegrees.c_str(),
                    t.dec.c_str(), t.rotation.c_str());
    }
    return kSolved;
}

Site siteOf(const Options& o) {
    if (!o.lat || !o.lon) throw UsageError(o.command + " needs --lat DEG and --lon DEG");
    return {number("--lat", *o.lat) / 180 * std::numbers::pi,
            number("--lon", *o.lon) / 180 * std::numbers::pi};
}

json::Members correctionMembers(const Corrections& c, double latitude) {
    return {{"az", json::num(c.az)},
            {"ele", json::num(c.slope)},
            {"az_text", json::str(arcminText(c.az))},
            {"ele_text", json::str(elevationText(c.slope, latitude))}};
}

// A reading that does not look like one of this mount (strayReadingWarning).
void printWarning(const std::string& warning) {
    if (!warning.empty()) std::printf("Warning: %s\n", warning.c_str());
}

void printCorrections(const Corrections& c, double latitude) {
    std::printf("Az: %s\nEle: %s\n", arcminText(c.az).c_str(),
                elevationText(c.slope, latitude).c_str());
}

int pole(const Options& o) {
    if (o.pictures.size() != 1) throw UsageError("pole takes one picture");
    const Site s = siteOf(o);
    const double offsetX = number("--offset", o.offsetX), offsetY = number("--offset", o.offsetY);
    const TLens lens = chosenLens(o);
    PictureRecord p =
        solveForReading(o.pictures[0], optionsFor(o, lens), o.refine.value_or(true), true);
    if (!p.solved) return fail(o, {p}, "Sorry: ", p.message);
    int width = 0, height = 0;
    pictureSize(exiftoolPath(), p.solution, lensOptions(lens), width, height);
    double x, y, ra = p.solution.field.ra, dec = p.solution.field.dec;
    axisPixel(width, height, offsetX, offsetY, x, y);
    WCS_XY2RD(setup(), p.solution.staged, x, y, ra, dec);
    J2000TOJNOW(ra, dec, *p.time, ra, dec);
    Corrections c = axisCorrections(ra, dec, s.latitude, s.longitude, *p.time);
    if (o.json) {
        json::Members m = {{"pictures", json::arr({p.toJson()})}, {"axis", position(ra, dec)}};
        for (auto& kv : correctionMembers(c, s.latitude))
            m.push_back(kv);
        printJson(m);
    } else {
        std::printf("R.A. %s\nDec. %s\n", RATOSTR(ra).c_str(), DECTOSTR(dec).c_str());
        printCorrections(c, s.latitude);
    }
    return kSolved;
}

// A reading as JSON members: the axis of date, its corrections, where the
// camera points now and, after a second picture, the target.
json::Members readingMembers(const SecondReading& r, double latitude) {
    json::Members m = {{"axis", position(r.raAxeNow, r.decAxeNow)}};
    for (auto& kv : correctionMembers(r.corrections, latitude))
        m.push_back(kv);
    m.push_back({"current", position(r.target.raCurrentNow, r.target.decCurrentNow)});
    m.push_back({"target", position(r.target.raTarget, r.target.decTarget)});
    m.push_back({"warning", r.warning.empty() ? json::null : json::str(r.warning)});
    return m;
}

json::Members readingMembers(const AdjustReading& r, double latitude) {
    json::Members m = {{"axis", position(r.raAxeNow, r.decAxeNow)}};
    for (auto& kv : correctionMembers(r.corrections, latitude))
        m.push_back(kv);
    m.push_back({"current", position(r.raCurrentNow, r.decCurrentNow)});
    m.push_back({"warning", r.warning.empty() ? json::null : json::str(r.warning)});
    return m;
}

PictureSolution solutionOf(const PictureRecord& r) {
    return {r.solution.field.ra, r.solution.field.dec, r.solution.field.rotation, *r.time};
}

void printPosition(const char* what, double ra, double dec) {
    std::printf("%s R.A. %s\n%s Dec. %s\n", what, RATOSTR(ra).c_str(), what, DECTOSTR(dec).c_str());
}

int axis(const Options& o) {
    if (o.pictures.size() < 2) throw UsageError("axis takes a first and a second picture");
    const Site s = siteOf(o);
    const TLens lens = chosenLens(o);
    const bool refine = o.refine.value_or(true);
    std::vector<PictureRecord> records;
    std::vector<std::string> readings;
    auto printAll = [&] {
        if (!o.json) return;
        std::vector<std::string> items;
        for (const auto& p : records)
            items.push_back(p.toJson());
        printJson({{"pictures", json::arr(items)}, {"readings", json::arr(readings)}});
    };
    AxisChain chain;
    int status = kSolved;
    try {
        records.push_back(solveForReading(o.pictures[0], optionsFor(o, lens), refine, true));
        if (!records[0].solved) return fail(o, records, "Sorry: ", records[0].message);
        chain.first(solutionOf(records[0]));
        records.push_back(solveForReading(
            o.pictures[1], optionsFor(o, lens, hintForTurnedMount(records[0].solution.field)),
            refine, true));
        if (!records[1].solved) return fail(o, records, "Sorry, try again: ", records[1].message);
        SecondReading r;
        try {
            r = chain.second(solutionOf(records[1]), s);
        } catch (const AxisNotDefined& e) {
            return fail(o, records, "Sorry, try again: ", e.what());
        }
        readings.push_back(json::obj(readingMembers(r, s.latitude)));
        if (!o.json) {
            printPosition("Axis", r.raAxeNow, r.decAxeNow);
            printCorrections(r.corrections, s.latitude);
            std::printf("Current Ra: %s\nCurrent Dec: %s\n", RATOSTR(r.target.raCurrentNow).c_str(),
                        DECTOSTR(r.target.decCurrentNow).c_str());
            printPosition("Target", r.target.raTarget, r.target.decTarget);
            printWarning(r.warning);
        }
        // The chain of adjustment readings: a failed one leaves it untouched.
        FieldSolution lastSolved = records[1].solution.field;
        for (std::size_t i = 2; i < o.pictures.size(); ++i) {
            PictureRecord p = solveForReading(
                o.pictures[i], optionsFor(o, lens, hintForAdjustment(lastSolved)), refine, true);
            records.push_back(p);
            if (!p.solved) {
                std::fprintf(stderr, "Sorry: %s\n", p.message.c_str());
                status = kNotSolved;
                continue;
            }
            lastSolved = p.solution.field;
            AdjustReading n = chain.adjust(solutionOf(p), s);
            readings.push_back(json::obj(readingMembers(n, s.latitude)));
            if (!o.json) {
                std::printf("Adjusted %s\n", platform::extractFileName(p.file).c_str());
                printPosition("Axis", n.raAxeNow, n.decAxeNow);
                printCorrections(n.corrections, s.latitude);
                std::printf("Current Ra: %s\nCurrent Dec: %s\n", RATOSTR(n.raCurrentNow).c_str(),
                            DECTOSTR(n.decCurrentNow).c_str());
                printWarning(n.warning);
            }
        }
    } catch (const std::exception&) {
        printAll(); // the readings made so far, then the error
        throw;
    }
    printAll();
    return status;
}

// The summary file beside a table: "drift.txt" -> "drift-summary.txt".
std::string summaryPath(const std::string& table) {
    const std::filesystem::path p = platform::fsPath(table);
    return platform::pathText(p.parent_path() /
                              platform::fsPath(platform::pathText(p.stem()) + "-summary.txt"));
}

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

void writePlot(const std::string& path, const DriftSeries& series) {
#ifdef AIMKIT_PLOT
    // Drawing needs the fonts of a GUI application, on no screen.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "aimkit";
    static char* argv[] = {name, nullptr};
    static QGuiApplication app(argc, argv);
    if (!saveDriftPlot(path, series.samples(), series.rates()))
        throw std::runtime_error("cannot write the plot \"" + path + "\"");
#else
    (void)series;
    throw std::runtime_error("this build draws no plots (\"" + path + "\" not written)");
#endif
}

int track(const Options& o) {
    if (o.pictures.empty()) throw UsageError("track takes at least one picture");
    if (!o.out) throw UsageError("track needs --out FILE");
    if (o.lat.has_value() != o.lon.has_value())
        throw UsageError("track takes --lat and --lon together");
    const TLens lens = chosenLens(o);
    std::optional<Site> site;
    if (o.lat) site = siteOf(o);
    for (const auto& p : o.pictures)
        requirePicture(p);
    refuseOverwritingInputs(*o.out, o.pictures);
    refuseOverwritingInputs(summaryPath(*o.out), o.pictures);
    if (o.plot) refuseOverwritingInputs(*o.plot, o.pictures);
    const bool jnow = o.jnow.value_or(true);
    DriftSeries series(jnow);
    std::vector<std::string> items;
    int lines = 0;
    std::exception_ptr failure;
    {
        TDriftFile file(*o.out);
        try {
            file.writeLine(driftHeader());
            bool referenceTaken = false;
            TrackedPicture reference;
            SolveOptions options = optionsFor(o, lens);
            for (std::size_t i = 0; i < o.pictures.size(); ++i) {
                if (interrupted) throw Interrupted{};
                TrackedPicture picture;
                PictureRecord r;
                r.file = o.pictures[i];
                SolveOutcome outcome = readTrackingPicture(
                    setup(), o.pictures[i], options, o.refine.value_or(true), jnow,
                    platform::nowLocal(), exiftoolPath(), nullptr, picture, &r.solution);
                raiseUnlessRan(outcome);
                r.solved = outcome.solved();
                r.message = outcome.message;
                if (r.solved) {
                    options.hint = hintForTracking(r.solution.field);
                    if (!referenceTaken) reference = picture, referenceTaken = true;
                    file.writeLine(driftLine(picture, reference));
                    series.add(picture);
                    ++lines;
                    r.exifTime = picture.exifTime;
                    r.time = picture.time;
                }
                items.push_back(r.toJson());
                std::fprintf(stderr, "aimkit: %zu/%zu %s: %s\n", i + 1, o.pictures.size(),
                             platform::extractFileName(o.pictures[i]).c_str(),
                             r.solved ? "solved" : r.message.c_str());
            }
        } catch (...) {
            failure = std::current_exception();
        }
        file.close();
    }
    if (failure) std::rethrow_exception(failure);
    const DriftRates rates = series.rates();
    std::optional<DriftAxisError> axisError;
    if (site) axisError = series.axisError(site->latitude, site->longitude);
    const std::vector<std::string> summary = driftSummaryLines(rates, axisError);
    std::string text;
    for (const auto& l : summary)
        text += l + "\r\n";
    std::string error;
    if (!platform::replaceFile(summaryPath(*o.out), text, error))
        std::fprintf(stderr, "aimkit: summary not written: %s\n", error.c_str());
    if (o.plot) writePlot(*o.plot, series);
    if (o.json) {
        printJson({{"pictures", json::arr(items)},
                   {"out", json::str(*o.out)},
                   {"lines", json::num(lines)},
                   {"summary", summaryJson(rates, axisError)}});
    } else {
        for (const auto& l : summary)
            std::printf("%s\n", l.c_str());
    }
    return lines > 0 ? kSolved : kNotSolved;
}

json::Members adviceMembers(const Advice& a) {
    return {
        {"advice", json::arr({json::str(a.azimuth), json::str(a.altitude), json::str(a.total)})}};
}

void printAdvice(const Advice& a) {
    std::printf("%s\n%s\n%s\n", a.azimuth.c_str(), a.altitude.c_str(), a.total.c_str());
}

// One picture of a watched folder: the next step of the chain, printed as
// it is made (one JSON object per line with --json). A picture that fails
// leaves the chain as it was.
void watchStep(const Options& o, const TLens& lens, const Site& site, AxisChain& chain,
               FieldSolution& last, const std::string& path) {
    const bool refine = o.refine.value_or(true);
    const std::string file = platform::extractFileName(path);
    json::Members m = {{"file", json::str(path)}};
    auto failed = [&](const std::string& message) {
        if (o.json) {
            m.push_back({"step", json::str("failed")});
            m.push_back({"message", json::str(message)});
            printJson(m);
        } else {
            std::printf("%s: not read: %s\n", file.c_str(), message.c_str());
        }
        std::fflush(stdout);
    };
    std::optional<SolveHint> hint;
    if (chain.hasFirst() && !chain.hasAxis()) hint = hintForTurnedMount(last);
    if (chain.hasAxis()) hint = hintForAdjustment(last);
    PictureRecord r;
    try {
        r = solveForReading(path, optionsFor(o, lens, hint), refine, true);
    } catch (const std::exception& e) {
        return failed(e.what());
    }
    if (!r.solved) return failed(r.message + (r.cause.empty() ? "" : ": " + r.cause));
    const PictureSolution p = solutionOf(r);
    if (!chain.hasFirst() && !chain.hasAxis()) {
        chain.first(p);
        last = r.solution.field;
        if (o.json) {
            m.push_back({"step", json::str("first")});
            printJson(m);
        } else {
            std::printf("%s: first picture solved\n", file.c_str());
        }
        std::fflush(stdout);
        return;
    }
    json::Members reading;
    Corrections c;
    std::string step;
    std::string warning;
    if (!chain.hasAxis()) {
        SecondReading sr;
        try {
            sr = chain.second(p, site);
        } catch (const AxisNotDefined& e) {
            return failed(e.what());
        }
        step = "second";
        c = sr.corrections;
        reading = readingMembers(sr, site.latitude);
        warning = sr.warning;
    } else {
        AdjustReading ar = chain.adjust(p, site);
        step = "adjusted";
        c = ar.corrections;
        reading = readingMembers(ar, site.latitude);
        warning = ar.warning;
    }
    last = r.solution.field;
    const Advice advice = adviceFor(c, site.latitude);
    if (o.json) {
        m.push_back({"step", json::str(step)});
        for (auto& kv : reading)
            m.push_back(kv);
        for (auto& kv : adviceMembers(advice))
            m.push_back(kv);
        printJson(m);
    } else {
        std::printf("%s: %s picture solved\n", file.c_str(), step.c_str());
        printCorrections(c, site.latitude);
        printAdvice(advice);
        printWarning(warning);
    }
    std::fflush(stdout);
}

int watch(const Options& o) {
    if (o.pictures.size() != 1) throw UsageError("watch takes one folder");
    const std::string folder = o.pictures[0];
    std::error_code ec;
    if (!std::filesystem::is_directory(platform::fsPath(folder), ec))
        throw std::runtime_error("cannot watch \"" + folder + "\": not a folder");
    const Site s = siteOf(o);
    const TLens lens = chosenLens(o);
    PictureWatch watcher(folder);
    AxisChain chain;
    FieldSolution last;
    std::fprintf(stderr, "aimkit: watching %s for new pictures; Ctrl-C stops\n", folder.c_str());
    for (;;) {
        for (const auto& path : watcher.poll())
            watchStep(o, lens, s, chain, last, path);
        if (auto said = watcher.takeStateChange()) { // the folder went away or came back
            const bool gone = watcher.state() == PictureWatch::State::FolderMissing;
            std::fprintf(stderr, "aimkit: %s\n", said->c_str());
            if (o.json)
                printJson({{"folder", json::str(folder)},
                           {"state", json::str(gone ? "missing" : "watching")},
                           {"message", json::str(*said)}});
            std::fflush(stdout);
        }
        // Half a second between looks, an interrupt seen within a slice.
        for (int i = 0; i < 10; ++i) {
            platform::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
}

#ifndef _WIN32
// The solver-tree maker installed beside the programs (or in the source tree
// beside a build folder).
std::string solverTreeMaker() {
    const std::string here = platform::programFolder();
    for (const std::string& candidate :
         {here + "make-solver-tree", here + "../tools/make-solver-tree",
          here + "../../tools/make-solver-tree"}) {
        std::error_code ec;
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    throw std::runtime_error("make-solver-tree is not installed beside aimkit");
}

// Builds the solver tree on top of the system's astrometry.net.
void prepareSolverTree(const std::string& folder) {
    platform::ChildProcess maker(
        platform::buildCommandLine("/bin/bash", {platform::quoteArgument(solverTreeMaker()),
                                                 platform::quoteArgument(folder)}),
        platform::ProcessOptions{true, {}});
    std::string said;
    const int status = platform::runToEnd(
        maker, [&](const char* d, std::size_t n) { said.append(d, n); }, platform::processEvents);
    if (status != 0) throw std::runtime_error("the solver tree was not made: " + said);
}
#else
// On Windows the tree is the Cygwin folder of the astrometry.net installer:
// it is checked, not made.
void prepareSolverTree(const std::string& folder) {
    const std::string bash = folder + "\\bin\\bash.exe";
    if (!platform::fileExists(bash))
        throw std::runtime_error("no solver folder at \"" + folder + "\" (" + bash +
                                 " is missing): install astrometry.net's Cygwin folder there, or "
                                 "name the folder where it is");
}
#endif

int setup(const Options& o) {
    if (o.pictures.size() > 1) throw UsageError("setup takes at most one folder");
    const std::string folder =
        o.pictures.empty()
            ? platform::localAppDataFolder() + platform::PATHSEP + "cygwin_ansvr"
            : platform::pathText(std::filesystem::absolute(platform::fsPath(o.pictures[0])));
    prepareSolverTree(folder);
    // Every tool reads the solver folder from the settings file first.
    LOADPARAMS(SettingsVariant::Saving, {}, platform::programConfigFolder(),
               platform::programName());
    CYGWIN_PATH = folder;
    std::string error;
    if (!SAVEPARAMS(&error)) throw std::runtime_error("settings not saved: " + error);
    std::printf("Solver tree: %s\nRecorded in %s\n", folder.c_str(), PARAMFILE.c_str());
    return kSolved;
}

int simulate(const Options& o) {
    if (!o.ra || !o.dec || !o.out) throw UsageError("simulate needs --ra, --dec and --out");
    SkyPictureSpec shot;
    shot.ra = number("--ra", *o.ra);
    shot.dec = number("--dec", *o.dec);
    if (o.roll) shot.roll = number("--roll", *o.roll);
    if (o.scale) shot.scale = number("--scale", *o.scale);
    if (o.seed) shot.seed = static_cast<unsigned>(number("--seed", *o.seed));
    if (o.size) {
        auto x = o.size->find('x');
        if (x == std::string::npos) throw UsageError("--size takes WxH");
        shot.width = static_cast<int>(number("--size", o.size->substr(0, x)));
        shot.height = static_cast<int>(number("--size", o.size->substr(x + 1)));
    }
    if (o.time) {
        DATETIMEEXIF(*o.time); // a shooting time that exists
        shot.time = *o.time;
    }
    renderSkyPicture(shot, *o.out);
    return kSolved;
}

} // namespace

int main(int argc, char** argv) {
    Options o;
    try {
        o = parse(platform::programArguments(argc, argv));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "aimkit: %s\n%s", e.what(), kUsageText);
        return kUsage;
    }
    if (o.help) {
        std::fputs(o.command.empty() ? kUsageText : kCommandHelp.at(o.command).c_str(), stdout);
        return 0;
    }
    platform::onConsoleInterrupt(onInterrupt);
    // While a child runs: an interrupt ends it (its process group with it)
    // and the command, within a pump slice.
    platform::setEventPump([] {
        if (interrupted) throw Interrupted{};
    });
    try {
        if (o.command == "setup") return setup(o);
        if (o.command != "simulate") loadSettings();
        if (o.command == "point") return point(o);
        if (o.command == "pole") return pole(o);
        if (o.command == "axis") return axis(o);
        if (o.command == "track") return track(o);
        if (o.command == "watch") return watch(o);
        return simulate(o);
    } catch (const UsageError& e) {
        std::fprintf(stderr, "aimkit: %s\n", e.what());
        return kUsage;
    } catch (const Interrupted&) {
        std::fprintf(stderr, "aimkit: interrupted\n");
        return 130;
    } catch (const SolveFailed& e) {
        std::fprintf(stderr, "Sorry: %s\n", e.what());
        return kError;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "aimkit: %s\n", e.what());
        return kError;
    }
}
