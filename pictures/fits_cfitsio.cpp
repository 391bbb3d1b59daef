// cfitsio's part of the FITS pictures (pictures/fits_picture.h): reading the
// plane the layout found, writing planes, the date keys. A module of its own
// on Linux (aimkit-fits), so only a program reading FITS maps cfitsio.
#include "pictures/fits_cfitsio.h"

#include "platform/folders.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include <fitsio.h>

namespace fs = std::filesystem;

namespace {

std::string cfitsioText(int status) {
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status, text);
    return text;
}

// An open FITS file, closed on every path.
struct Fits {
    // Stays null until an open succeeds, and the destructor closes only a non-null handle. The
    // struct owns the handle, so it is passed by reference: a copy would close the same file
    // twice.
    fitsfile* f = nullptr;
    // cfitsio is given the addresses of these two members, not just their values, and may use them
    // as long as the memory file is open. They therefore live beside the handle and must not move
    // while it is open.
    void* memory = nullptr;
    std::size_t memorySize = 0;
    ~Fits() {
        int status = 0;
        // A status of its own, because the destructor also runs while a refusal unwinds. A failed
        // close of a file opened for reading is ignored.
        if (f) fits_close_file(f, &status);
    }
};

// Walks a Rice-compressed tile as cfitsio's decoder does, byte for byte, and
// says whether the decoder would stay within the tile's bytes: it checks its
// end only after each block, so a damaged tile would make it read past its
// buffer. `bytepix` 1, 2 or 4; `pixels` the tile's.
bool riceTileFits(const unsigned char* c, std::size_t size, long long pixels, int blockSize,
                  int bytepix) {
    // Each block opens with a code of `fsbits` bits holding its split width plus one. The code 0
    // means that all differences are zero, and `fsmax` + 1 that the pixels are stored unsplit in
    // `bbits` bits each.
    const int fsbits = bytepix == 1 ? 3 : bytepix == 2 ? 4 : 5;
    const int fsmax = bytepix == 1 ? 6 : bytepix == 2 ? 14 : 25;
    const int bbits = 8 * bytepix;
    // The first pixel is stored whole ahead of the bit stream, so a tile of `bytepix` bytes or
    // fewer fails at the first read below.
    std::size_t at = static_cast<std::size_t>(bytepix); // the first pixel's value
    auto next = [&](unsigned& byte) {
        if (at >= size) return false;
        byte = c[at++];
        return true;
    };
    unsigned b = 0;
    if (!next(b)) return false;
    // Between steps, `b` holds the bits read but not yet used and `nbits` says how many they are.
    // The masks clear used bits, which the zero test and the shifts below rely on.
    int nbits = 8;
    for (long long i = 0; i < pixels;) {
        nbits -= fsbits;
        while (nbits < 0) {
            unsigned more = 0;
            if (!next(more)) return false;
            b = (b << 8) | more;
            nbits += 8;
        }
        // With `bytepix` 4 the 5-bit code gives -1 to 30, so 26 to 30 are invalid and are refused
        // below. The narrower codes cannot exceed their `fsmax`.
        const int fs = static_cast<int>(b >> nbits) - 1;
        b &= (1u << nbits) - 1;
        // The last block of a tile may be short: 100 pixels in blocks of 32 end with a block of 4.
        const long long imax = std::min(pixels, i + blockSize);
        if (fs < 0) {
            // A block without differences takes no bits beyond its code.
            i = imax;
        } else if (fs == fsmax) {
            for (; i < imax; ++i) {
                // Only the position and the leftover bits matter here, so whole bytes overwrite
                // `b`. With `bbits` 16 and 4 bits left, k is 12: one byte is read whole, and a
                // second gives 4 bits and leaves 4, 4 + 8 + 4 making 16.
                int k = bbits - nbits;
                for (k -= 8; k >= 0; k -= 8)
                    if (!next(b)) return false;
                if (nbits > 0) {
                    if (!next(b)) return false;
                    b &= (1u << nbits) - 1;
                } else {
                    // No bits are left over, so `b` must be empty, or the next block's code would
                    // be mixed with bits already used.
                    b = 0;
                }
            }
        } else if (fs > fsmax) {
            return false;
        } else {
            for (; i < imax; ++i) {
                // The high part of a difference is a run of zero bits ended by a one. While
                // nothing but zeros is left, the run goes on into the next byte.
                while (b == 0) {
                    nbits += 8;
                    if (!next(b)) return false;
                }
                if (b > 255) return false; // beyond the decoder's table of leading zeros
                int significant = 0;
                for (unsigned v = b; v; v >>= 1)
                    ++significant;
                // With 5 bits left reading 00101, `significant` is 3 and `nzero` 2. Three bits are
                // used up to and including the one, so `nbits` becomes 2 and the xor leaves 01.
                const int nzero = nbits - significant;
                nbits -= nzero + 1;
                if (nbits < 0) return false;
                b ^= 1u << nbits;
                // The `fs` low bits follow the ending one. Below zero, `nbits` says how many bits
                // are lacking, and bytes are added until it is covered.
                nbits -= fs;
                while (nbits < 0) {
                    unsigned more = 0;
                    if (!next(more)) return false;
                    b = (b << 8) | more;
                    nbits += 8;
                }
                b &= (1u << nbits) - 1;
            }
        }
    }
    return true;
}

