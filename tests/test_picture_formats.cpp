// FITS and camera RAW pictures: what the readers decode, what they refuse
// (cut files, forged headers) and how the staged copy is made.
#include "pictures/exif_time.h"
#include "pictures/fits_picture.h"
#include "pictures/jpeg_stage.h"
#include "pictures/picture_kind.h"
#include "pictures/raw_picture.h"
#include "polar/exiftool.h"
#include "proto/astrometry_net.h"
#include "simulate/sky_simulator.h"
#include "support.h"

#include "platform/clock.h"

#include <fitsio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;

// The level of pixel (x, y) of the test pictures (first plane); small enough
// for 8 bits, with every pixel different.
double level(int x, int y, int plane = 0) {
    return 3 * x + 7 * y + 1 + 50 * plane;
}

struct FitsShape {
    int bitpix = 16; // or USHORT_IMG (20) for unsigned 16-bit
    int width = 20, height = 12, planes = 1;
    int compression = 0; // cfitsio's RICE_1, GZIP_1, ...
    std::vector<std::string> cards;
};

FitsShape fits(int bitpix, int width = 20, int height = 12, int planes = 1, int compression = 0,
               std::vector<std::string> cards = {}) {
    return FitsShape{bitpix, width, height, planes, compression, std::move(cards)};
}

void writeFits(const std::string& path, const FitsShape& s) {
    fitsfile* f = nullptr;
    int status = 0;
    fs::remove(path);
    ASSERT_EQ(fits_create_diskfile(&f, path.c_str(), &status), 0);
    if (s.compression) fits_set_compression_type(f, s.compression, &status);
    long axes[3] = {s.width, s.height, s.planes};
    fits_create_img(f, s.bitpix, s.planes > 1 ? 3 : 2, axes, &status);
    for (const auto& c : s.cards)
        fits_write_record(f, c.c_str(), &status);
    std::vector<double> all;
    std::vector<int> integers;
    for (int p = 0; p < s.planes; ++p)
        for (int y = 0; y < s.height; ++y)
            for (int x = 0; x < s.width; ++x) {
                all.push_back(level(x, y, p));
                integers.push_back(static_cast<int>(level(x, y, p)));
            }
    std::vector<short> shorts(integers.begin(), integers.end());
    if (s.compression && s.bitpix == SHORT_IMG) // compressed: no conversion on writing
        fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(all.size()), shorts.data(), &status);
    else if (s.compression && s.bitpix == FLOAT_IMG) {
        std::vector<float> floats(all.begin(), all.end());
        fits_write_img(f, TFLOAT, 1, static_cast<LONGLONG>(all.size()), floats.data(), &status);
    } else if (s.bitpix > 0)
        fits_write_img(f, TINT, 1, static_cast<LONGLONG>(all.size()), integers.data(), &status);
    else
        fits_write_img(f, TDOUBLE, 1, static_cast<LONGLONG>(all.size()), all.data(), &status);
    fits_close_file(f, &status);
    ASSERT_EQ(status, 0);
}

std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A FITS header of the given cards, then `data` bytes of zeros.
std::string header(const std::vector<std::string>& cards, std::size_t data = 0) {
    return testsupport::fitsHeader(cards) + std::string(data, '\0');
}

std::string card(const std::string& key, const std::string& value) {
    std::string k = key + std::string(8 - key.size(), ' ');
    return k + "= " + std::string(20 - std::min<std::size_t>(20, value.size()), ' ') + value;
}

