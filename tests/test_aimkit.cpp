// aimkit end to end, beside the window tools on the same pictures: the same
// texts, JSON that parses, the exit statuses and the error lines.
#include "mount_model.h"
#include "platform/process.h"
#include "pointer/an_parameters.h"
#include "pointer/main.h"
#include "polar/main.h"
#include "program_runner.h"
#include "scripted_dialogs.h"
#include "simulate/sky_simulator.h"
#include "support.h"
#include "tracker/main.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <thread>

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {
constexpr double MINUTE = 1.0 / 1440;

using Result = testsupport::ProgramRun;

// A command line of words without blanks, as its words.
std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

Lines lines(const std::string& text) {
    Lines out;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

class Aimkit : public ::testing::Test {
  protected:
    static inline fs::path work;
    ScriptedDialogs dialogs;

    static void SetUpTestSuite() {
        ::setenv("TZ", "UTC", 1);
        // The settings folder is cut at the first occurrence of the program's
        // name in its path, so it lives where no folder above it holds that
        // name (a checkout may: ".../aimkit/build").
        char folder[] = "/tmp/console-test-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        work = folder;
        fs::create_directories(work / "config" / "Aimkit");
        // The settings the console reads: the solver tree, the default preset.
        std::ofstream(work / "config" / "Aimkit" / "Aimkit.cfg", std::ios::binary)
            << TEST_TREE << "\r\n\r\n";
        ::setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(work, ec);
    }
    void SetUp() override {
        // The windows read the same settings file, with exiftool in the build folder.
        // (The settings folder is cut at the first occurrence of the program's
        // name: a name no path above it holds.)
        workspace = std::make_unique<Workspace>(testsupport::testWorkspace(
            work / "config" / "aimkit-console-test", std::string(TEST_BIN_DIR) + "/"));
        ASSERT_EQ(workspace->settings.cygwinPath, TEST_TREE);
    }
    std::unique_ptr<Workspace> workspace;
    // The console's settings are the suite's test settings.
    static std::vector<std::string> consoleEnvironment() {
        return {"XDG_CONFIG_HOME=" + (work / "config").string(), "HOME=" + work.string(), "TZ=UTC",
                "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
    }
    static Result run(const std::vector<std::string>& args) {
        Result r = testsupport::runProgram(std::string(TEST_BIN_DIR) + "/aimkit", args,
                                           consoleEnvironment(), work / "run", 300);
        std::ofstream(work / "out.txt", std::ios::binary) << r.out; // for jsonValue
        return r;
    }
    // A value of the JSON printed by the last run, read by Python's parser.
    static std::string jsonValue(const std::string& expression) {
        std::string cmd = "python3 -c \"import json,sys; d=json.load(open(sys.argv[1])); print(" +
                          expression + ")\" '" + (work / "out.txt").string() + "' >'" +
                          (work / "json.txt").string() + "'";
        if (std::system(cmd.c_str()) != 0) return "<no JSON>";
        std::string v = slurp(work / "json.txt");
        return v.substr(0, v.size() - 1);
    }
    static std::string picture(const std::string& name, const Mount& mount, double when) {
        std::string path = (work / name).string();
        if (fs::exists(path)) return path;
        renderSkyPicture(pictureOf(skyViewAt(mount, when)), path);
        return path;
    }
    static std::string text(QLabel* l) { return l->text().toStdString(); }
    const double t1 = 46371.125; // 2026-12-15 03:00 UTC
};
} // namespace

TEST_F(Aimkit, PointGivesSkyaimsTexts) {
    const std::string pic = std::string(TEST_PICTURES) + "/field30.jpg";
    pointer::TForm1 form(dialogs, *workspace);
    dialogs.answers = {pic};
    form.ButtonDirect->click();
    ASSERT_EQ(text(form.LabelDirect), "Solved");
    Result r = run({"point", pic});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out),
              (Lines{"R.A. " + text(form.Label_RA), "R.A. " + text(form.Label_RA2),
                     "Dec. " + text(form.Label_Dec), "Rot. " + text(form.Label_Rot)}));
    r = run({"point", "--json", pic});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(jsonValue("d['dec_text']"), text(form.Label_Dec));
    EXPECT_EQ(jsonValue("d['pictures'][0]['solved']"), "True");
    EXPECT_EQ(jsonValue("d['pictures'][0]['exif_time']"), "2026:12:15 03:00:00");
    EXPECT_EQ(jsonValue("round(d['pictures'][0]['scale'])"), "36");
}