// Each compressed tile lies within the part's heap: cfitsio allocates what a
// tile's descriptor says before it reads the tile. A Rice-compressed tile is
// walked first (riceTileFits); HCOMPRESS and PLIO, whose decoders trust
// their input as much, are not read.
void checkTiles(fitsfile* f, const std::string& name) {
    int status = 0, columns = 0;
    LONGLONG rows = 0, heap = 0;
    fits_get_num_cols(f, &columns, &status);
    fits_get_num_rowsll(f, &rows, &status);
    if (fits_read_key_lnglng(f, "PCOUNT", &heap, nullptr, &status) || status)
        refusePicture(name, "a compressed FITS picture without its tile table");
    for (int c = 1; c <= columns; ++c) {
        int type = 0;
        LONGLONG repeat = 0, width = 0;
        // cfitsio calls return at once when handed a status already set. A failure in the inner
        // loop therefore ends this one too, and the test after the loops reports it.
        if (fits_get_coltypell(f, c, &type, &repeat, &width, &status)) break;
        if (type >= 0) continue; // a fixed column: within the table
        const LONGLONG unit = std::max<LONGLONG>(1, width);
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG length = 0, offset = 0;
            if (fits_read_descriptll(f, c, row, &length, &offset, &status)) break;
            // Dividing the heap first keeps the product from overflowing. With a heap of 1000
            // bytes and 4-byte elements, `length` may be at most 250; a length of 200 takes 800
            // bytes, so `offset` may be at most 200.
            if (length < 0 || offset < 0 || length > heap / unit || offset > heap - length * unit)
                refusePicture(name, "a compressed FITS picture whose tiles lie outside the file");
        }
    }
    if (status)
        refusePicture(name, "not a readable compressed FITS picture (" + cfitsioText(status) + ")");
    char type[FLEN_VALUE] = "";
    if (fits_read_key_str(f, "ZCMPTYPE", type, nullptr, &status))
        refusePicture(name, "a compressed FITS picture without its compression named");
    const std::string algorithm = trimSpaces(type);
    // For these the check of the descriptors above is the whole check; the walk below knows only
    // Rice's bit layout.
    if (algorithm == "GZIP_1" || algorithm == "GZIP_2" || algorithm == "NOCOMPRESS") return;
    if (algorithm != "RICE_1" && algorithm != "RICE_ONE")
        refusePicture(name, "compressed with " + algorithm + ", which this program does not read");
    // The Rice parameters as cfitsio takes them, and each tile's pixels.
    auto keyOr = [&](const std::string& key, long long fallback) {
        LONGLONG v = 0;
        // A status of its own for each key, so that an absent key gives the fallback without
        // disturbing the calls that follow.
        int st = 0;
        return fits_read_key_lnglng(f, key.c_str(), &v, nullptr, &st) ? fallback
                                                                      : static_cast<long long>(v);
    };
    int st = 0, column = 0;
    if (fits_get_colnum(f, CASEINSEN, const_cast<char*>("COMPRESSED_DATA"), &column, &st))
        refusePicture(name, "a compressed FITS picture without its tile column");
    long long blockSize = 32, bytepix = 4;
    // The parameters are numbered pairs, the name in ZNAMEi and its value in ZVALi, in either
    // order. The first missing number ends the list, and a parameter not named keeps its default.
    for (int i = 1; i <= 9; ++i) {
        char what[FLEN_VALUE] = "";
        int s2 = 0;
        if (fits_read_key_str(f, ("ZNAME" + std::to_string(i)).c_str(), what, nullptr, &s2)) break;
        const std::string key = trimSpaces(what);
        if (key == "BLOCKSIZE") blockSize = keyOr("ZVAL" + std::to_string(i), 32);
        if (key == "BYTEPIX") bytepix = keyOr("ZVAL" + std::to_string(i), 4);
    }
    const long long zbitpix = keyOr("ZBITPIX", 16);
    if (zbitpix == 8) bytepix = 1;
    // cfitsio decodes with the BYTEPIX given, whatever ZBITPIX says: a tile
    // is walked as its decoder reads it.
    if ((bytepix != 1 && bytepix != 2 && bytepix != 4) || blockSize < 1 || blockSize > 1 << 20)
        refusePicture(name, "a Rice-compressed FITS picture with parameters it cannot have");
    const long long w = keyOr("ZNAXIS1", 0), h = keyOr("ZNAXIS2", 0);
    // Without tile keys, a tile is one full row of the picture.
    const long long tw = std::max(1LL, keyOr("ZTILE1", w)), th = std::max(1LL, keyOr("ZTILE2", 1));
    // Rounded up, so that a partial tile at the edge counts: a width of 1000 in tiles of 300 gives
    // 4 across.
    const long long across = std::max(1LL, (w + tw - 1) / tw),
                    down = std::max(1LL, (h + th - 1) / th);
    std::vector<unsigned char> tile;
    for (LONGLONG row = 1; row <= rows; ++row) {
        LONGLONG length = 0, offset = 0;
        if (fits_read_descriptll(f, column, row, &length, &offset, &st)) break;
        if (length == 0) continue; // stored in another column (gzip or plain)
        // Table rows run through the tiles from left to right, then down; rows beyond one plane
        // start again at its first tile. In the example of 4 across, row 4 has index 3, starts at
        // pixel 900 and is min(300, 100) = 100 pixels wide.
        const long long index = (row - 1) % (across * down);
        const long long tileW = std::min(tw, w - (index % across) * tw);
        const long long tileH = std::min(th, h - (index / across) * th);
        // The first loop has already refused a negative length or one larger than the heap, so
        // this size is bounded by PCOUNT.
        tile.resize(static_cast<std::size_t>(length));
        fits_read_col(f, TBYTE, column, row, 1, length, nullptr, tile.data(), nullptr, &st);
        // The read's status is tested first: after a failed read the buffer does not hold the tile
        // and must not be walked.
        if (st || !riceTileFits(tile.data(), tile.size(), std::max(0LL, tileW * tileH),
                                static_cast<int>(blockSize), static_cast<int>(bytepix)))
            refusePicture(name, "a compressed FITS picture whose tiles are damaged");
    }
    if (st) refusePicture(name, "not a readable compressed FITS picture (" + cfitsioText(st) + ")");
}