TEST(FitsPicture, EveryPixelTypeReadsTheSameLevelsBinnedOrNot) {
    struct Case {
        const char* name;
        FitsShape shape;
    };
    const Case cases[] = {
        {"8-bit", fits(BYTE_IMG)},
        {"16-bit", fits(SHORT_IMG)},
        {"unsigned 16-bit", fits(USHORT_IMG)},
        {"32-bit", fits(LONG_IMG)},
        {"float", fits(FLOAT_IMG)},
        {"double", fits(DOUBLE_IMG)},
        {"cube: its first plane", fits(SHORT_IMG, 20, 12, 3)},
        {"Rice-compressed 16-bit", fits(SHORT_IMG, 20, 12, 1, RICE_1)},
        {"gzip-compressed float", fits(FLOAT_IMG, 20, 12, 1, GZIP_1)},
        {"odd size", fits(SHORT_IMG, 21, 13)},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "p.fits").string();
        writeFits(path, c.shape);
        const FitsLayout layout = fitsFileLayout(path);
        EXPECT_EQ(layout.width, c.shape.width);
        EXPECT_EQ(layout.compressed, c.shape.compression != 0);
        const GreyPicture whole = readGreyPicture(path, 1);
        ASSERT_EQ(whole.width, c.shape.width);
        ASSERT_EQ(whole.height, c.shape.height);
        for (int y = 0; y < whole.height; ++y)
            for (int x = 0; x < whole.width; ++x)
                ASSERT_FLOAT_EQ(whole.pixels[static_cast<std::size_t>(y) * whole.width + x],
                                level(x, y))
                    << x << "," << y;
        // Binned by 2: each pixel the mean of its block; an odd last row or column dropped.
        const GreyPicture half = readGreyPicture(path, 2);
        ASSERT_EQ(half.width, c.shape.width / 2);
        ASSERT_EQ(half.height, c.shape.height / 2);
        EXPECT_EQ(half.fullWidth, half.width * 2);
        for (int y = 0; y < half.height; ++y)
            for (int x = 0; x < half.width; ++x)
                ASSERT_FLOAT_EQ(half.pixels[static_cast<std::size_t>(y) * half.width + x],
                                level(2 * x, 2 * y) + 5); // (0 + 3 + 7 + 10) / 4
    }
}

TEST(FitsPicture, CutFilesAreRefusedWithTheFormatNamedAndTheWatchWaitsForThem) {
    TempDir dir;
    const std::string whole = (dir / "whole.fits").string();
    writeFits(whole, fits(FLOAT_IMG, 40, 30));
    const std::string bytes = bytesOf(whole);
    ASSERT_EQ(bytes.size(), 2880u * 3); // one header block, 4800 data bytes padded to two
    const std::size_t dataEnd = 2880 + 40 * 30 * 4;
    struct Case {
        std::size_t keep;
        bool complete;
    };
    const Case cases[] = {
        {5, false},
        {100, false},
        {2879, false},
        {2880, false},
        {2880 + 4000, false},
        {dataEnd - 1, false},
        {dataEnd, false}, // the data whole, its last block's padding not yet written
        {bytes.size() - 1, false},
        {bytes.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.keep);
        const std::string cut = (dir / "m 31.fits").string();
        writeBytes(cut, bytes.substr(0, c.keep));
        EXPECT_EQ(fitsFileStructure(cut),
                  c.complete ? FitsStructure::Complete : FitsStructure::Incomplete);
        if (c.complete) {
            EXPECT_EQ(readGreyPicture(cut, 1).pixels.back(), level(39, 29));
            continue;
        }
        try {
            readGreyPicture(cut, 2);
            ADD_FAILURE() << "a cut file was read";
        } catch (const PictureError& e) {
            EXPECT_STREQ(e.what(), "m 31.fits: not a complete FITS file");
        }
        // Staging refuses it too, and leaves nothing in the working folder.
        const std::string work = (dir / "work").string();
        for (int crop : {0, 1})
            EXPECT_THROW(TRANSFERT_FILE(cut, work, crop), StagingError);
        EXPECT_TRUE(fs::is_empty(work));
    }
}