TEST_F(Aimkit, PoleAndAxisGiveAxisaimsTexts) {
    Mount mount = Mount::aligned({45, 6}, 36, 27, 150, 45);
    const std::string p1 = picture("north-1.jpg", mount, t1);
    mount.turn(75);
    const std::string p2 = picture("north-2.jpg", mount, t1 + 2 * MINUTE);
    mount.adjustAltitude(-24);
    mount.adjustAzimuth(-32);
    const std::string p3 = picture("north-3.jpg", mount, t1 + 12 * MINUTE);

    polar::TForm1 form(dialogs, *workspace);
    form.CheckBoxRefine->setChecked(false);
    for (auto [button, pic] :
         {std::pair{form.Button1, p1}, {form.Button2, p2}, {form.Button3, p3}}) {
        dialogs.answers.push_back(pic);
        button->click();
    }
    ASSERT_EQ(text(form.LabelAdjust), "north-3.jpg solved");
    Result r = run({"axis", p1, p2, p3, "--lat", "45", "--lon", "6", "--no-refine"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The window's texts, in this order, among the advice, the time used
    // and the next step.
    const Lines want = {"Target R.A. " + text(form.Label_Target_RA),
                        "Target Dec. " + text(form.Label_Target_Dec),
                        "Adjusted north-3.jpg",
                        "Axis R.A. " + text(form.Label_RA2),
                        "Axis Dec. " + text(form.Label_Dec2),
                        "Az: " + text(form.LabelAz2),
                        "Ele: " + text(form.LabelEle2),
                        "Current Ra: " + text(form.Label_Current_RA)};
    const Lines out = lines(r.out);
    auto at = out.begin();
    for (const auto& line : want) {
        at = std::find(at, out.end(), line);
        EXPECT_NE(at, out.end()) << line << " not in order in\n" << r.out;
    }
    EXPECT_NE(r.out.find("\nNext: Turn the adjusters as shown"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nShot 2026-12-15 03:00:00 UTC, sidereal time "), std::string::npos);

    r = run({"axis", "--json", p1, p2, p3, "--lat", "45", "--lon", "6", "--no-refine"});
    EXPECT_EQ(jsonValue("len(d['readings'])"), "2");
    EXPECT_EQ(jsonValue("d['readings'][1]['ele_text']"), text(form.LabelEle2));
    EXPECT_EQ(jsonValue("d['readings'][0]['target']['dec_text']"), text(form.Label_Target_Dec));
    EXPECT_EQ(jsonValue("len(d['pictures'])"), "3");
    // The adjustment's words as the Live tab shows them, its clock of its own time.
    EXPECT_EQ(jsonValue("d['readings'][1]['advice'][0]"), text(form.LabelAdviceAz));
    EXPECT_EQ(jsonValue("d['readings'][1]['advice'][1]"), text(form.LabelAdviceAlt));
    EXPECT_EQ(jsonValue("d['readings'][1]['advice'][2]"), text(form.LabelAdviceTotal));
    const std::string clock = jsonValue("d['readings'][1]['clock']");
    EXPECT_EQ(clock.rfind("Shot 2026-12-15 03:12:00 UTC, sidereal time ", 0), 0u) << clock;
    EXPECT_EQ(text(form.LabelClock).rfind(clock, 0), 0u) << text(form.LabelClock);

    // The Pole tab on the second picture, with an offset.
    form.EditX->setText("-12.5");
    form.EditY->setText("40");
    dialogs.answers.push_back(p2);
    form.ButtonDirect->click();
    r = run({"pole", p2, "--lat", "45", "--lon", "6", "--offset", "-12.5", "40", "--no-refine"});
    ASSERT_EQ(r.status, 0) << r.err;
    const Lines pole = lines(r.out);
    ASSERT_GE(pole.size(), 4u) << r.out;
    EXPECT_EQ(Lines(pole.begin(), pole.begin() + 4),
              (Lines{"R.A. " + text(form.Label_RA), "Dec. " + text(form.Label_Dec),
                     "Az: " + text(form.LabelAz), "Ele: " + text(form.LabelEle)}));
    r = run({"pole", "--json", p2, "--lat", "45", "--lon", "6", "--offset", "-12.5", "40",
             "--no-refine"});
    EXPECT_EQ(jsonValue("d['axis']['ra_text']"), text(form.Label_RA));
    EXPECT_EQ(jsonValue("d['next']"), "adjust");
    EXPECT_EQ(jsonValue("len(d['advice'])"), "3");
}

// In the south the axis is its southern end, in the text and the JSON as in
// the window; refraction raises the aim there too.
TEST_F(Aimkit, SouthernAxisIsTheSouthernEnd) {
    Mount mount = Mount::aligned({-35, 149}, 30, -20, 30, 45);
    const std::string p1 = picture("south-1.jpg", mount, t1);
    mount.turn(-70);
    const std::string p2 = picture("south-2.jpg", mount, t1 + 2 * MINUTE);
    polar::TForm1 form(dialogs, *workspace);
    form.CheckBoxRefine->setChecked(false);
    form.EditLatitude->setText("-35");
    form.EditLongitude->setText("149");
    for (auto [button, pic] : {std::pair{form.Button1, p1}, {form.Button2, p2}}) {
        dialogs.answers.push_back(pic);
        button->click();
    }
    ASSERT_TRUE(form.LAST_SOLVED());
    EXPECT_EQ(text(form.Label_Dec2).rfind("-89", 0), 0u) << text(form.Label_Dec2);
    Result r = run({"axis", "--json", p1, p2, "--lat", "-35", "--lon", "149", "--no-refine"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonValue("d['readings'][0]['axis']['dec_text']"), text(form.Label_Dec2));
    EXPECT_EQ(jsonValue("d['readings'][0]['axis']['dec'] < -1.5"), "True");
    EXPECT_EQ(jsonValue("d['readings'][0]['warning']"), "None");
    const std::string raise = jsonValue("round(d['readings'][0]['raise_arcmin'], 2)");
    const std::string az = jsonValue("d['readings'][0]['az_text']");
    r = run(
        {"axis", "--json", p1, p2, "--lat", "-35", "--lon", "149", "--no-refine", "--refraction"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(jsonValue("d['readings'][0]['az_text']"), az);
    // Saemundsson's refraction at 35 degrees: 1.4'.
    EXPECT_EQ(jsonValue("round(d['readings'][0]['raise_arcmin'] - " + raise + ", 1)"), "1.4");
}

TEST_F(Aimkit, TrackWritesDriftaimsFileByteForByte) {
    Lines pics;
    for (int i = 0; i < 3; ++i) {
        Mount still = Mount::aligned({45, 6}, 0, 0, 150, 45);
        pics.push_back(picture("track-" + std::to_string(i) + ".jpg", still, t1 + i * MINUTE));
    }
    tracker::TForm1 form(dialogs, *workspace);
    form.CheckBoxJNow->setChecked(false); // the current date would differ between runs
    form.CheckBoxRefine->setChecked(false);
    dialogs.fileLists.push_back(pics);
    dialogs.answers.push_back((work / "window.txt").string());
    form.ButtonPictures->click();
    // The site the window's fields give, so both summaries read the axis.
    Result r =
        run({"track", pics[0], pics[1], pics[2], "--out", (work / "console.txt").string(),
             "--no-jnow", "--no-refine", "--json", "--lat", form.EditLatitude->text().toStdString(),
             "--lon", form.EditLongitude->text().toStdString()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(work / "console.txt"), slurp(work / "window.txt"));
    // The same summary beside each table.
    EXPECT_EQ(slurp(work / "console-summary.txt"), slurp(work / "window-summary.txt"));
    EXPECT_GE(lines(slurp(work / "window-summary.txt")).size(), 6u);
    EXPECT_EQ(lines(slurp(work / "console.txt")).size(), 4u);
    EXPECT_EQ(jsonValue("d['lines']"), "3");
    EXPECT_EQ(lines(r.err).size(), 3u); // a progress line a picture
}

TEST_F(Aimkit, TrackStoppedWithSigintKeepsAWholeFile) {
    Lines pics;
    for (int i = 0; i < 4; ++i) {
        Mount still = Mount::aligned({45, 6}, 0, 0, 150, 45);
        pics.push_back(picture("track-" + std::to_string(i) + ".jpg", still, t1 + i * MINUTE));
    }
    fs::path out = work / "interrupted.txt";
    fs::remove(out);
    std::vector<std::string> args = {"track"};
    args.insert(args.end(), pics.begin(), pics.end());
    args.insert(args.end(), {"--out", out.string()});
    const auto child = testsupport::startProgram(std::string(TEST_BIN_DIR) + "/aimkit", args,
                                                 consoleEnvironment(), work / "interrupted");
    // Wait for the first data line, then interrupt.
    for (int i = 0; i < 600 && lines(slurp(out)).size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(::kill(child.pid, SIGINT), 0);
    EXPECT_EQ(testsupport::finishProgram(child, 60).status, 130);
    std::string text = slurp(out);
    Lines got = lines(text);
    EXPECT_GE(got.size(), 2u);
    EXPECT_LT(got.size(), 5u); // stopped before the end
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    for (const auto& l : got)
        EXPECT_EQ(std::count(l.begin(), l.end(), '\t'), 8) << l;
}

TEST_F(Aimkit, ExitStatusesAndErrorLines) {
    struct Case {
        std::string args;
        int status;
        std::string errorStart;
    };
    const std::string noise = std::string(TEST_PICTURES) + "/noise.jpg";
    const std::string bare = (work / "bare.jpg").string();
    SkyPictureSpec shot; // a picture without EXIF
    shot.ra = 83.6, shot.dec = -5.4, shot.roll = 30, shot.scale = 36, shot.width = 3000,
    shot.height = 2000;
    if (!fs::exists(bare)) renderSkyPicture(shot, bare);
    const std::vector<Case> cases = {
        {"point " + noise, 1, "Sorry: Solving failed"},
        {"point /no/such/picture.jpg", 3, "aimkit: cannot read picture"},
        {"pole " + bare + " --lat 45 --lon 6 --no-refine", 3,
         "aimkit: No EXIF tag \"DateTimeOriginal\""},
        {"pole " + bare + " --lat 45,5 --lon 6", 2, "aimkit: --lat: \"45,5\" is not a number"},
        {"pole " + bare, 2, "aimkit: pole needs --lat DEG and --lon DEG"},
        {"axis " + noise + " --lat 45 --lon 6", 2,
         "aimkit: axis takes a first and a second picture"},
        {"point " + noise + " --lens Nope", 2, "aimkit: no lens preset named \"Nope\""},
        {"frobnicate", 2, "aimkit: unknown command"},
        {"point --bogus x", 2, "aimkit: point takes no option --bogus"},
    };
    for (const auto& c : cases) {
        Result r = run(words(c.args));
        EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
        EXPECT_EQ(r.err.substr(0, c.errorStart.size()), c.errorStart) << c.args;
    }
    Result r = run({"point", "--json", noise});
    EXPECT_EQ(jsonValue("d['pictures'][0]['message']"), "Solving failed");
    EXPECT_EQ(run({"--help"}).status, 0);
    EXPECT_EQ(run({"track", "--help"}).out.substr(0, 18), "usage: aimkit trac");
}

// A picture its preset does not solve: the lens its EXIF gives is named;
// asked to, aimkit searches every width once and keeps what solved as a
// preset, which then solves the picture by its name.
TEST_F(Aimkit, PointNamesTheFieldItsLensGivesAndKeepsAWidthFound) {
    const fs::path cfg = work / "config" / "Aimkit" / "Aimkit.cfg";
    const std::string before = slurp(cfg);
    const std::string pic = (work / "twelve degrees.jpg").string();
    SkyPictureSpec shot; // 1200 px at 36": 12 degrees, outside the first preset's 25 to 50
    shot.ra = 83, shot.dec = -5, shot.roll = 30, shot.time = "2026:12:15 03:00:00";
    renderSkyPicture(shot, pic);
    const std::string tags = "exiftool -q -overwrite_original -FocalLength=112.3 "
                             "-FocalPlaneXResolution=50.847 -FocalPlaneResolutionUnit=mm "
                             "-ExifImageWidth=1200 \"" +
                             pic + "\"";
    ASSERT_EQ(std::system(tags.c_str()), 0);
    Result r = run({"point", pic});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("aimkit: No lens preset looks for a field 12.0\xC2\xB0 wide, as the "
                         "picture's EXIF says (112.3 mm on a 23.6 mm wide sensor): add one from"),
              std::string::npos)
        << r.err;
    r = run({"point", "--find-width", pic});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("kept as the lens preset \"Field 12.0\xC2\xB0\""), std::string::npos)
        << r.err;
    EXPECT_EQ(run({"point", "--lens", "Field 12.0\xC2\xB0", pic}).status, 0);
    std::ofstream(cfg, std::ios::binary) << before;
}

// A practice picture made at simulate's defaults is one the default lens
// preset solves.
TEST_F(Aimkit, APracticePictureAtTheDefaultsSolvesWithTheDefaultPreset) {
    const std::string pic = (work / "practice.jpg").string();
    ASSERT_EQ(run({"simulate", "--ra", "100", "--dec", "30", "--out", pic}).status, 0);
    const Result r = run({"point", pic});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines(r.out).at(1), "R.A. 100\xC2\xB0");
}
