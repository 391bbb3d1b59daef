// JPEG: what the cameras write and solve-field reads as it is. Staged as a
// byte copy (its EXIF kept) or as the preset's crop; its shooting time is
// EXIF's, read by exiftool or, after a star-list solve, in the tool.
#include "pictures/jpeg_stage.h"
#include "pictures/jpeg_structure.h"
#include "pictures/picture_kind.h"
#include "platform/folders.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class JpegKind final : public PictureKind {
  public:
    std::string name() const override { return "JPEG"; }
    std::vector<std::string> extensions() const override { return {"jpg", "jpeg"}; }
    std::string filterName() const override { return ""; }
    bool available() const override { return true; }

    void checkHeader(const std::string& path) const override {
        try {
            checkJpegHeader(path);
        } catch (const JpegError& e) {
            refusePicture(path, e.what());
        }
    }
    bool complete(const std::string& path) const override {
        return jpegFileCompleteness(path) != JpegCompleteness::Incomplete;
    }

    // "picture." and the picture's own extension as typed, when it is plain
    // (letters and digits, at most 8): solve-field tells the type by it.
    std::string stagedName(const std::string& chosen) const override {
        const std::string name = platform::extractFileName(chosen);
        const auto dot = name.rfind('.');
        const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
        bool plain = !ext.empty() && ext.size() <= 8;
        for (char c : ext)
            plain = plain &&
                    ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
        return "picture." + (plain ? ext : std::string("jpg"));
    }

    void stage(const std::string& chosen, const std::string& staged, int cropIndex) const override {
        // Whatever the crop, a header that claims more than can be handled
        // never reaches the solver, which would expand it on disk.
        try {
            checkJpegHeader(chosen);
        } catch (const JpegError& e) {
            throw PictureError(e.what());
        }
        removeOlderCopy(staged);
        if (cropsPicture(cropIndex)) {
            // Cropped straight from the chosen picture, read once.
            try {
                cropJpegFile(chosen, staged, cropIndex);
            } catch (const JpegError& e) {
                throw PictureError(e.what());
            }
            return;
        }
        // Copied under a private name first, so a failed copy leaves no
        // partial picture; the system's own reason on failure.
        const std::string partial = staged + ".partial";
        std::string why;
        if (platform::copyFileBytes(chosen, partial, why)) {
            std::error_code ec;
            fs::rename(platform::fsPath(partial), platform::fsPath(staged), ec);
            if (ec) why = ec.message();
        }
        if (!why.empty()) {
            std::error_code ignored;
            fs::remove(platform::fsPath(partial), ignored);
            throw PictureError(why);
        }
    }

    void size(const std::string& path, int& width, int& height) const override {
        try {
            jpegSize(path, width, height);
        } catch (const JpegError& e) {
            refusePicture(path, e.what());
        }
    }

    bool greyLevels() const override { return false; }
    GreyPicture grey(const std::string& path, int) const override {
        refusePicture(path, "not a FITS or camera RAW picture");
    }

    bool hasExif() const override { return true; }
    bool stagedCopyKeepsTime() const override { return true; }
};

} // namespace

const PictureKind& jpegPictureKind() {
    static const JpegKind kind;
    return kind;
}