TEST(FitsPicture, ForgedHeadersAreRefusedBeforeAnythingIsRead) {
    struct Case {
        const char* name;
        std::string file;
        const char* says;
    };
    const std::vector<std::string> simple = {card("SIMPLE", "T"), card("BITPIX", "16"),
                                             card("NAXIS", "2")};
    auto with = [&](std::vector<std::string> more, std::size_t data = 0) {
        std::vector<std::string> all = simple;
        all.insert(all.end(), more.begin(), more.end());
        return header(all, data);
    };
    // A primary part without a picture, then a binary table of 8 bytes with
    // these cards after its sizes (a compressed picture's, mostly).
    auto table = [](std::vector<std::string> more) {
        std::vector<std::string> cards = {"XTENSION= 'BINTABLE'", card("BITPIX", "8"),
                                          card("NAXIS", "2"), card("NAXIS1", "8"),
                                          card("NAXIS2", "1")};
        cards.insert(cards.end(), more.begin(), more.end());
        return header({card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "0")}) +
               header(cards, 8);
    };
    // The cards of a compressed picture of w x h 16-bit pixels, and more.
    auto compressed = [&](const std::string& w, const std::string& h, std::vector<std::string> more,
                          const std::string& bitpix = "16") {
        std::vector<std::string> cards = {
            card("PCOUNT", "0"), card("GCOUNT", "1"), card("ZIMAGE", "T"), card("ZBITPIX", bitpix),
            card("ZNAXIS", "2"), card("ZNAXIS1", w),  card("ZNAXIS2", h)};
        cards.insert(cards.end(), more.begin(), more.end());
        return table(cards);
    };
    const Case cases[] = {
        {"a plane of 10^10 pixels", with({card("NAXIS1", "100000"), card("NAXIS2", "100000")}),
         "too large"},
        {"sizes whose product overflows",
         with({card("NAXIS1", "4000000000000"), card("NAXIS2", "4000000000000")}),
         "more data than can be"},
        {"a plane larger than its file", with({card("NAXIS1", "4000"), card("NAXIS2", "3000")}, 10),
         "not a complete FITS file"},
        {"a negative size", with({card("NAXIS1", "-4"), card("NAXIS2", "3")}), "NAXIS1"},
        {"no size", with({}), "NAXIS1"},
        {"a header without END", std::string(2880 * 2, ' ').replace(0, 30, card("SIMPLE", "T")),
         "not a complete FITS file"},
        {"not FITS at all", "P5 1 1 255 x", "not a FITS file"},
        {"BITPIX 12", header({card("SIMPLE", "T"), card("BITPIX", "12"), card("NAXIS", "0")}),
         "BITPIX"},
        {"no picture in it", header({card("SIMPLE", "T"), card("BITPIX", "8"), card("NAXIS", "0")}),
         "holds no picture"},
        {"a compressed picture whose tile size is text",
         compressed("100", "100", {"ZTILE1  = '         20'"}), "tiles it cannot have"},
        {"a damaged PCOUNT card (found by fuzzing)",
         table({"PCOUNT  =(                 120", card("GCOUNT", "1")}), "a damaged PCOUNT card"},
        {"a compressed picture of 15-bit pixels (found by fuzzing)",
         compressed("100", "100", {}, "15"), "ZBITPIX"},
        {"a complex value where a compressed picture's number goes (found by fuzzing)",
         compressed("100", "100", {"ZVAL2   =    (               4 / bytes per pixel"}),
         "a damaged ZVAL2 card"},
        {"a header whose cards are shifted along (found by fuzzing)",
         header({card("SIMPLE", "T"), " " + card("BITPIX", "16"), card("NAXIS", "0")}),
         "a header card out of place"},
        {"a compressed picture of huge tiles",
         compressed("10000", "10000", {card("ZTILE1", "10000"), card("ZTILE2", "10000")}),
         "tiles are too large"},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "forged.fits").string();
        writeBytes(path, c.file);
        try {
            checkPictureHeader(path);
            ADD_FAILURE() << "accepted";
        } catch (const PictureError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("forged.fits: ", 0), 0u) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        EXPECT_THROW(readGreyPicture(path, 1), PictureError);
        const std::vector<unsigned char> data(c.file.begin(), c.file.end());
        EXPECT_THROW(readFitsGreyData(data, 2, "forged.fits"), PictureError);
    }
}

// A compressed picture whose first tile's descriptor claims 2 GB: refused
// before cfitsio allocates for it (a fuzzing finding).
TEST(FitsPicture, ACompressedTileBeyondTheHeapIsRefused) {
    TempDir dir;
    const std::string path = (dir / "tiles.fits").string();
    writeFits(path, fits(SHORT_IMG, 20, 12, 1, RICE_1));
    const FitsLayout layout = fitsFileLayout(path);
    ASSERT_TRUE(layout.compressed);
    std::string bytes = bytesOf(path);
    bytes.replace(static_cast<std::size_t>(layout.dataStart), 4, "\x7F\xFF\xFF\xF0");
    writeBytes(path, bytes);
    try {
        readGreyPicture(path, 1);
        ADD_FAILURE() << "read";
    } catch (const PictureError& e) {
        EXPECT_STREQ(e.what(),
                     "tiles.fits: a compressed FITS picture whose tiles lie outside the file");
    }
}

