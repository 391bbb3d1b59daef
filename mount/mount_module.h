// The INDI mount link (mount/indi_mount_link.cpp) as one table of calls:
// linked in, or (Linux) the entry of the module aimkit-mount, loaded when
// a link is made (mount/module_mount_link.cpp).
#pragma once

#include "mount/camera_link.h"
#include "mount/mount_link.h"
#include "platform/modules.h"

struct MountCalls {
    // A new link, not connected; the caller owns it.
    MountLink* (*newLink)();
    // A new camera link, not connected; the caller owns it.
    CameraLink* (*newCamera)();
};

AIMKIT_MODULE_ENTRY const MountCalls* aimkit_mount_calls();
