// The Windows build: no device layer yet (an ASCOM or Alpaca link takes this
// file's place); every tool says so in words instead of failing later.
#include "mount/camera_link.h"
#include "mount/unavailable_mount_link.h"

std::unique_ptr<MountLink> makeMountLink() {
    return std::make_unique<UnavailableMountLink>("the mount link is not available yet on Windows");
}

std::unique_ptr<CameraLink> makeCameraLink() {
    return unavailableCameraLink("the camera link is not available yet on Windows");
}
