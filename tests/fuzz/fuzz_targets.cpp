// libFuzzer targets for every reader of outside input. One program per
// target, chosen at compile time by FUZZ_TARGET; each checks a property
// where one holds, besides "no crash, no leak, no runaway allocation".
#include "pictures/exif_time.h"
#include "pictures/fits_picture.h"
#include "pictures/jpeg_stage.h"
#include "pictures/jpeg_structure.h"
#include "pictures/picture_format.h"
#include "pictures/raw_picture.h"
#include "platform/numbers.h"
#include "platform/tstrings.h"
#include "pointer/an_parameters.h"
#include "polar/exiftool.h"
#include "proto/astrometry_net.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace {
// Every target is compiled into each program; one of them runs.
#pragma GCC diagnostic ignored "-Wunused-function"

[[noreturn]] void broken(const char* what) {
    __builtin_printf("property broken: %s\n", what);
    std::abort();
}

void jpegCrop(const std::string& input) {
    if (input.empty()) return;
    // The first byte picks the crop; the rest is the picture.
    const int cropIndex = 1 + static_cast<unsigned char>(input[0]) % 2;
    std::vector<unsigned char> data(input.begin() + 1, input.end());
    try {
        std::vector<unsigned char> out = cropJpegData(data, cropIndex);
        // What it writes must itself be a whole picture.
        cropJpegData(out, 0);
    } catch (const JpegError&) {
    }
}

// Any bytes: a verdict, and a whole picture stays whole whatever is added.
void jpegStructure(const std::string& input) {
    const auto* data = reinterpret_cast<const unsigned char*>(input.data());
    const JpegCompleteness whole = jpegCompleteness(data, input.size());
    if (whole == JpegCompleteness::Complete) {
        std::string more = input + "\xFF\xD8trailing";
        if (jpegCompleteness(reinterpret_cast<const unsigned char*>(more.data()), more.size()) !=
            JpegCompleteness::Complete)
            broken("bytes after the end made a whole picture incomplete");
    }
}

void settings(const std::string& input) {
    Settings once = parseSettings(input);
    Settings twice = parseSettings(formatSettings(once));
    if (!(once == twice)) broken("settings do not survive a save and a load");
    if (once.lenses.empty()) broken("no lens preset");
}

void wcsinfo(const std::string& input) {
    double ra = 0, dec = 0, rot = 0, scale = 0;
    try {
        readWcsinfoLines(splitLines(input), ra, dec, rot, scale);
    } catch (const NumberError&) {
    }
}

void xy2rd(const std::string& input) {
    double ra = 0, dec = 0;
    try {
        readXy2rdLine(input, ra, dec);
    } catch (const NumberError&) {
    }
}

void exifAnswer(const std::string& input) {
    try {
        shootingTimeFromAnswer(splitLines(input), "picture.jpg");
    } catch (const ExifError&) {
    }
}

void exifBlock(const std::string& input) {
    if (auto tags = parseExifShootingTags(input)) {
        if (tags->dateTimeOriginal.empty()) broken("an empty date read as a date");
        if (tags->dateTimeOriginal.find('\0') != std::string::npos) broken("a NUL inside the date");
    }
    // The lens from the same block, as a JPEG's and as a TIFF-based RAW's start.
    for (const std::string& bytes : {input, "II*" + std::string(1, '\0') + input}) {
        const auto optics = parseExifOptics(bytes);
        if (!optics) continue;
        if (!optics->focalLengthMm && !optics->focalLength35mm) broken("optics without a lens");
        for (const auto& v :
             {optics->focalLengthMm, optics->focalLength35mm, optics->sensorWidthMm})
            if (v && !(*v > 0 && std::isfinite(*v))) broken("a length that is not one");
    }
}

void cygwinTxt(const std::string& input) {
    std::string line = cygwinLocationFromText(input);
    if (line.find_first_of("\r\n") != std::string::npos) broken("a line break in the location");
}

void lineSplitter(const std::string& input) {
    if (input.size() < 2) return;
    // The first byte gives the read size: any cut must give the same lines.
    const std::size_t step = 1 + static_cast<unsigned char>(input[0]) % 16;
    const std::string text = input.substr(1);
    TStringList whole, pieces;
    LineAssembler a(whole), b(pieces);
    a.feed(text.data(), text.size());
    a.finish();
    for (std::size_t at = 0; at < text.size(); at += step)
        b.feed(text.data() + at, std::min(step, text.size() - at));
    b.finish();
    if (whole.lines != pieces.lines) broken("lines depend on where reads cut the output");
}

// A decoded picture is as large as it says, binned as asked.
void checkGrey(const GreyPicture& g, int downsample) {
    if (g.width < 1 || g.height < 1) broken("an empty picture decoded");
    if (g.pixels.size() != static_cast<std::size_t>(g.width) * g.height)
        broken("the pixels are not the picture's size");
    if (g.fullWidth < g.width * downsample || g.fullHeight < g.height * downsample)
        broken("binned by less than asked");
}

// The first byte picks the binning; the rest is the file. What reads whole
// still reads whole with bytes after it (a capture program's trailing bytes).
void fitsPicture(const std::string& input) {
    if (input.empty()) return;
    const int downsample = 1 + static_cast<unsigned char>(input[0]) % 4;
    std::vector<unsigned char> data(input.begin() + 1, input.end());
    auto read = [](const std::vector<unsigned char>& d) {
        return [&d](long long at, long long n) {
            if (at >= static_cast<long long>(d.size())) return std::string();
            n = std::min<long long>(n, static_cast<long long>(d.size()) - at);
            return std::string(d.begin() + at, d.begin() + at + n);
        };
    };
    bool laidOut = false;
    try {
        readFitsLayout(read(data), static_cast<long long>(data.size()), "fuzz.fits");
        laidOut = true;
    } catch (const PictureError&) {
    }
    if (laidOut) {
        std::vector<unsigned char> longer = data;
        longer.insert(longer.end(), 2880, ' ');
        try {
            readFitsLayout(read(longer), static_cast<long long>(longer.size()), "fuzz.fits");
        } catch (const PictureError&) {
            broken("bytes after a whole FITS picture made it unreadable");
        }
    }
    try {
        checkGrey(readFitsGreyData(data, downsample, "fuzz.fits"), downsample);
    } catch (const PictureError&) {
    }
}

void rawPicture(const std::string& input) {
    if (input.empty()) return;
    const int downsample = 1 + static_cast<unsigned char>(input[0]) % 4;
    std::vector<unsigned char> data(input.begin() + 1, input.end());
    try {
        checkGrey(readRawGreyData(data, downsample, "fuzz.dng"), 1);
    } catch (const PictureError&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    FUZZ_TARGET(input);
    return 0;
}
