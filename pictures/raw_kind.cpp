// Camera RAW: read through libraw (a module of its own), binned over the
// colour pattern. Staged as the FITS of its grey levels (solve-field reads
// no camera RAW); its shooting time is EXIF's, of the RAW file itself.
#include "pictures/fits_picture.h"
#include "pictures/jpeg_stage.h"
#include "pictures/picture_kind.h"
#include "pictures/raw_picture.h"

namespace {

class RawKind final : public PictureKind {
  public:
    std::string name() const override { return "camera RAW"; }
    std::vector<std::string> extensions() const override {
        return {"cr2", "cr3", "nef", "arw", "orf", "raf", "rw2", "dng", "pef"};
    }
    std::string filterName() const override { return "Camera RAW"; }
    bool available() const override { return rawAvailable(); }

    void checkHeader(const std::string& path) const override { checkRawHeader(path); }
    // A camera RAW file has no end that can be told from outside: it is
    // whole once its size stays the same between two looks.
    bool complete(const std::string&) const override { return true; }

    std::string stagedName(const std::string&) const override { return "picture.fits"; }

    // The sensor's grey levels as 16-bit FITS, each binned pixel over its
    // whole block, so the solver's positions and scale are the sensor's own.
    void stage(const std::string& chosen, const std::string& staged, int cropIndex) const override {
        checkHeader(chosen);
        removeOlderCopy(staged);
        writeStagedFits(chosen, staged, [&](const std::string& partial) {
            const GreyPicture g = readRawGrey(chosen, 1);
            const int block = g.fullWidth / g.width;
            const CropRect r = cropsPicture(cropIndex)
                                   ? cropRectangle(g.fullWidth, g.fullHeight, cropIndex)
                                   : CropRect{0, 0, g.fullWidth, g.fullHeight};
            if (r.width <= 0 || r.height <= 0)
                refusePicture(chosen, "the picture is too small to crop");
            std::vector<float> row(static_cast<std::size_t>(r.width));
            writeFitsPlane(partial, r.width, r.height, 16, [&](int y) -> const float* {
                const float* src =
                    g.pixels.data() + static_cast<std::size_t>((r.top + y) / block) * g.width;
                for (int x = 0; x < r.width; ++x)
                    row[static_cast<std::size_t>(x)] = src[(r.left + x) / block];
                return row.data();
            });
        });
    }

    void size(const std::string& path, int& width, int& height) const override {
        const GreyPicture g = readRawGrey(path, 1);
        width = g.fullWidth;
        height = g.fullHeight;
    }

    bool greyLevels() const override { return true; }
    GreyPicture grey(const std::string& path, int downsample) const override {
        return readRawGrey(path, downsample);
    }

    bool hasExif() const override { return true; }
    bool stagedCopyKeepsTime() const override { return false; }
};

} // namespace

const PictureKind& rawPictureKind() {
    static const RawKind kind;
    return kind;
}
