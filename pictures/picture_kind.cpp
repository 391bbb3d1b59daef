/*
 * Maps a picture's name to the object that handles its format, and holds the defaults and staging
 * helpers those objects share. The lookup takes the lower-case extension and walks the registry;
 * one caller turns a miss into an error, another into the JPEG kind. The staging helpers keep a
 * stale or half-written copy from being taken for the picture, so removeOlderCopy runs before
 * writeStagedFits, as the RAW kind does.
 */
#include "pictures/picture_kind.h"

#include "platform/folders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

// Most RAW files are built on TIFF and JPEG's EXIF block is read in the
// tool; .cr3 and .raf find nothing here and are left to exiftool.
std::optional<ExifShootingTags> PictureKind::exifTags(const std::string& path) const {
    return readExifShootingTags(path);
}

std::optional<PictureTime> PictureKind::shootingTime(const std::string&) const {
    return std::nullopt;
}

Parity PictureKind::likelyParity() const {
    return Parity::Negative; // a camera's, top row first and not mirrored
}

const std::vector<const PictureKind*>& pictureKinds() {
    // The registry: one line per format.
    static const std::vector<const PictureKind*> kinds = {
        &jpegPictureKind(),
        &fitsPictureKind(),
        &rawPictureKind(),
    };
    return kinds;
}

std::string lowerExtension(const std::string& path) {
    const std::string name = platform::extractFileName(path);
    const auto dot = name.rfind('.');
    // A leading dot alone marks a hidden file, not an extension: ".jpg" gives "", while
    // "m31.light.FITS" gives "fits".
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

const PictureKind* pictureKindOf(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext.empty()) return nullptr;
    for (const PictureKind* kind : pictureKinds()) {
        const auto exts = kind->extensions();
        // The first kind listing the extension wins, so registry order would decide if two claimed
        // the same one.
        if (std::find(exts.begin(), exts.end(), ext) != exts.end()) return kind;
    }
    return nullptr;
}

const PictureKind& pictureKind(const std::string& path) {
    if (const PictureKind* kind = pictureKindOf(path)) return *kind;
    const std::string ext = lowerExtension(path);
    // No return follows, so this call must throw.
    refusePicture(path, "not a picture the suite reads (" +
                            (ext.empty() ? std::string("no extension") : "." + ext) + ")");
}

const PictureKind& stagingKind(const std::string& path) {
    const PictureKind* kind = pictureKindOf(path);
    return kind ? *kind : jpegPictureKind();
}

void removeOlderCopy(const std::string& staged) {
    std::error_code ec;
    fs::remove(platform::fsPath(staged), ec);
    // The removal's own error is not consulted: a copy that was never there is fine, and only one
    // still present counts.
    if (fs::exists(platform::fsPath(staged), ec))
        throw PictureError("a staged copy from before cannot be removed");
}

void writeStagedFits(const std::string& chosen, const std::string& staged,
                     const std::function<void(const std::string& partial)>& write) {
    const std::string partial = staged + ".partial.fits";
    std::error_code ec;
    fs::remove(platform::fsPath(partial), ec);
    try {
        try {
            write(partial);
        } catch (const PictureError& e) {
            // Said of the user's picture: the partial copy's name means
            // nothing to the user.
            const std::string prefix = pictureName(partial) + ": ";
            const std::string why = e.what();
            // Without the partial's name in front there is nothing to strip, so the error goes on
            // unchanged, through the outer catch that deletes the partial.
            if (why.rfind(prefix, 0) != 0) throw;
            refusePicture(chosen, "cannot write its staged copy: " + why.substr(prefix.size()));
        }
        fs::rename(platform::fsPath(partial), platform::fsPath(staged), ec);
        if (ec) refusePicture(chosen, "cannot write the staged copy: " + ec.message());
    } catch (...) {
        // A separate code keeps a failed cleanup from replacing the error being rethrown.
        std::error_code ignored;
        fs::remove(platform::fsPath(partial), ignored);
        throw;
    }
}
