/*
 * Turns a mount's address from typed text or stored preferences into a MountAddress and back, and
 * brings positions from J2000 to the frame of date and back. Typed and remembered ports go through
 * one range check: the parser lets its error reach the caller, while the preferences reader
 * swallows it and keeps the default. A slew and the wait for its end are joined here into one
 * call.
 */
#include "mount/mount_link.h"

#include "polar/astro_calcul.h"
#include "settings/preferences.h"
#include "settings/settings_store.h"

#include <charconv>

std::string MountAddress::text() const {
    return host + ":" + std::to_string(port) + "/" + device;
}

namespace {

int portOf(const std::string& text, const std::string& whole) {
    int port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    // from_chars stops at the first character that is no digit, so the end must be checked too:
    // "7624x" yields 7624 but is refused. Empty text fails through ec.
    if (ec != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        throw MountAddressError("\"" + whole + "\" is not HOST:PORT/DEVICE: the port \"" + text +
                                "\" is not a number from 1 to 65535");
    return port;
}

} // namespace

MountAddress parseMountAddress(const std::string& text, const MountAddress& fallback) {
    MountAddress a = fallback;
    const auto slash = text.find('/');
    // Without a slash, find gives npos and the whole text is the server. The first slash divides,
    // so a device's name may hold further ones.
    const std::string server = text.substr(0, slash);
    if (slash != std::string::npos) {
        a.device = text.substr(slash + 1);
        if (a.device.empty())
            throw MountAddressError("\"" + text + "\" is not HOST:PORT/DEVICE: no device after /");
    }
    const auto colon = server.rfind(':');
    a.host = server.substr(0, colon);
    // A text without a port gets 7624, not the fallback's port. "pi:7625/EQ" gives host pi, port
    // 7625 and device EQ.
    a.port = colon == std::string::npos ? 7624 : portOf(server.substr(colon + 1), text);
    if (a.host.empty())
        throw MountAddressError("\"" + text +
                                "\" is not HOST:PORT/DEVICE: no host before the port");
    return a;
}

MountAddress rememberedMountAddress(const Preferences& preferences) {
    MountAddress a;
    // An empty one is no address (the preferences' warnings say so).
    if (auto host = preferences.get("mount_host"); host && !host->empty()) a.host = *host;
    if (auto device = preferences.get("mount_device"); device && !device->empty())
        a.device = *device;
    // A bad port costs only the port: the host and device taken above stay.
    if (auto port = preferences.get("mount_port")) try {
            a.port = portOf(*port, *port);
        } catch (const MountAddressError&) {
            // A port edited into something else: the default.
        }
    return a;
}

bool rememberMountAddress(const SettingsStore& store, const MountAddress& address,
                          std::string& error) {
    return store.remember({{"mount_host", address.host},
                           {"mount_port", std::to_string(address.port)},
                           {"mount_device", address.device}},
                          error);
}

std::string motionText(MountMotion motion) {
    switch (motion) {
    case MountMotion::Idle:
        return "stopped";
    case MountMotion::Slewing:
        return "slewing";
    case MountMotion::Tracking:
        return "tracking";
    case MountMotion::Parked:
        return "parked";
    }
    // Reached only by a value outside the enumerators.
    return "stopped";
}

void mountPositionOfDate(double ra2000, double dec2000, double when, double& ra, double& dec) {
    J2000TOJNOW(ra2000, dec2000, when, ra, dec);
    ra = normalizedRa(ra);
}

void j2000OfMountPosition(double ra, double dec, double when, double& ra2000, double& dec2000) {
    jnowToJ2000(ra, dec, when, ra2000, dec2000);
    ra2000 = normalizedRa(ra2000);
}

MountStatus slewAndWait(MountLink& mount, double ra, double dec, MountLink::Seconds limit,
                        const MountLink::StopRequest& stop, const MountLink::Progress& progress) {
    // slew() returns once the mount has accepted the target, so arrival must be waited for
    // separately; if it throws, no wait begins.
    mount.slew(ra, dec);
    return mount.waitForSlew(limit, stop, progress);
}
