// Real camera files (exiftool's own samples, see tests/fetch-camera-samples):
// their shooting time read in the tool as exiftool reads it, and their
// pictures, whose data was cut away, refused with the file named.
#include "pictures/exif_time.h"
#include "pictures/fits_picture.h"
#include "pictures/picture_format.h"
#include "polar/exiftool.h"

#include "platform/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace {

namespace fs = std::filesystem;

const std::string kSamples = CAMERA_SAMPLES;
const std::string kExiftool = std::string(TEST_BIN_DIR) + "/";

TEST(CameraSamples, ShootingTimeInTheToolIsExiftoolsAndCutPicturesAreRefused) {
    struct Case {
        const char* file;
        std::string shot; // DateTimeOriginal as exiftool prints it
        bool readInTool;  // a TIFF-based file: read without exiftool
    };
    const Case cases[] = {
        {"CanonRaw.cr2", "2005:08:03 18:59:18", true},
        {"Nikon.nef", "2004:06:09 16:02:35", true},
        {"Panasonic.rw2", "2008:08:06 15:21:56", true},
        {"DNG.dng", "2005:08:03 18:59:18", true},
        {"CanonRaw.cr3", "2018:02:21 12:08:56", false},
        {"FujiFilm.raf", "2007:05:22 13:58:30", false},
    };
    if (!fs::exists(kSamples + "/Nikon.nef")) GTEST_SKIP() << "no camera samples in " << kSamples;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kSamples + "/" + c.file;
        const auto tags = readExifShootingTags(path);
        ASSERT_EQ(tags.has_value(), c.readInTool);
        if (tags) {
            EXPECT_EQ(tags->dateTimeOriginal, c.shot);
        }
        EXPECT_EQ(readShootingTime(kExiftool, path).text, c.shot);
        try {
            const GreyPicture g = readGreyPicture(path, 2);
            ADD_FAILURE() << "a picture without its data decoded as " << g.width << " x "
                          << g.height;
        } catch (const PictureError& e) {
            const std::string what = e.what();
            EXPECT_EQ(what.rfind(std::string(c.file) + ": ", 0), 0u) << what;
            std::printf("%-14s %s\n", c.file, what.c_str());
        }
    }
}

// The lens as the cameras wrote it, read in the tool as exiftool reads it
// (its -n values): the focal length, its film equivalent, and the sensor's
// width where the camera states its pixels on the focal plane.
TEST(CameraSamples, TheLensIsReadInTheToolAsExiftoolReadsIt) {
    struct Case {
        const char* file;
        std::optional<double> focal, film, sensorMm;
    };
    const Case cases[] = {
        {"CanonRaw.cr2", 55, std::nullopt, 3456 / 3954.23341 * 25.4}, // a 22.2 mm APS-C sensor
        {"Nikon.nef", 18, std::nullopt, std::nullopt},
        // The film equivalent is only in the Exif directory of the JPEG
        // preview inside the file, not in the file's own.
        {"Panasonic.rw2", 5.1, std::nullopt, std::nullopt},
        {"DNG.dng", 55, std::nullopt, std::nullopt}, // no pixel width to scale by
    };
    if (!fs::exists(kSamples + "/Nikon.nef")) GTEST_SKIP() << "no camera samples in " << kSamples;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto optics = readExifOptics(kSamples + "/" + c.file);
        ASSERT_TRUE(optics);
        auto same = [](std::optional<double> read, std::optional<double> wanted) {
            return read.has_value() == wanted.has_value() &&
                   (!read || std::abs(*read - *wanted) < 1e-3);
        };
        EXPECT_TRUE(same(optics->focalLengthMm, c.focal));
        EXPECT_TRUE(same(optics->focalLength35mm, c.film));
        EXPECT_TRUE(same(optics->sensorWidthMm, c.sensorMm));
    }
}

TEST(CameraSamples, AnOldFitsFileGivesItsTimeAndNoPicture) {
    const std::string path = kSamples + "/FITS.fits";
    if (!fs::exists(path)) GTEST_SKIP() << "no camera samples in " << kSamples;
    // DATE-OBS '09/12/96' with TIME-OBS '11:56:26' in TIMESYS 'TT': 62.184 s
    // (32.184 s and 30 leap seconds) ahead of UTC in December 1996.
    const ShootingTime t = readShootingTime(kExiftool, path);
    EXPECT_NEAR((t.utc - platform::encodeDateTime(1996, 12, 9, 11, 56, 26, 0)) * 86400.0, -62.184,
                0.001);
    try {
        readGreyPicture(path, 1);
        ADD_FAILURE() << "read";
    } catch (const PictureError& e) {
        std::printf("FITS.fits      %s\n", e.what());
        EXPECT_EQ(std::string(e.what()).rfind("FITS.fits: ", 0), 0u);
    }
}

} // namespace
