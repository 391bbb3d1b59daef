// "Align for me" with the real astrometry.net: a mount of known axis error
// under the real sky (tests/mount_model.h) takes the pictures, turns when
// the loop turns it, and a scripted user turns the adjusters as each
// reading tells, a little short of the mark as hands do. The loop must reach
// "Aligned" with the mount's axis truly within 1' of the pole, in both
// hemispheres, and keep the trend of the error it showed.
#include "mount_model.h"
#include "platform/clock.h"
#include "pointer/an_parameters.h"
#include "readings/align_for_me.h"
#include "support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

constexpr double DEG = 3.14159265358979323846 / 180;
constexpr double MINUTE = 1.0 / 1440;

class AlignForMeOnTheSky : public testsupport::UtcTest {
  protected:
    testsupport::TempDir dir{"aimkit-align-for-me"};
    Workspace workspace = makeWorkspace();

    Workspace makeWorkspace() {
        fs::create_directories(dir / "config" / "Aimkit");
        Workspace w = testsupport::testWorkspace(dir / "config" / "Aimkit",
                                                 std::string(TEST_BIN_DIR) + "/", TEST_TREE);
        w.settings.cygwinParams = DEFAULT_PARAM;
        return w;
    }
};

// Arc-minutes between the mount's axis and the true pole of its hemisphere.
double axisOffPoleArcmin(const Mount& mount) {
    const ModelSite& s = mount.site;
    const Vec pole = s.latitude > 0 ? horizontal(0, s.latitude) : horizontal(180, -s.latitude);
    return std::min(angleBetweenDeg(mount.axis, pole),
                    angleBetweenDeg(mount.axis, Vec{-pole.x, -pole.y, -pole.z})) *
           60;
}

// The arc-minutes of the advice's words: "Azimuth: 1° 04.9' east (to your
// right)" is +64.9, "Altitude: lower 4.9'" is -4.9; a sign for east/raise.
double wordsArcmin(const std::string& words) {
    double degrees = 0, minutes = 0;
    const auto colon = words.find(": ");
    std::string amount = words.substr(colon + 2);
    for (const char* verb : {"raise ", "lower "})
        if (amount.rfind(verb, 0) == 0) amount = amount.substr(6);
    if (const auto deg = amount.find("\xC2\xB0"); deg != std::string::npos) {
        degrees = std::stod(amount.substr(0, deg));
        amount = amount.substr(deg + 3);
    }
    minutes = std::stod(amount);
    const bool negative =
        words.find(" west") != std::string::npos || words.find(": lower") != std::string::npos;
    return (negative ? -1 : 1) * (degrees * 60 + minutes);
}

} // namespace

TEST(AdviceWords, ReadBackAsArcminutes) {
    EXPECT_DOUBLE_EQ(wordsArcmin("Azimuth: 1\xC2\xB0 04.9' east (to your right)"), 64.9);
    EXPECT_DOUBLE_EQ(wordsArcmin("Azimuth: 4.9' west (to your left)"), -4.9);
    EXPECT_DOUBLE_EQ(wordsArcmin("Altitude: lower 12.0'"), -12.0);
    EXPECT_DOUBLE_EQ(wordsArcmin("Altitude: raise 0.3'"), 0.3);
}