// The picture's part, checked against the layout read before.
void openPicture(Fits& fits, const FitsLayout& layout, const std::string& name, int& status) {
    int type = 0;
    // Moves the file's current part, on which the later key and pixel calls depend. Reading pixels
    // or time cards before this would take them from another part.
    if (fits_movabs_hdu(fits.f, layout.hdu, &type, &status))
        refusePicture(name, "not a readable FITS file (" + cfitsioText(status) + ")");
    int bitpix = 0, naxis = 0;
    LONGLONG axes[3] = {0, 0, 0};
    if (fits_get_img_paramll(fits.f, 3, &bitpix, &naxis, axes, &status))
        refusePicture(name, "not a readable FITS picture (" + cfitsioText(status) + ")");
    // The callers size their buffers and check their regions from the layout, so cfitsio must
    // agree with it on the size. Further axes are allowed.
    if (naxis < 2 || axes[0] != layout.width || axes[1] != layout.height)
        refusePicture(name, "not a readable FITS picture (its size is not what its header says)");
    // Must come before any pixel is read, since that is when cfitsio decodes the tiles.
    if (layout.compressed) checkTiles(fits.f, name);
}

// Reads the plane at `layout` row by row into binned grey levels.
GreyPicture readGrey(Fits& fits, const FitsLayout& layout, int downsample,
                     const std::string& name) {
    int status = 0;
    openPicture(fits, layout, name, status);
    // Out-of-range factors are brought to the nearest limit: 0 reads at full size, 40 bins by 16.
    const int ds = std::clamp(downsample, 1, 16);
    GreyPicture g;
    g.width = static_cast<int>(layout.width / ds);
    g.height = static_cast<int>(layout.height / ds);
    if (g.width < 1 || g.height < 1) refusePicture(name, "the FITS picture is too small");
    // The size actually covered, not the file's. A width of 1003 binned by 4 gives 250 bins and a
    // `fullWidth` of 1000; the last 3 columns are left out, and rows likewise.
    g.fullWidth = g.width * ds;
    g.fullHeight = g.height * ds;
    g.pixels.assign(static_cast<std::size_t>(g.width) * g.height, 0.f);
    std::vector<float> row(static_cast<std::size_t>(g.fullWidth));
    std::vector<double> sum(static_cast<std::size_t>(g.width));
    // Each output pixel is the mean of its ds x ds square, so levels keep their scale whatever the
    // binning.
    const double per = 1.0 / (ds * ds);
    for (int by = 0; by < g.height; ++by) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int k = 0; k < ds; ++k) {
            // cfitsio counts pixels from 1, with the column first. With `ds` 4, `by` 2 and `k` 1
            // this is row 10. The ones after it choose the first plane along any further axis.
            LONGLONG first[9] = {1, by * ds + k + 1, 1, 1, 1, 1, 1, 1, 1};
            int anyNull = 0;
            float nothing = 0.f; // blank pixels read as 0
            if (fits_read_pixll(fits.f, TFLOAT, first, g.fullWidth, &nothing, row.data(), &anyNull,
                                &status)) {
                if (status == END_OF_FILE || status == READ_ERROR)
                    refusePicture(name, "not a complete FITS file");
                refusePicture(name, "cannot read the FITS picture (" + cfitsioText(status) + ")");
            }
            for (int x = 0; x < g.fullWidth; ++x) {
                const float v = row[static_cast<std::size_t>(x)];
                // A value that is NaN or infinite adds 0 but still counts in the divisor: 100,
                // 100, 100 and NaN binned by 2 give 75. Left in, it would spoil the whole bin.
                sum[static_cast<std::size_t>(x / ds)] += std::isfinite(v) ? v : 0.f;
            }
        }
        float* out = g.pixels.data() + static_cast<std::size_t>(by) * g.width;
        for (int x = 0; x < g.width; ++x)
            out[x] = static_cast<float>(sum[static_cast<std::size_t>(x)] * per);
    }
    return g;
}

