// The INDI link, made through the module aimkit-mount where there is one: a
// link is made only by a tool about to use the mount, so the others never
// map INDI's library.
#include "mount/mount_module.h"
#include "mount/unavailable_mount_link.h"

std::unique_ptr<MountLink> makeMountLink() {
#ifdef AIMKIT_MODULES
    try {
        return std::unique_ptr<MountLink>(
            platform::moduleCalls<MountCalls>("mount", "aimkit_mount_calls").newLink());
    } catch (const platform::ModuleError& e) {
        return std::make_unique<UnavailableMountLink>(
            std::string("the mount link is not available: ") + e.what());
    }
#else
    return std::unique_ptr<MountLink>(aimkit_mount_calls()->newLink());
#endif
}

std::unique_ptr<CameraLink> makeCameraLink() {
#ifdef AIMKIT_MODULES
    try {
        return std::unique_ptr<CameraLink>(
            platform::moduleCalls<MountCalls>("mount", "aimkit_mount_calls").newCamera());
    } catch (const platform::ModuleError& e) {
        return unavailableCameraLink(std::string("the camera link is not available: ") + e.what());
    }
#else
    return std::unique_ptr<CameraLink>(aimkit_mount_calls()->newCamera());
#endif
}
