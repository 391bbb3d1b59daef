// The Windows build's mount link (INDI's client library, linked in) against
// Linux's indiserver with INDI's telescope simulator on the loopback port
// AIMKIT_INDI_PORT names (tests/windows/with-indi-simulator starts them):
// status, a sync, a slew waited for, a slew aborted, and aimkit.exe's mount
// status over the same link.
#include "mount/mount_link.h"
#include "platform/process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

constexpr double DEG = std::numbers::pi / 180;
using Seconds = MountLink::Seconds;

MountAddress simulator() {
    MountAddress address;
    address.host = "127.0.0.1";
    const char* port = std::getenv("AIMKIT_INDI_PORT");
    address.port = port ? std::atoi(port) : 0;
    return address;
}

double separationDeg(double ra1, double dec1, double ra2, double dec2) {
    const double c =
        std::sin(dec1) * std::sin(dec2) + std::cos(dec1) * std::cos(dec2) * std::cos(ra1 - ra2);
    return std::acos(std::clamp(c, -1.0, 1.0)) / DEG;
}

class WindowsMount : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_GT(simulator().port, 0)
            << "AIMKIT_INDI_PORT is not set: run through with-indi-simulator";
        link->connect(simulator(), Seconds(30));
    }
    std::unique_ptr<MountLink> link = makeMountLink();
};

} // namespace

TEST_F(WindowsMount, StatusSyncSlewAndAbort) {
    ASSERT_TRUE(link->connected());
    MountStatus s = link->status();
    EXPECT_EQ(s.device, "Telescope Simulator");
    ASSERT_NE(s.motion, MountMotion::Parked);

    // A sync moves the mount's idea of where it points, not the mount.
    const double syncRa = 80 * DEG, syncDec = 20 * DEG;
    link->sync(syncRa, syncDec);
    s = link->status();
    EXPECT_LT(separationDeg(s.ra, s.dec, syncRa, syncDec), 0.01)
        << s.ra / DEG << " " << s.dec / DEG;
    EXPECT_NE(s.motion, MountMotion::Slewing);

    // A short slew, waited for, ends on its target, tracking.
    const double nearRa = 82 * DEG, nearDec = 21 * DEG;
    s = slewAndWait(*link, nearRa, nearDec, Seconds(120));
    EXPECT_LT(separationDeg(s.ra, s.dec, nearRa, nearDec), 0.01)
        << s.ra / DEG << " " << s.dec / DEG;
    EXPECT_EQ(link->status().motion, MountMotion::Tracking);

    // A long slew, stopped while it runs: the mount stops short of its target.
    const double farRa = 200 * DEG, farDec = -30 * DEG;
    link->slew(farRa, farDec);
    bool stopped = false;
    EXPECT_THROW(link->waitForSlew(Seconds(120), [&] { return stopped = true; }), MountStopped);
    EXPECT_TRUE(stopped);
    EXPECT_TRUE(link->abort());
    s = link->status();
    EXPECT_NE(s.motion, MountMotion::Slewing);
    EXPECT_GT(separationDeg(s.ra, s.dec, farRa, farDec), 1.0) << s.ra / DEG << " " << s.dec / DEG;
}

TEST_F(WindowsMount, AnAddressWithNoServerSaysWhich) {
    MountAddress nowhere = simulator();
    nowhere.port = 1; // nothing listens there
    std::unique_ptr<MountLink> other = makeMountLink();
    try {
        other->connect(nowhere, Seconds(5));
        FAIL() << "connected to port 1";
    } catch (const MountError& e) {
        EXPECT_NE(std::string(e.what()).find("127.0.0.1:1"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(other->connected());
}

// aimkit.exe reaches the same simulator through its --mount address.
TEST_F(WindowsMount, AimkitSaysTheMountsStatus) {
    std::string program = std::string(TEST_BIN_DIR) + "/aimkit.exe";
    for (char& c : program)
        if (c == '/') c = '\\';
    const std::string address =
        "127.0.0.1:" + std::to_string(simulator().port) + "/Telescope Simulator";
    std::vector<std::string> args;
    for (const std::string a : {"mount", "status", "--mount", address.c_str(), "--json"})
        args.push_back(platform::quoteArgument(a));
    platform::ChildProcess child(platform::buildCommandLine(program, args), {true, {}});
    std::string out;
    const int status =
        platform::runToEnd(child, [&](const char* d, std::size_t n) { out.append(d, n); }, {});
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("\"device\": \"Telescope Simulator\""), std::string::npos) << out;
    EXPECT_NE(out.find("\"state\": \"tracking\""), std::string::npos) << out;
}
