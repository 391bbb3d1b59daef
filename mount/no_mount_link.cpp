// A Windows build without INDI's client library. An ASCOM Alpaca link (HTTP
// to the Alpaca device's REST interface) would be made here, or chosen in
// makeMountLink() beside INDI's by the address's scheme (alpaca://HOST:PORT).
#include "mount/camera_link.h"
#include "mount/unavailable_mount_link.h"

std::unique_ptr<MountLink> makeMountLink() {
    return std::make_unique<UnavailableMountLink>(
        "the mount link is not available in this build (no INDI client library)");
}

std::unique_ptr<CameraLink> makeCameraLink() {
    return unavailableCameraLink(
        "the camera link is not available in this build (no INDI client library)");
}
