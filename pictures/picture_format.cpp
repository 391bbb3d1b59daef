/*
 * Recognises picture formats by file extension and sends each request to the matching FITS, RAW or
 * JPEG code. The same extension lists serve recognition and the dialog filters, so the two agree.
 * Staging writes to a private name beside the target and renames it at the end, removing it on any
 * exception. The staged name keeps a FITS extension, because the size query for a staged copy
 * again goes by extension.
 */
#include "pictures/picture_format.h"

#include "pictures/fits_picture.h"
#include "pictures/jpeg_stage.h"
#include "pictures/raw_picture.h"
#include "platform/folders.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace fs = std::filesystem;

namespace {

std::string lowerExtension(const std::string& path) {
    const std::string name = platform::extractFileName(path);
    const auto dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".jpg" gives an empty result, as does a
    // name without a dot, while "M31.FTS" gives "fts".
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

// Lower case and without the dot, since these are compared with lowerExtension's result; patterns
// adds the "*.".
const char* const kFitsExtensions[] = {"fits", "fit", "fts"};
const char* const kRawExtensions[] = {"cr2", "cr3", "nef", "arw", "orf",
                                      "raf", "rw2", "dng", "pef"};

// Joins the list with spaces; the FITS list becomes "*.fits *.fit *.fts".
std::string patterns(const char* const* begin, const char* const* end) {
    std::string s;
    for (auto it = begin; it != end; ++it)
        s += std::string(s.empty() ? "" : " ") + "*." + *it;
    return s;
}

} // namespace

std::optional<PictureFormat> pictureFormatOf(const std::string& path) {
    const std::string ext = lowerExtension(path);
    if (ext == "jpg" || ext == "jpeg") return PictureFormat::Jpeg;
    for (const char* e : kFitsExtensions)
        if (ext == e) return PictureFormat::Fits;
    for (const char* e : kRawExtensions)
        if (ext == e) return PictureFormat::Raw;
    return std::nullopt;
}

// Knowing the extension is not enough: a FITS name is refused when the build has no FITS support.
bool isPictureName(const std::string& name) {
    const auto format = pictureFormatOf(name);
    return format && formatAvailable(*format);
}

bool formatAvailable(PictureFormat format) {
    switch (format) {
    case PictureFormat::Jpeg:
        return true;
    case PictureFormat::Fits:
#ifdef AIMKIT_FITS
        return true;
#else
        return false;
#endif
    case PictureFormat::Raw:
        return rawAvailable();
    }
    // Reached only for a value outside the enumeration.
    return false;
}

std::string extraPictureFilters() {
    std::string s;
    if (formatAvailable(PictureFormat::Fits))
        s += ";;Image FITS (" + patterns(std::begin(kFitsExtensions), std::end(kFitsExtensions)) +
             ")";
    if (formatAvailable(PictureFormat::Raw))
        s +=
            ";;Camera RAW (" + patterns(std::begin(kRawExtensions), std::end(kRawExtensions)) + ")";
    // The combined choice is offered only when at least one format beyond JPEG is available;
    // otherwise the result stays empty.
    if (!s.empty()) {
        std::string all = "*.jpg *.jpeg";
        if (formatAvailable(PictureFormat::Fits))
            all += " " + patterns(std::begin(kFitsExtensions), std::end(kFitsExtensions));
        if (formatAvailable(PictureFormat::Raw))
            all += " " + patterns(std::begin(kRawExtensions), std::end(kRawExtensions));
        s += ";;All pictures (" + all + ")";
    }
    return s;
}

bool cropsPicture(int cropIndex) {
    // cropRectangle does not apply this rule: it halves the picture for index 0 too. Ask here
    // first and use the whole picture on false, as stagePicture does.
    return cropIndex == 1 || cropIndex == 2;
}

GreyPicture readGreyPicture(const std::string& path, int downsample) {
    const auto format = pictureFormatOf(path);
    if (format == PictureFormat::Fits) return readFitsGrey(path, downsample);
    if (format == PictureFormat::Raw) return readRawGrey(path, downsample);
    // JPEG and unknown extensions both end here. No return is needed after it, as refusePicture is
    // declared noreturn.
    refusePicture(path, "not a FITS or camera RAW picture");
}

void checkPictureHeader(const std::string& path) {
    const auto format = pictureFormatOf(path);
    if (format == PictureFormat::Fits) {
        if (!formatAvailable(*format))
            refusePicture(path, "FITS pictures are not read by this build");
        // Called for its checks alone; the layout it returns is dropped.
        fitsFileLayout(path);
    } else if (format == PictureFormat::Raw) {
        checkRawHeader(path);
    } else {
        // Anything neither FITS nor RAW is tried as a JPEG, including names with an unknown
        // extension. The JpegError is turned into a PictureError, so callers handle one type and
        // the message carries the file's name.
        try {
            checkJpegHeader(path);
        } catch (const JpegError& e) {
            refusePicture(path, e.what());
        }
    }
}

std::string stagedPictureName(const std::string& chosen) {
    // A FITS picture keeps its own extension in lower case: "M31.FTS" is staged as "picture.fts".
    if (pictureFormatOf(chosen) == PictureFormat::Fits) return "picture." + lowerExtension(chosen);
    return "picture.fits";
}

void stagePicture(const std::string& chosen, const std::string& staged, int cropIndex) {
    const auto format = pictureFormatOf(chosen);
    const std::string partial = staged + ".partial.fits";
    std::error_code ec;
    // Clears what an interrupted run may have left; a missing file is no error here.
    fs::remove(platform::fsPath(partial), ec);
    try {
        if (format == PictureFormat::Fits) {
            const FitsLayout layout = fitsFileLayout(chosen);
            // Only an uncropped picture with a plain primary layout can be copied as it is; the
            // other cases go through writeFitsRegion, with a rectangle covering the whole plane
            // when there is no crop.
            if (!cropsPicture(cropIndex) && layout.plainPrimary()) {
                std::string why;
                if (!platform::copyFileBytes(chosen, partial, why))
                    refusePicture(chosen, "cannot copy the picture: " + why);
            } else {
                const CropRect r = cropsPicture(cropIndex)
                                       ? cropRectangle(static_cast<int>(layout.width),
                                                       static_cast<int>(layout.height), cropIndex)
                                       : CropRect{0, 0, static_cast<int>(layout.width),
                                                  static_cast<int>(layout.height)};
                if (r.width <= 0 || r.height <= 0)
                    refusePicture(chosen, "the picture is too small to crop");
                writeFitsRegion(chosen, partial, r.left, r.top, r.width, r.height);
            }
        } else if (format == PictureFormat::Raw) {
            // The sensor's grey levels, each binned pixel over its whole block,
            // so the solver's positions and scale are the sensor's own.
            const GreyPicture g = readRawGrey(chosen, 1);
            // The side of a binned block in sensor pixels: 6000 / 3000 = 2. Dividing a sensor
            // position by it finds the binned pixel, so columns 1000 and 1001 both read binned
            // column 500.
            const int block = g.fullWidth / g.width;
            // The crop is worked out in sensor pixels, not binned ones, and may start inside a
            // block; adding r.left and r.top before dividing keeps the levels aligned.
            const CropRect r = cropsPicture(cropIndex)
                                   ? cropRectangle(g.fullWidth, g.fullHeight, cropIndex)
                                   : CropRect{0, 0, g.fullWidth, g.fullHeight};
            if (r.width <= 0 || r.height <= 0)
                refusePicture(chosen, "the picture is too small to crop");
            // One buffer serves all rows: the callback refills it and returns its address, so a
            // row's contents last only until the next call.
            std::vector<float> row(static_cast<std::size_t>(r.width));
            writeFitsPlane(partial, r.width, r.height, 16, [&](int y) -> const float* {
                const float* src =
                    g.pixels.data() + static_cast<std::size_t>((r.top + y) / block) * g.width;
                for (int x = 0; x < r.width; ++x)
                    row[static_cast<std::size_t>(x)] = src[(r.left + x) / block];
                return row.data();
            });
        } else {
            refusePicture(chosen, "not a FITS or camera RAW picture");
        }
        fs::rename(platform::fsPath(partial), platform::fsPath(staged), ec);
        if (ec) refusePicture(chosen, "cannot write the staged copy: " + ec.message());
    } catch (...) {
        // A separate error code, so a failed removal cannot replace the exception being rethrown.
        std::error_code ignored;
        fs::remove(platform::fsPath(partial), ignored);
        throw;
    }
}

void stagedSize(const std::string& staged, int& width, int& height) {
    // Relies on stagedPictureName: a staged RAW picture is a FITS file by now, so there is no RAW
    // case and the rest is read as JPEG.
    if (pictureFormatOf(staged) == PictureFormat::Fits) {
        const FitsLayout layout = fitsFileLayout(staged);
        width = static_cast<int>(layout.width);
        height = static_cast<int>(layout.height);
        return;
    }
    try {
        jpegSize(staged, width, height);
    } catch (const JpegError& e) {
        refusePicture(staged, e.what());
    }
}
