#include "pictures/picture_format.h"

#include "pictures/picture_kind.h"

namespace {

std::string patterns(const PictureKind& kind) {
    std::string s;
    for (const std::string& e : kind.extensions())
        s += std::string(s.empty() ? "" : " ") + "*." + e;
    return s;
}

} // namespace

bool isPictureName(const std::string& name) {
    const PictureKind* kind = pictureKindOf(name);
    return kind && kind->available();
}

std::string extraPictureFilters() {
    std::string s, all;
    for (const PictureKind* kind : pictureKinds()) {
        if (!kind->available()) continue;
        all += std::string(all.empty() ? "" : " ") + patterns(*kind);
        if (!kind->filterName().empty())
            s += ";;" + kind->filterName() + " (" + patterns(*kind) + ")";
    }
    if (!s.empty()) s += ";;All pictures (" + all + ")";
    return s;
}

bool cropsPicture(int cropIndex) {
    return cropIndex == 1 || cropIndex == 2;
}

GreyPicture readGreyPicture(const std::string& path, int downsample) {
    const PictureKind* kind = pictureKindOf(path);
    if (!kind) refusePicture(path, "not a FITS or camera RAW picture");
    return kind->grey(path, downsample);
}

void checkPictureHeader(const std::string& path) {
    stagingKind(path).checkHeader(path);
}

void stagedSize(const std::string& staged, int& width, int& height) {
    stagingKind(staged).size(staged, width, height);
}
