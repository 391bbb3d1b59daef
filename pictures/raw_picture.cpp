/*
 * Passes each RAW read or header check to a table of libraw calls, or refuses the picture by name
 * when AIMKIT_RAW is not defined. With modules the table is asked for again at each call, so a
 * module that fails to load costs that picture, not the program's start.
 */
#include "pictures/raw_picture.h"

#include "platform/folders.h"

#ifdef AIMKIT_RAW
#include "pictures/raw_libraw.h"
#endif

#ifdef AIMKIT_RAW

namespace {

// libraw's calls, through the module where there is one.
const RawCalls& libraw(const std::string& name) {
#ifdef AIMKIT_MODULES
    try {
        return platform::moduleCalls<RawCalls>("raw", "aimkit_raw_calls");
    } catch (const platform::ModuleError& e) {
        // Callers then see the same kind of refusal as for a bad picture. It must not return, as
        // there is no table to hand back.
        refusePicture(name, std::string("camera RAW pictures are not read: ") + e.what());
    }
#else
    (void)name;
    return *aimkit_raw_calls();
#endif
}

} // namespace

bool rawAvailable() {
    return true;
}
GreyPicture readRawGrey(const std::string& path, int downsample) {
    return libraw(path).readGrey(path, downsample);
}
GreyPicture readRawGreyData(const std::vector<unsigned char>& data, int downsample,
                            const std::string& name) {
    return libraw(name).readGreyData(data, downsample, name);
}
void checkRawHeader(const std::string& path) {
    libraw(path).checkHeader(path);
}

#else

bool rawAvailable() {
    return false;
}
GreyPicture readRawGrey(const std::string& path, int) {
    refusePicture(path, "camera RAW pictures are not read by this build");
}
GreyPicture readRawGreyData(const std::vector<unsigned char>&, int, const std::string& name) {
    refusePicture(name, "camera RAW pictures are not read by this build");
}
void checkRawHeader(const std::string& path) {
    refusePicture(path, "camera RAW pictures are not read by this build");
}

#endif