void openDisk(Fits& fits, const std::string& path) {
    int status = 0;
    // The disk-file call: no part of the name is read as cfitsio's own syntax
    // (a picture named "m31[1].fits" is that file).
    if (fits_open_diskfile(&fits.f, platform::pathText(platform::fsPath(path)).c_str(), READONLY,
                           &status)) {
        // Keeps the destructor, which runs as the refusal unwinds, from closing a file that never
        // opened.
        fits.f = nullptr;
        refusePicture(pictureName(path), "cannot open the FITS file (" + cfitsioText(status) + ")");
    }
}

GreyPicture readDiskGrey(const std::string& path, const FitsLayout& layout, int downsample) {
    Fits fits;
    openDisk(fits, path);
    return readGrey(fits, layout, downsample, pictureName(path));
}

GreyPicture readMemoryGrey(const std::vector<unsigned char>& data, const FitsLayout& layout,
                           int downsample, const std::string& name) {
    // The bytes are borrowed, not copied: `data` must stay unchanged until this returns. The
    // handle is closed by then and the picture holds its own pixels.
    Fits fits;
    int status = 0;
    // cfitsio reads the caller's bytes in place (read-only: never reallocated).
    fits.memory = const_cast<unsigned char*>(data.data());
    fits.memorySize = data.size();
    if (fits_open_memfile(&fits.f, "picture", READONLY, &fits.memory, &fits.memorySize, 0, nullptr,
                          &status)) {
        fits.f = nullptr;
        refusePicture(name, "cannot open the FITS file (" + cfitsioText(status) + ")");
    }
    return readGrey(fits, layout, downsample, name);
}