// Tiles shifted by a byte within the heap: Rice's decoder would run past
// them (a fuzzing finding); refused, or read, but never past the tile.
TEST(FitsPicture, ShiftedRiceTilesAreRefused) {
    TempDir dir;
    const std::string path = (dir / "tiles.fits").string();
    writeFits(path, fits(SHORT_IMG, 20, 12, 1, RICE_1));
    const FitsLayout layout = fitsFileLayout(path);
    const std::string whole = bytesOf(path);
    int refused = 0;
    for (int row = 0; row < 12; ++row) {
        std::string bytes = whole;
        // The row's descriptor: a 32-bit length, then a 32-bit offset (big-endian).
        auto& last = bytes[static_cast<std::size_t>(layout.dataStart) + 8 * row + 7];
        last = static_cast<char>(last + 1);
        writeBytes(path, bytes);
        try {
            readGreyPicture(path, 1);
        } catch (const PictureError& e) {
            // Damaged, or (the last tile) reaching past the heap.
            EXPECT_EQ(std::string(e.what()).rfind(
                          "tiles.fits: a compressed FITS picture whose tiles ", 0),
                      0u)
                << e.what();
            ++refused;
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(FitsPicture, StagingCopiesAPlainPictureAndWritesTheCropOrTheFirstPlane) {
    TempDir dir;
    const std::string work = (dir / "work").string();
    struct Case {
        const char* name;
        FitsShape shape;
        int crop;
        bool byteCopy;
    };
    const Case cases[] = {
        {"plain, whole", fits(SHORT_IMG, 40, 24), 0, true},
        {"plain, half", fits(SHORT_IMG, 40, 24), 1, false},
        {"plain, quarter", fits(FLOAT_IMG, 40, 24), 2, false},
        {"cube, whole", fits(SHORT_IMG, 40, 24, 2), 0, false},
        {"compressed, half", fits(SHORT_IMG, 40, 24, 1, RICE_1), 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string chosen = (dir / "Light_001.FIT").string();
        FitsShape shape = c.shape;
        shape.cards = {"DATE-OBS= '2026-12-15T03:00:00.5'"};
        writeFits(chosen, shape);
        const std::string staged = TRANSFERT_FILE(chosen, work, c.crop);
        EXPECT_EQ(fs::path(staged).filename(), "picture.fit");
        EXPECT_EQ(bytesOf(staged) == bytesOf(chosen), c.byteCopy);
        const CropRect r =
            cropsPicture(c.crop) ? cropRectangle(40, 24, c.crop) : CropRect{0, 0, 40, 24};
        const GreyPicture g = readGreyPicture(staged, 1);
        ASSERT_EQ(g.width, r.width);
        ASSERT_EQ(g.height, r.height);
        for (int y = 0; y < g.height; ++y)
            for (int x = 0; x < g.width; ++x)
                ASSERT_FLOAT_EQ(g.pixels[static_cast<std::size_t>(y) * g.width + x],
                                level(r.left + x, r.top + y));
        // The shooting time goes with the written copy.
        const auto t = fitsShootingTime(staged);
        ASSERT_TRUE(t);
        EXPECT_DOUBLE_EQ(t->second, 0.5);
        int w = 0, h = 0;
        stagedSize(staged, w, h);
        EXPECT_EQ(w, r.width);
        EXPECT_EQ(h, r.height);
        CLEANTEMPFOLDER(work);
    }
}

// A picture in an extension says its own DATE-OBS; the primary part's is
// its time only when the extension says INHERIT = T.
TEST(FitsPicture, APictureInAnExtensionHasItsOwnShootingTime) {
    const struct {
        const char* name;
        std::vector<std::string> extensionCards;
        int hour; // -1: no time
        double secondsAfterUtc = 0;
    } cases[] = {
        {"its own", {"DATE-OBS= '2026-07-01T22:30:00'"}, 22},
        {"its own, INHERIT = T",
         {"INHERIT =                    T", "DATE-OBS= '2026-07-01T22:30:00'"},
         22},
        {"none", {}, -1},
        {"none, INHERIT = F", {"INHERIT =                    F"}, -1},
        {"inherited", {"INHERIT =                    T"}, 20},
        {"inherited, on its own time scale",
         {"INHERIT =                    T", "TIMESYS = 'TAI'"},
         20,
         37},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / "extension.fits").string();
        fs::remove(path);
        fitsfile* f = nullptr;
        int status = 0;
        fits_create_diskfile(&f, path.c_str(), &status);
        long none[1] = {0}, axes[2] = {20, 12};
        fits_create_img(f, SHORT_IMG, 0, none, &status);
        fits_write_record(f, "DATE-OBS= '2026-07-01T20:00:00'", &status);
        fits_create_img(f, SHORT_IMG, 2, axes, &status);
        for (const auto& card : c.extensionCards)
            fits_write_record(f, card.c_str(), &status);
        std::vector<short> pixels(20 * 12, 100);
        fits_write_img(f, TSHORT, 1, static_cast<LONGLONG>(pixels.size()), pixels.data(), &status);
        fits_close_file(f, &status);
        ASSERT_EQ(status, 0);
        ASSERT_EQ(fitsFileLayout(path).hdu, 2);
        const auto t = fitsShootingTime(path);
        ASSERT_EQ(t.has_value(), c.hour >= 0);
        if (t) {
            EXPECT_EQ(t->hour, c.hour);
            EXPECT_DOUBLE_EQ(t->secondsAfterUtc, c.secondsAfterUtc);
        }
    }
}

// DATE-OBS on another time scale (TIMESYS) is put on UTC, the text too; a
// scale with no fixed tie to UTC is refused with the file's name.
TEST(FitsPicture, TimesysPutsTheShootingTimeOnUtc) {
    const struct {
        const char* timesys;    // nullptr: no TIMESYS
        double secondsAfterUtc; // < 0: refused
        const char* text;
    } cases[] = {
        {nullptr, 0, "2026:07:01 22:30:00"},
        {"UTC", 0, "2026:07:01 22:30:00"},
        {"TAI", 37, "2026:07:01 22:29:23"},
        {"TT", 69.184, "2026:07:01 22:28:50"},
        {"GPS", 18, "2026:07:01 22:29:42"},
        {"LOCAL", -1, ""},
        {"TCB", -1, ""},
    };
    TempDir dir;
    const std::string path = (dir / "scale.fits").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.timesys ? c.timesys : "none");
        std::vector<std::string> cards = {"DATE-OBS= '2026-07-01T22:30:00'"};
        if (c.timesys) cards.push_back(std::string("TIMESYS = '") + c.timesys + "'");
        writeFits(path, fits(SHORT_IMG, 20, 12, 1, 0, cards));
        if (c.secondsAfterUtc < 0) {
            try {
                readShootingTime("/nonexistent/", path);
                ADD_FAILURE() << "not refused";
            } catch (const ExifError& e) {
                EXPECT_NE(std::string(e.what()).find("scale.fits"), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find("TIMESYS"), std::string::npos) << e.what();
            }
            continue;
        }
        const ShootingTime t = readShootingTime("/nonexistent/", path);
        EXPECT_NEAR(t.utc,
                    platform::encodeDateTime(2026, 7, 1, 22, 30, 0) - c.secondsAfterUtc / 86400,
                    0.002 / 86400);
        EXPECT_EQ(t.text, c.text);
    }
}

TEST(FitsPicture, ShootingTimeIsDateObsInUtc) {
    struct Case {
        std::string date, time;
        bool valid;
        int hour = 0, minute = 0;
        double second = 0;
    };
    const Case cases[] = {
        {"2026-12-15T21:04:05", "", true, 21, 4, 5},
        {"2026-12-15T21:04:05.250", "", true, 21, 4, 5.25},
        {"2026-12-15", "21:04:05", true, 21, 4, 5},
        {"2026-12-15", "", false},          // a date alone is no moment
        {"2026-02-29T00:00:00", "", false}, // not a leap year
        {"2024-02-29T23:59:59", "", true, 23, 59, 59},
        {"2026-12-15T24:00:00", "", false},
        {"2026-12-15 21:04:05", "", false},
        {"15/12/26", "", false},
        {"09/12/96", "11:56:26", true, 11, 56, 26}, // the form before 2000
        {"31/02/96", "11:56:26", false},
        {"2026-12-15T21:04:05.", "", false},
        {"2026-12-15T21:04", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date + " " + c.time);
        const auto t = parseFitsDate(c.date, c.time);
        ASSERT_EQ(t.has_value(), c.valid);
        if (!t) continue;
        EXPECT_EQ(t->hour, c.hour);
        EXPECT_EQ(t->minute, c.minute);
        EXPECT_DOUBLE_EQ(t->second, c.second);
    }
    // Read through the suite's shooting-time call: UTC as written, whatever
    // this computer's zone; the local time from it.
    TempDir dir;
    const std::string path = (dir / "a.fits").string();
    writeFits(path, fits(SHORT_IMG, 20, 12, 1, 0, {"DATE-OBS= '2026-07-01T22:30:00'"}));
    const ShootingTime t = readShootingTime("/nonexistent/", path);
    EXPECT_DOUBLE_EQ(t.utc, platform::encodeDateTime(2026, 7, 1, 22, 30, 0, 0));
    EXPECT_DOUBLE_EQ(t.time, platform::utcToLocal(t.utc));
    EXPECT_EQ(t.text, "2026:07:01 22:30:00");
    writeFits(path, fits(SHORT_IMG, 20, 12, 1, 0, {"DATE-OBS= '2026-13-01T22:30:00'"}));
    EXPECT_THROW(readShootingTime("/nonexistent/", path), ExifError);
    writeFits(path, fits(SHORT_IMG, 20, 12));
    EXPECT_THROW(readShootingTime("/nonexistent/", path), ExifError);
}

// Each name chooses one kind, once, by its extension in any case; what the
// kind then says of staging and solving is its format's. A name of no
// format is refused with the file's name.
TEST(PictureKind, ChosenFromTheNameWithWhatItsFormatSays) {
    struct Case {
        const char* name;
        const char* kind; // nullptr: refused
        const char* staged = "";
        Parity parity = Parity::Negative;
        bool timeInStagedCopy = false;
    };
    const Case cases[] = {
        {"a.jpg", "JPEG", "picture.jpg", Parity::Negative, true},
        {"DSC_1.JPEG", "JPEG", "picture.JPEG", Parity::Negative, true},
        {"a.fits", "FITS", "picture.fits", Parity::Both},
        {"dir.x/A.FIT", "FITS", "picture.fit", Parity::Both},
        {"m31.fts", "FITS", "picture.fts", Parity::Both},
        {"IMG_0001.CR2", "camera RAW", "picture.fits"},
        {"a.CR3", "camera RAW", "picture.fits"},
        {"a.nef", "camera RAW", "picture.fits"},
        {"a.arw", "camera RAW", "picture.fits"},
        {"a.orf", "camera RAW", "picture.fits"},
        {"a.raf", "camera RAW", "picture.fits"},
        {"a.rw2", "camera RAW", "picture.fits"},
        {"a.dng", "camera RAW", "picture.fits"},
        {"a.pef", "camera RAW", "picture.fits"},
        {"dir/notes.png", nullptr},
        {"a.fits.fz", nullptr},
        {"fits", nullptr},
        {".fits", nullptr},
        {"a.jpg.partial", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PictureKind* kind = pictureKindOf(c.name);
        EXPECT_EQ(isPictureName(c.name), c.kind != nullptr);
        if (!c.kind) {
            EXPECT_EQ(kind, nullptr);
            try {
                pictureKind(c.name);
                ADD_FAILURE() << "not refused";
            } catch (const PictureError& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.rfind(pictureName(c.name) + ": not a picture", 0), 0u) << what;
            }
            continue;
        }
        ASSERT_NE(kind, nullptr);
        EXPECT_EQ(&pictureKind(c.name), kind);
        EXPECT_EQ(kind->name(), c.kind);
        EXPECT_EQ(kind->stagedName(c.name), c.staged);
        EXPECT_EQ(kind->likelyParity(), c.parity);
        EXPECT_EQ(kind->stagedCopyKeepsTime(), c.timeInStagedCopy);
    }
    EXPECT_NE(extraPictureFilters().find(";;Image FITS (*.fits *.fit *.fts)"), std::string::npos);
    EXPECT_NE(extraPictureFilters().find("*.cr3"), std::string::npos);
    EXPECT_NE(extraPictureFilters().find(";;All pictures (*.jpg *.jpeg *.fits"), std::string::npos);
}

// What each kind reads of a picture's contents: whether a file being written
// is whole yet (a JPEG's end, a FITS file's data; a RAW file's end cannot be
// told, the watch waits for its size to settle) and when it was shot (FITS:
// DATE-OBS in UTC; a JPEG's and a RAW file's EXIF, read in the tool).
#ifndef _WIN32 // (the generator writes a JPEG's tags with exiftool, a stand-in there)
TEST(PictureKind, EachReadsItsOwnContents) {
    TempDir dir;
    SkyPictureSpec shot;
    shot.ra = 83.6, shot.dec = -5.4, shot.width = 120, shot.height = 80, shot.scale = 180;
    shot.time = "2026:12:15 03:04:05";
    shot.stars = {{83.6, -5.4, 3}, {83.9, -5.1, 4}};
    struct Case {
        const char* name;
        bool cutIsComplete;
        bool exifInTool;
        bool ownTime;
    };
    const Case cases[] = {
        {"a.jpg", false, true, false},
        {"a.FITS", false, false, true},
        {"a.dng", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = (dir / c.name).string();
        renderSkyPicture(shot, path);
        const PictureKind& kind = pictureKind(path);
        EXPECT_TRUE(kind.complete(path));
        EXPECT_NO_THROW(kind.checkHeader(path));
        const auto tags = kind.exifTags(path);
        ASSERT_EQ(tags.has_value(), c.exifInTool);
        if (tags) {
            EXPECT_EQ(tags->dateTimeOriginal, "2026:12:15 03:04:05");
        }
        const auto own = kind.shootingTime(path);
        ASSERT_EQ(own.has_value(), c.ownTime);
        if (own) {
            ASSERT_TRUE(own->utc);
            EXPECT_EQ(own->tags.dateTimeOriginal, "2026:12:15 03:04:05");
            EXPECT_DOUBLE_EQ(*own->utc, platform::encodeDateTime(2026, 12, 15, 3, 4, 5, 0));
        }
        const std::string cut = (dir / ("cut-" + std::string(c.name))).string();
        const std::string bytes = testsupport::readFile(path);
        std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        EXPECT_EQ(pictureKind(cut).complete(cut), c.cutIsComplete);
    }
}
#endif

// A DNG of a generated sky: what a camera set to RAW writes, in the one RAW
// format anyone may write.
class RawPicture : public ::testing::Test {
  protected:
    TempDir dir;
    std::string dng = (dir / "IMG_0001.dng").string();
    void SetUp() override {
        SkyPictureSpec shot;
        shot.ra = 83.6;
        shot.dec = -5.4;
        shot.width = 300;
        shot.height = 200;
        shot.scale = 180;
        shot.time = "2026:12:15 03:04:05";
        // A few bright stars of its own: no catalogue is needed.
        shot.stars = {{83.6, -5.4, 3}, {83.9, -5.1, 4}, {83.3, -5.8, 5}, {84.0, -5.9, 4.5}};
        renderSkyPicture(shot, dng);
    }
};

TEST_F(RawPicture, BinnedOverTheColourPatternWithItsShootingTime) {
    const GreyPicture g = readGreyPicture(dng, 1);
    EXPECT_EQ(g.width, 150);
    EXPECT_EQ(g.height, 100);
    EXPECT_EQ(g.fullWidth, 300);
    EXPECT_EQ(g.fullHeight, 200);
    // The mean of each RGGB block: the background's 800 with noise of 20 / 2.
    std::vector<float> sorted = g.pixels;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[sorted.size() / 2], 800, 50); // (a sum would be 3200)
    EXPECT_GT(sorted.back(), 2000);                  // stars
    const GreyPicture quarter = readGreyPicture(dng, 4);
    EXPECT_EQ(quarter.width, 75);
    // The staged copy: the sensor's size, each binned level over its block.
    const std::string work = (dir / "work").string();
    const std::string staged = TRANSFERT_FILE(dng, work, 0);
    EXPECT_EQ(fs::path(staged).filename(), "picture.fits");
    const GreyPicture s = readGreyPicture(staged, 1);
    ASSERT_EQ(s.width, 300);
    ASSERT_EQ(s.height, 200);
    for (int y : {0, 1, 57, 199})
        for (int x : {0, 1, 120, 299})
            EXPECT_NEAR(s.pixels[static_cast<std::size_t>(y) * 300 + x],
                        g.pixels[static_cast<std::size_t>(y / 2) * 150 + x / 2], 0.5);
    // The shooting time, in the tool from the DNG's own IFDs and by exiftool.
    const auto tags = readExifShootingTags(dng);
    ASSERT_TRUE(tags);
    EXPECT_EQ(tags->dateTimeOriginal, "2026:12:15 03:04:05");
#ifndef _WIN32 // (the Windows tests' exiftool.exe is a stand-in)
    const ShootingTime t = readShootingTime(std::string(TEST_BIN_DIR) + "/", dng);
    EXPECT_EQ(t.text, "2026:12:15 03:04:05");
#endif
}

// A little-endian TIFF's 32-bit value at `at`, and one written there.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
           static_cast<std::uint8_t>(b[at + 2]) << 16 |
           static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}
