// The mount link's own pieces: addresses as typed and as remembered, the
// coordinates a user types for a target, and the frame the mount works in.
#include "mount/camera_link.h"
#include "mount/centering.h"
#include "mount/mount_link.h"
#include "mount/move_limit.h"
#include "platform/numbers.h"
#include "polar/astro_calcul.h"
#include "settings/preferences.h"
#include "settings/settings_store.h"
#include "support.h"

#include <cmath>
#include <filesystem>
#include <iterator>
#include <numbers>

namespace {

namespace fs = std::filesystem;
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;

TEST(MountAddressText, ReadsHostPortAndDeviceWithFallbacks) {
    const MountAddress fallback{"observatory", 7000, "EQMod Mount"};
    struct Case {
        std::string text, host;
        int port;
        std::string device;
    } cases[] = {
        {"localhost:7624/Telescope Simulator", "localhost", 7624, "Telescope Simulator"},
        {"10.0.0.5:7625/EQMod Mount", "10.0.0.5", 7625, "EQMod Mount"},
        {"pi.local/LX200 GPS", "pi.local", 7624, "LX200 GPS"}, // the usual port
        {"pi.local:8000", "pi.local", 8000, "EQMod Mount"},    // the device kept
        {"host:1/a/b", "host", 1, "a/b"},                      // a device's own slash
    };
    for (const auto& c : cases) {
        const MountAddress a = parseMountAddress(c.text, fallback);
        EXPECT_EQ(a.host, c.host) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_EQ(a.device, c.device) << c.text;
        EXPECT_EQ(parseMountAddress(a.text()).text(), a.text()) << c.text;
    }
    for (const std::string bad :
         {"host:/X", "host:0/X", "host:65536/X", "host:7a/X", ":7624/X", "host:7624/", ""}) {
        EXPECT_THROW(parseMountAddress(bad, fallback), MountAddressError) << bad;
    }
}

TEST(MountAddressText, IsRememberedInThePreferencesBesideOtherKeys) {
    testsupport::TempDir dir("mountprefs");
    SettingsStore store(dir.str() + "/");
    std::string error;
    ASSERT_TRUE(store.remember({{"latitude", "45.5"}}, error)) << error;
    const MountAddress a{"rig", 7777, "iOptron CEM40"};
    ASSERT_TRUE(rememberMountAddress(store, a, error)) << error;
    const Preferences p = store.preferences();
    EXPECT_EQ(rememberedMountAddress(p).text(), a.text());
    EXPECT_EQ(p.get("latitude", ""), "45.5");
    EXPECT_TRUE(p.warnings().empty()); // keys the suite knows
    // A port edited into nonsense falls back on the usual one, not an error.
    EXPECT_EQ(
        rememberedMountAddress(Preferences::parse("mount_port = x\nmount_host = rig\n")).text(),
        "rig:7624/Telescope Simulator");
    EXPECT_EQ(rememberedMountAddress(Preferences{}).text(), "localhost:7624/Telescope Simulator");
    // Keys edited into something else: each said, and the usual address used.
    const Preferences bad =
        Preferences::parse("mount_port = 99999\nmount_host =\nmount_device =\n");
    EXPECT_EQ(rememberedMountAddress(bad).text(), "localhost:7624/Telescope Simulator");
    const auto warned = bad.warnings();
    ASSERT_EQ(warned.size(), 3u);
    EXPECT_EQ(warned[0], "an empty \"mount_device\" (ignored)");
    EXPECT_EQ(warned[1], "an empty \"mount_host\" (ignored)");
    EXPECT_EQ(warned[2],
              "\"99999\" is not a value of \"mount_port\" (a port from 1 to 65535 is; ignored)");
}

// The camera's address: the server's first camera without a device; none
// until one is chosen; kept beside the mount's, which counts as chosen only
// once its host is set.
TEST(CameraAddressText, IsChosenOnceAndRememberedBesideTheMount) {
    const MountAddress first = parseCameraAddress("pi.local:7625");
    EXPECT_EQ(first.host, "pi.local");
    EXPECT_EQ(first.port, 7625);
    EXPECT_EQ(first.device, "");
    EXPECT_EQ(parseCameraAddress("pi.local/ZWO CCD ASI294MC").device, "ZWO CCD ASI294MC");
    EXPECT_THROW(parseCameraAddress("pi.local:x"), MountAddressError);

    testsupport::TempDir dir("cameraprefs");
    SettingsStore store(dir.str() + "/");
    EXPECT_FALSE(rememberedCameraAddress(store.preferences()));
    EXPECT_FALSE(chosenMountAddress(store.preferences()));
    std::string error;
    ASSERT_TRUE(rememberCameraAddress(store, {"rig", 7700, "CCD Simulator"}, error)) << error;
    ASSERT_TRUE(rememberMountAddress(store, {"rig", 7624, "EQMod Mount"}, error)) << error;
    const Preferences p = store.preferences();
    ASSERT_TRUE(rememberedCameraAddress(p));
    EXPECT_EQ(rememberedCameraAddress(p)->text(), "rig:7700/CCD Simulator");
    ASSERT_TRUE(chosenMountAddress(p));
    EXPECT_EQ(chosenMountAddress(p)->text(), "rig:7624/EQMod Mount");
    EXPECT_TRUE(p.warnings().empty()); // keys the suite knows
    const Preferences bad = Preferences::parse("camera_port = 0\ncamera_host = rig\n");
    EXPECT_EQ(rememberedCameraAddress(bad)->text(), "rig:7624/");
    ASSERT_EQ(bad.warnings().size(), 1u);
    EXPECT_EQ(bad.warnings()[0],
              "\"0\" is not a value of \"camera_port\" (a port from 1 to 65535 is; ignored)");
}

// A picture is saved whole under a name of its own, never over another,
// and only as FITS; a folder that is not there is named.
TEST(CameraPictures, AreSavedWholeUnderNamesOfTheirOwn) {
    testsupport::TempDir dir("camerasave");
    const CapturedFrame frame{std::string(2880, 'F'), ".fits"};
    const std::string a = savePicture(frame, dir.str(), 1), b = savePicture(frame, dir.str(), 1);
    EXPECT_NE(a, b);
    for (const auto& path : {a, b}) {
        EXPECT_EQ(fs::path(path).parent_path(), dir.path());
        EXPECT_EQ(fs::path(path).extension(), ".fits");
        EXPECT_EQ(fs::path(path).filename().string().rfind("capture-", 0), 0u) << path;
        EXPECT_EQ(fs::file_size(path), 2880u);
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
    try {
        savePicture(frame, dir.str() + "/gone", 2);
        ADD_FAILURE() << "saved into a missing folder";
    } catch (const CameraError& e) {
        EXPECT_NE(std::string(e.what()).find(dir.str() + "/gone"), std::string::npos) << e.what();
    }
    EXPECT_THROW(savePicture({"xyz", ".fits.fz"}, dir.str(), 3), CameraError);
    EXPECT_THROW(savePicture({"", ".fits"}, dir.str(), 3), CameraError);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(TargetText, ReadsDegreesAndSexagesimal) {
    struct Case {
        std::string text;
        double ra; // degrees; < 0: refused
    } ras[] = {{"83.82", 83.82}, {"05:35:16.8", 83.82},      {"5:35", 83.75},
               {"0", 0},         {"23:59:59", 359.99583333}, {"360", -1},
               {"-1", -1},       {"05:60:00", -1},           {"5h35m", -1},
               {"", -1},         {"12:30:00 x", -1}};
    for (const auto& c : ras) {
        const auto v = parseRightAscension(c.text);
        if (c.ra < 0) {
            EXPECT_FALSE(v) << c.text;
            continue;
        }
        ASSERT_TRUE(v) << c.text;
        EXPECT_NEAR(*v / DEG, c.ra, 1e-6) << c.text;
    }
    struct DecCase {
        std::string text;
        std::optional<double> dec;
    } decs[] = {
        {"-5.39", -5.39}, {"-05:23:24", -5.39},   {"+45:30", 45.5},      {"-0:30:00", -0.5},
        {"90", 90},       {"90.5", std::nullopt}, {"-91", std::nullopt}, {"north", std::nullopt}};
    for (const auto& c : decs) {
        const auto v = parseDeclination(c.text);
        ASSERT_EQ(v.has_value(), c.dec.has_value()) << c.text;
        if (v) {
            EXPECT_NEAR(*v / DEG, *c.dec, 1e-9) << c.text;
        }
    }
}

// The mount's frame is of date: the suite's precession there and back, with
// the R.A. kept in [0, 360) across 0h.
TEST(MountFrame, IsOfDateByTheSuitesPrecession) {
    const double when = 46371.5; // 2026-12-15 12:00
    for (double ra : {0.01, 83.82, 180.0, 359.99})
        for (double dec : {-60.0, -5.39, 0.0, 45.0, 89.0}) {
            double rn, dn, r2, d2, ref, dref;
            mountPositionOfDate(ra * DEG, dec * DEG, when, rn, dn);
            J2000TOJNOW(ra * DEG, dec * DEG, when, ref, dref);
            EXPECT_NEAR(rn, normalizedRa(ref), 1e-12);
            EXPECT_NEAR(dn, dref, 1e-12);
            EXPECT_GE(rn, 0);
            EXPECT_LT(rn, 2 * PI);
            j2000OfMountPosition(rn, dn, when, r2, d2);
            EXPECT_LT(offsetDegrees(r2, d2, ra * DEG, dec * DEG) * 3600, 0.1) << ra << " " << dec;
            // 27 years of precession: up to a third of a degree, never nothing
            // (least near the ecliptic poles).
            EXPECT_GT(offsetDegrees(rn, dn, ra * DEG, dec * DEG), 0.02) << ra << " " << dec;
        }
}

} // namespace

// A move past the limit is said with its size and the likely mistakes; at or
// within the limit, nothing is said.
TEST(MoveLimit, OnlyAMovePastTheLimitIsQuestioned) {
    struct Case {
        double degrees, limit;
        bool said;
    };
    for (const Case& c : {Case{95, 10, true}, Case{10.05, 10, true}, Case{10, 10, false},
                          Case{3, 10, false}, Case{3, 2, true}}) {
        const std::string words = largeMoveWords("The sync", c.degrees, c.limit);
        EXPECT_EQ(!words.empty(), c.said) << c.degrees << " " << words;
        if (c.said) {
            EXPECT_EQ(words.rfind("The sync moves the mount's position by ", 0), 0u) << words;
            EXPECT_NE(words.find(formatFixed(c.degrees, 1) + "\xC2\xB0"), std::string::npos)
                << words;
        }
    }
    EXPECT_EQ(kMoveLimitDegrees, 10);
}