// Copies the shooting-time keys of the source's picture part, when there.
std::vector<FitsCard> timeCards(fitsfile* f) {
    std::vector<FitsCard> cards;
    // A key that is absent or cannot be parsed is left out without an error. Values keep their
    // quotes as written in the card, by which writePlane tells texts from numbers.
    for (const char* key : {"DATE-OBS", "TIME-OBS", "DATE-AVG", "EXPTIME", "ROWORDER"}) {
        char card[FLEN_CARD] = "";
        int status = 0;
        if (fits_read_card(f, key, card, &status) == 0) {
            char value[FLEN_VALUE] = "", comment[FLEN_COMMENT] = "";
            status = 0;
            fits_parse_value(card, value, comment, &status);
            if (status == 0) cards.push_back({key, value, comment});
        }
    }
    return cards;
}

// Declared ahead because writeRegion hands its rows to it.
void writePlane(const std::string& path, int width, int height, int bitpix,
                const std::function<const float*(int)>& row, const std::vector<FitsCard>& cards);

void writeRegion(const std::string& source, const FitsLayout& layout,
                 const std::string& destination, int left, int top, int width, int height) {
    const std::string name = pictureName(source);
    // The region is in pixels counted from 0 and must lie wholly inside the picture; it is
    // refused, not trimmed.
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > layout.width ||
        top + height > layout.height)
        refusePicture(name, "the FITS picture is too small to crop");
    Fits fits;
    openDisk(fits, source);
    int status = 0;
    openPicture(fits, layout, name, status);
    // After openPicture, which has made the picture's part the current one.
    const std::vector<FitsCard> cards = timeCards(fits.f);
    // One buffer serves every row, so the pointer the callback returns is good only until its next
    // call. writePlane writes each row before it asks for another.
    std::vector<float> row(static_cast<std::size_t>(width));
    // Written as 32-bit floats, the type the rows are read in, so no level is rounded or clipped
    // to an integer range.
    writePlane(
        destination, width, height, -32,
        [&](int y) -> const float* {
            // From 0-based to cfitsio's 1-based: `left` 0 and `top` 100 with `y` 0 start at column
            // 1, row 101.
            LONGLONG first[9] = {left + 1, top + y + 1, 1, 1, 1, 1, 1, 1, 1};
            int anyNull = 0;
            float nothing = 0.f;
            if (fits_read_pixll(fits.f, TFLOAT, first, width, &nothing, row.data(), &anyNull,
                                &status)) {
                if (status == END_OF_FILE || status == READ_ERROR)
                    refusePicture(name, "not a complete FITS file");
                refusePicture(name, "cannot read the FITS picture (" + cfitsioText(status) + ")");
            }
            return row.data();
        },
        cards);
}