std::string withLe32(std::string b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i) & 0xff);
    return b;
}

// A staged copy that cannot be written is said of the user's picture, not of
// the partial copy's internal name.
TEST_F(RawPicture, AStagedCopyThatCannotBeWrittenNamesThePicture) {
    const fs::path work = dir / "work";
    const std::string staged = (work / "picture.fits").string();
    fs::create_directories(staged + ".partial.fits");
    writeBytes(staged + ".partial.fits/in the way", "x"); // the partial copy cannot be made
    try {
        stagingKind(dng).stage(dng, staged, 0);
        ADD_FAILURE() << "staged";
    } catch (const PictureError& e) {
        const std::string what = e.what();
        EXPECT_EQ(what.rfind("IMG_0001.dng: cannot write its staged copy: ", 0), 0u) << what;
        EXPECT_EQ(what.find("partial"), std::string::npos) << what;
    }
    EXPECT_FALSE(fs::exists(staged));
}

TEST_F(RawPicture, CutOrForgedFilesAreRefusedWithTheFormatNamed) {
    const std::string bytes = bytesOf(dng);
    const std::string cut = (dir / "IMG_0002.dng").string();
    // IFD0 of the DNG (little-endian): its first entry whose value lies
    // outside the entry (more than four bytes), and its next-IFD pointer.
    const std::size_t ifd0 = le32(bytes, 4);
    const std::size_t entries =
        static_cast<std::uint8_t>(bytes[ifd0]) | static_cast<std::uint8_t>(bytes[ifd0 + 1]) << 8;
    std::size_t outOfLine = 0;
    for (std::size_t i = 0; i < entries && !outOfLine; ++i) {
        const std::size_t e = ifd0 + 2 + 12 * i;
        const int type = static_cast<std::uint8_t>(bytes[e + 2]);
        const int unit = type == 3 ? 2 : (type == 4 ? 4 : (type == 5 ? 8 : 1));
        if (unit * le32(bytes, e + 4) > 4) outOfLine = e;
    }
    ASSERT_NE(outOfLine, 0u);
    // Its colour pattern (2 x 2, four values inline) said to have 36 values,
    // read from the start of the file: an X-Trans pattern without its size.
    std::size_t pattern = 0;
    for (std::size_t i = 0; i < entries && !pattern; ++i)
        if (bytes.compare(ifd0 + 2 + 12 * i, 2, "\x8e\x82") == 0) pattern = ifd0 + 2 + 12 * i;
    ASSERT_NE(pattern, 0u);
    const std::string xtransWithoutSize =
        withLe32(withLe32(bytes, pattern + 4, 36), pattern + 8, 0);
    // Its pattern's size (2 x 2, inline) said to be 6 x 6 for its 4 values.
    std::size_t patternSize = 0;
    for (std::size_t i = 0; i < entries && !patternSize; ++i)
        if (bytes.compare(ifd0 + 2 + 12 * i, 2, "\x8d\x82") == 0) patternSize = ifd0 + 2 + 12 * i;
    ASSERT_NE(patternSize, 0u);
    const std::string sixBySixOfFour = withLe32(bytes, patternSize + 8, 0x00060006);
    const auto size = static_cast<std::uint32_t>(bytes.size());
    struct Case {
        const char* name;
        std::string file;
        const char* says;
    };
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        {"header cut", bytes.substr(0, 6), "not a complete camera RAW file"},
        {"half", bytes.substr(0, bytes.size() / 2), "not a complete camera RAW file"},
        {"last byte cut", bytes.substr(0, bytes.size() - 1), "not a complete camera RAW file"},
        // Directories and tag data past the file's end (libraw crashed on one).
        {"tag data past the end", withLe32(bytes, outOfLine + 8, size - 2),
         "not a complete camera RAW file"},
        {"next IFD past the end", withLe32(bytes, ifd0 + 2 + 12 * entries, size + 100),
         "not a complete camera RAW file"},
        {"IFD0 past the end", withLe32(bytes, 4, size), "not a complete camera RAW file"},
        {"36-value pattern without its size", xtransWithoutSize,
         "the camera RAW file's colour pattern is damaged"},
        {"the same of no known type", withLe32(xtransWithoutSize, pattern, 0xfff8828e),
         "the camera RAW file's colour pattern is damaged"},
        {"6 x 6 declared, 4 values", sixBySixOfFour,
         "the camera RAW file's colour pattern is damaged"},
        // libraw reads any file that starts with a byte order as TIFF.
        {"no 42, tag data past the end",
         withLe32(withLe32(bytes, outOfLine + 8, size - 2), 0, 0x5b3a4949),
         "not a complete camera RAW file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(cut, c.file);
        const std::vector<unsigned char> data(c.file.begin(), c.file.end());
        for (int way = 0; way < 2; ++way)
            try {
                if (way == 0)
                    readGreyPicture(cut, 2);
                else
                    readRawGreyData(data, 2, "IMG_0002.dng");
                ADD_FAILURE() << "read";
            } catch (const PictureError& e) {
                const std::string what = e.what();
                EXPECT_EQ(what.rfind("IMG_0002.dng: ", 0), 0u) << what;
                EXPECT_NE(what.find(c.says), std::string::npos) << what;
            }
    }
    writeBytes(cut, std::string(4000, 'x'));
    try {
        readGreyPicture(cut, 2);
        ADD_FAILURE() << "read";
    } catch (const PictureError& e) {
        EXPECT_STREQ(e.what(), "IMG_0002.dng: not a camera RAW file this program reads");
    }
}

} // namespace
