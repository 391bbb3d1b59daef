// FITS: what capture programs write, read through cfitsio (a module of its
// own). Staged as a byte copy when plain and uncropped, else as the FITS
// plane of its region; its shooting time is DATE-OBS, put on UTC.
#include "pictures/fits_picture.h"
#include "pictures/jpeg_stage.h"
#include "pictures/picture_kind.h"
#include "platform/clock.h"
#include "platform/folders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

class FitsKind final : public PictureKind {
  public:
    std::string name() const override { return "FITS"; }
    std::vector<std::string> extensions() const override { return {"fits", "fit", "fts"}; }
    std::string filterName() const override { return "Image FITS"; }
    bool available() const override {
#ifdef AIMKIT_FITS
        return true;
#else
        return false;
#endif
    }

    void checkHeader(const std::string& path) const override {
        if (!available()) refusePicture(path, "FITS pictures are not read by this build");
        fitsFileLayout(path);
    }
    bool complete(const std::string& path) const override {
        return fitsFileStructure(path) != FitsStructure::Incomplete;
    }

    // solve-field tells a FITS file by its extension: the picture's own.
    std::string stagedName(const std::string& chosen) const override {
        return "picture." + lowerExtension(chosen);
    }

    // A plain picture uncropped is copied byte for byte; anything else is
    // written as the FITS plane of its region.
    void stage(const std::string& chosen, const std::string& staged, int cropIndex) const override {
        checkHeader(chosen);
        removeOlderCopy(staged);
        writeStagedFits(chosen, staged, [&](const std::string& partial) {
            const FitsLayout layout = fitsFileLayout(chosen);
            if (!cropsPicture(cropIndex) && layout.plainPrimary()) {
                std::string why;
                if (!platform::copyFileBytes(chosen, partial, why))
                    refusePicture(chosen, "cannot copy the picture: " + why);
                return;
            }
            const int width = static_cast<int>(layout.width);
            const int height = static_cast<int>(layout.height);
            const CropRect r = cropsPicture(cropIndex) ? cropRectangle(width, height, cropIndex)
                                                       : CropRect{0, 0, width, height};
            if (r.width <= 0 || r.height <= 0)
                refusePicture(chosen, "the picture is too small to crop");
            writeFitsRegion(chosen, partial, r.left, r.top, r.width, r.height);
        });
    }

    void size(const std::string& path, int& width, int& height) const override {
        const FitsLayout layout = fitsFileLayout(path);
        width = static_cast<int>(layout.width);
        height = static_cast<int>(layout.height);
    }

    bool greyLevels() const override {
        return true;
    }
    GreyPicture grey(const std::string& path, int downsample) const override {
        return readFitsGrey(path, downsample);
    }

    bool hasExif() const override {
        return false;
    }
    bool stagedCopyKeepsTime() const override {
        return false;
    }
    std::optional<ExifShootingTags> exifTags(const std::string&) const override {
        return std::nullopt;
    }

    // DATE-OBS, in UTC by the FITS standard (no zone to convert from). It is
    // the exposure's start, as EXIF's DateTimeOriginal is: so a series keeps
    // the same moment whatever the format, and elapsed times between
    // pictures are exact. DATE-AVG (the exposure's middle, which few capture
    // programs write) and EXPTIME are not used: a series mixing them with
    // DATE-OBS would be off by half an exposure.
    std::optional<PictureTime> shootingTime(const std::string& path) const override {
        const std::optional<FitsTime> t = fitsShootingTime(path);
        if (!t) throw PictureError("No DATE-OBS in \"" + path + "\"");
        const int whole = static_cast<int>(t->second);
        const int ms = std::min(999, static_cast<int>(std::lround((t->second - whole) * 1000)));
        char text[32];
        std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", t->year, t->month, t->day,
                      t->hour, t->minute, whole);
        PictureTime time;
        time.tags.dateTimeOriginal = text;
        try {
            time.utc =
                platform::encodeDateTime(t->year, t->month, t->day, t->hour, t->minute, whole, ms);
        } catch (const platform::DateError&) {
            throw PictureError("\"" + time.tags.dateTimeOriginal + "\" in \"" + path +
                               "\" is not a valid date and time");
        }
        // Another time scale (TIMESYS): on UTC, the text too.
        if (t->secondsAfterUtc != 0) {
            time.utc = platform::addDays(*time.utc, -t->secondsAfterUtc / 86400);
            const platform::CivilDateTime c = platform::decodeDateTime(*time.utc);
            std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", c.year, c.month,
                          c.day, c.hour, c.minute, c.second);
            time.tags.dateTimeOriginal = text;
        }
        return time;
    }

    // The row order is the writing program's choice: either parity.
    Parity likelyParity() const override {
        return Parity::Both;
    }
};

} // namespace

const PictureKind& fitsPictureKind() {
    static const FitsKind kind;
    return kind;
}