void writePlane(const std::string& path, int width, int height, int bitpix,
                const std::function<const float*(int)>& row, const std::vector<FitsCard>& cards) {
    const std::string name = pictureName(path);
    if (width <= 0 || height <= 0) refusePicture(name, "cannot write an empty FITS picture");
    std::error_code ec;
    // cfitsio refuses to create a file that already exists. A failed removal needs no test here,
    // because the creation then fails and is reported.
    fs::remove(platform::fsPath(path), ec);
    fitsfile* f = nullptr;
    int status = 0;
    if (fits_create_diskfile(&f, platform::pathText(platform::fsPath(path)).c_str(), &status))
        refusePicture(name, "cannot create the FITS file (" + cfitsioText(status) + ")");
    long axes[2] = {width, height};
    // 16 gives unsigned 16-bit, 8 gives bytes, and any other `bitpix` gives floats. A failure is
    // not tested here: the status stops the cards and rows below and is reported after the close.
    fits_create_img(f,
                    bitpix == 16  ? USHORT_IMG
                    : bitpix == 8 ? BYTE_IMG
                                  : FLOAT_IMG,
                    2, axes, &status);
    for (const FitsCard& c : cards) {
        if (status) break;
        char card[FLEN_CARD] = "";
        // Texts from column 11, numbers ending in column 30, as the standard's fixed format.
        const bool text = !c.value.empty() && c.value[0] == '\'';
        // The keyword and "= " fill columns 1 to 10, and a value of up to 20 characters fills 11
        // to 30. With " / " and 45 characters of comment the card comes to 78 columns, within the
        // 80 a card has.
        std::snprintf(card, sizeof card, text ? "%-8.8s= %-20s / %.45s" : "%-8.8s= %20s / %.45s",
                      c.keyword.c_str(), c.value.c_str(), c.comment.c_str());
        fits_write_record(f, card, &status);
    }
    // Only the buffer for the chosen depth gets a size; floats are written straight from the
    // caller's row.
    std::vector<unsigned short> shorts(bitpix == 16 ? static_cast<std::size_t>(width) : 0);
    std::vector<unsigned char> bytes(bitpix == 8 ? static_cast<std::size_t>(width) : 0);
    for (int y = 0; y < height && status == 0; ++y) {
        const float* r = row(y);
        LONGLONG first[2] = {1, y + 1};
        if (bitpix == 16) {
            // Rounded, then clamped, before the narrowing cast, which would otherwise wrap: -3
            // becomes 0, and 70000 becomes 65535 rather than 4464.
            for (int x = 0; x < width; ++x)
                shorts[static_cast<std::size_t>(x)] =
                    static_cast<unsigned short>(std::clamp(std::lround(r[x]), 0L, 65535L));
            fits_write_pixll(f, TUSHORT, first, width, shorts.data(), &status);
        } else if (bitpix == 8) {
            for (int x = 0; x < width; ++x)
                bytes[static_cast<std::size_t>(x)] =
                    static_cast<unsigned char>(std::clamp(std::lround(r[x]), 0L, 255L));
            fits_write_pixll(f, TBYTE, first, width, bytes.data(), &status);
        } else {
            fits_write_pixll(f, TFLOAT, first, width, const_cast<float*>(r), &status);
        }
    }
    // The close gets a fresh status so that it runs fully even after an error. Closing also writes
    // out what is still buffered, so its failure counts as a failed write, and the earlier error
    // is the one reported.
    const int written = status;
    int closing = 0;
    fits_close_file(f, &closing);
    if (written || closing) {
        // Removed only after the close, so that a failure leaves no half-written picture behind.
        fs::remove(platform::fsPath(path), ec);
        refusePicture(name, "cannot write the FITS file (" +
                                cfitsioText(written ? written : closing) + ")");
    }
}

// DATE-OBS and TIME-OBS of the picture's part; an extension without them
// takes the primary part's only when it says INHERIT = T (keywords are not
// inherited otherwise).
std::optional<FitsDateKeys> dateKeys(const std::string& path, const FitsLayout& layout) {
    Fits fits;
    openDisk(fits, path);
    // A key of the current part, "" when it has none.
    const auto key = [&](const char* name) {
        char value[FLEN_VALUE] = "";
        int status = 0;
        if (fits_read_key_str(fits.f, name, value, nullptr, &status)) value[0] = '\0';
        return std::string(value);
    };
    std::string ownTimesys; // the extension's own, over an inherited one
    // The picture's part first, then the primary. When the picture is itself the primary part, the
    // first pass already returns, with its date or with nullopt.
    for (int hdu : {layout.hdu, 1}) {
        int status = 0, type = 0;
        if (fits_movabs_hdu(fits.f, hdu, &type, &status)) return std::nullopt;
        const std::string date = key("DATE-OBS");
        if (date.empty()) {
            int inherit = 0, inheritStatus = 0;
            // Part 1 has nothing to inherit from. In an extension, a missing INHERIT counts the
            // same as F.
            if (hdu == 1 ||
                fits_read_key_log(fits.f, "INHERIT", &inherit, nullptr, &inheritStatus) || !inherit)
                return std::nullopt;
            ownTimesys = key("TIMESYS");
            continue;
        }
        // The date and TIME-OBS come from the same part, so a time is not joined to another part's
        // date. Only TIMESYS may come from the extension while the date is the primary's.
        return FitsDateKeys{date, key("TIME-OBS"),
                            ownTimesys.empty() ? key("TIMESYS") : ownTimesys};
    }
    return std::nullopt;
}

} // namespace

AIMKIT_MODULE_ENTRY const FitsCalls* aimkit_fits_calls() {
    // Filled by position, so the order must follow the fields of FitsCalls. Being static, the
    // table outlives the call and the returned pointer stays good.
    static const FitsCalls calls{readDiskGrey, readMemoryGrey, writeRegion, writePlane, dateKeys};
    return &calls;
}
AIMKIT_MODULE_TABLE(aimkit_fits_calls, FitsCalls)