TEST_F(AlignForMeOnTheSky, ReachesAlignedWithinAnArcMinuteFollowingItsOwnWords) {
    const struct {
        ModelSite site;
        double errorAz, errorAlt, cameraAz, cameraAlt;
    } cases[] = {{{45, 6}, 40, -25, 120, 45}, {{-33, 151}, -30, 35, 240, 40}};
    for (const auto& c : cases) {
        SCOPED_TRACE("latitude " + std::to_string(c.site.latitude));
        Mount mount = Mount::aligned(c.site, c.errorAz, c.errorAlt, c.cameraAz, c.cameraAlt);
        ASSERT_GT(axisOffPoleArcmin(mount), 30);
        double now = platform::encodeDateTime(2026, 12, 15, 22, 0, 0);
        int shots = 0, turns = 0;
        // The camera: the mount's view of the real sky now; a minute passes
        // between pictures, the mount tracking.
        const auto take = [&] {
            const std::string path = (dir / ("shot" + std::to_string(++shots) + ".jpg")).string();
            SkyPictureSpec shot = pictureOf(skyViewAt(mount, now));
            shot.seed = 500 + static_cast<unsigned>(shots);
            renderSkyPicture(shot, path);
            now += MINUTE;
            mount.turn(trackingDegreesPerMinute(mount.site));
            return path;
        };
        const auto turn = [&](double degrees) {
            ++turns;
            mount.turn(degrees);
        };
        Site site{c.site.latitude * DEG, c.site.longitude * DEG};
        Solver solver(workspace);
        AlignmentSession session(solver);
        AlignForMe loop(
            session, solveOptionsFor(defaultLens()), true, [&] { return site; }, take, turn);

        EXPECT_EQ(loop.step().phase, AlignForMe::Phase::FirstPicture);
        EXPECT_EQ(loop.phase(), AlignForMe::Phase::TurnAndSecond);
        EXPECT_EQ(turns, 0);
        const AlignForMe::Step second = loop.step();
        ASSERT_TRUE(second.read()) << second.said;
        EXPECT_TRUE(second.turned);
        EXPECT_EQ(turns, 1);
        EXPECT_FALSE(loop.advice()->done);

        std::vector<double> told;
        while (loop.phase() != AlignForMe::Phase::Aligned && shots < 12) {
            const Advice a = *loop.advice();
            told.push_back(a.totalArcmin);
            // The user reads the words and turns the adjusters as told, 80%
            // of the way (facing the south pole, east is the other turn of
            // the model's azimuth).
            const double east = wordsArcmin(a.azimuth), up = wordsArcmin(a.altitude);
            mount.adjustAzimuth(0.8 * (c.site.latitude > 0 ? east : -east));
            mount.adjustAltitude(0.8 * up);
            const AlignForMe::Step s = loop.step();
            ASSERT_TRUE(s.read()) << s.said;
            EXPECT_EQ(s.phase, AlignForMe::Phase::Adjusting);
            EXPECT_FALSE(s.turned);
        }
        ASSERT_EQ(loop.phase(), AlignForMe::Phase::Aligned) << trendText(loop.trend());
        EXPECT_TRUE(loop.advice()->done);
        EXPECT_EQ(loop.advice()->total.rfind("Aligned: ", 0), 0u) << loop.advice()->total;
        EXPECT_EQ(loop.guidance().next, NextAction::Done);
        EXPECT_LT(axisOffPoleArcmin(mount), 1.0) << trendText(loop.trend());
        EXPECT_EQ(turns, 1); // the mount turned once, between the first two pictures
        // The trend: one point per axis reading, the error falling as the user follows it.
        ASSERT_EQ(loop.trend().size(), told.size() + 1);
        EXPECT_GE(told.size(), 2u);
        for (std::size_t i = 0; i < told.size(); ++i)
            EXPECT_NEAR(loop.trend()[i].errorArcmin, told[i], 1e-9);
        EXPECT_LT(loop.trend().back().errorArcmin, loop.trend().front().errorArcmin / 10);
        std::printf("latitude %.0f: %s in %d pictures\n", c.site.latitude,
                    trendText(loop.trend()).c_str(), shots);
    }
}

// A picture that does not solve leaves the loop where it was: the mount is
// not turned twice, and the next picture is read in its place.
TEST_F(AlignForMeOnTheSky, APictureThatDoesNotSolveIsTakenAgain) {
    Mount mount = Mount::aligned({45, 6}, 20, 10, 100, 50);
    const double now = platform::encodeDateTime(2026, 12, 15, 22, 0, 0);
    int shots = 0, turns = 0;
    const auto take = [&] {
        const std::string path = (dir / ("try" + std::to_string(++shots) + ".jpg")).string();
        SkyPictureSpec shot = pictureOf(skyViewAt(mount, now + shots * MINUTE));
        if (shots == 2) shot.noiseOnly = true; // a cloud
        renderSkyPicture(shot, path);
        return path;
    };
    Site site{45 * DEG, 6 * DEG};
    Solver solver(workspace);
    AlignmentSession session(solver);
    AlignForMe loop(
        session, solveOptionsFor(defaultLens()), true, [&] { return site; }, take,
        [&](double degrees) {
            ++turns;
            mount.turn(degrees);
        },
        75);
    ASSERT_TRUE(loop.step().read());
    const AlignForMe::Step cloud = loop.step();
    EXPECT_FALSE(cloud.read());
    EXPECT_FALSE(cloud.said.empty());
    EXPECT_EQ(loop.phase(), AlignForMe::Phase::TurnAndSecond);
    const AlignForMe::Step second = loop.step();
    EXPECT_TRUE(second.read()) << second.said;
    EXPECT_FALSE(second.turned);
    EXPECT_EQ(turns, 1);
    EXPECT_EQ(loop.phase(), AlignForMe::Phase::Adjusting);
    EXPECT_EQ(loop.trend().size(), 1u);
}
