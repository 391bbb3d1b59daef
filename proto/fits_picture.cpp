/*
 * Finds, checks, reads and writes FITS pictures. readFitsLayout walks the headers itself, through
 * a function that fetches bytes from a file or from memory, and settles which part holds the
 * picture, its size and where its data ends; cfitsio opens an existing file only after that check
 * has passed. openPicture then compares cfitsio's view with the layout, and the pixels go to
 * binned grey levels in readGrey or to a cropped copy through writeFitsPlane. Problems leave as
 * PictureError by way of refuse. Without AIMKIT_FITS the layout, structure and date functions
 * still work, and those that need cfitsio refuse.
 */
#include "proto/fits_picture.h"

#include "platform/folders.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <map>
#include <set>

#ifdef AIMKIT_FITS
#include <fitsio.h>
#endif

namespace fs = std::filesystem;

namespace {

// A FITS file is made of 2880-byte blocks, and a header block holds 2880 / 80 = 36 cards. Headers
// and data both start on a block edge.
constexpr long long kBlock = 2880;
constexpr long long kCard = 80;
// Headers longer than this are not a picture's (a real one is a few blocks).
constexpr long long kMaxHeaderBlocks = 1000;
// Parts looked through for the picture before giving up.
constexpr int kMaxParts = 64;
// Largest tile of a compressed picture, in pixels: cfitsio holds one at a time.
constexpr long long kMaxTilePixels = 16LL * 1024 * 1024;

std::string nameOf(const std::string& path) {
    return platform::extractFileName(path);
}

// The wording matters to code as well as to people: fitsFileStructure searches the message for
// "not a complete" and "the file is empty". Changing those texts changes its answer.
[[noreturn]] void refuse(const std::string& name, const std::string& why) {
    throw PictureError(name + ": " + why);
}

// One header: its keywords' values as written (strings without quotes).
struct Header {
    // Holds the first value met for a key; a later one is only noted in `twice`.
    std::map<std::string, std::string> values;
    std::set<std::string> texts;     // keys whose value is a quoted text, never a number
    std::set<std::string> malformed; // keys of cards without their "= "
    std::set<std::string> twice;     // keys given a value more than once
    long long end = 0;               // offset of the data that follows
    bool has(const std::string& k) const { return values.count(k) > 0; }
    // Strict on purpose of sizes: an optional sign, then digits up to the end. "-64" gives -64,
    // while "16.0", a lone "+", an empty value and a quoted '16' give nullopt, the same answer as
    // for an absent key; callers that must tell these apart ask has() first.
    std::optional<long long> integer(const std::string& k) const {
        auto it = values.find(k);
        if (it == values.end() || texts.count(k)) return std::nullopt;
        const std::string& v = it->second;
        long long n = 0;
        std::size_t i = 0;
        bool negative = false;
        if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
        if (i == v.size()) return std::nullopt;
        for (; i < v.size(); ++i) {
            // Testing n against (max - 9) / 10 before the multiplication guarantees that n * 10 +
            // 9 still fits, so an endless row of digits ends in nullopt and not in overflow.
            if (v[i] < '0' || v[i] > '9' || n > (std::numeric_limits<long long>::max() - 9) / 10)
                return std::nullopt;
            n = n * 10 + (v[i] - '0');
        }
        return negative ? -n : n;
    }
    bool logical(const std::string& k) const {
        auto it = values.find(k);
        return it != values.end() && it->second == "T";
    }
    // An absent key and an empty text give the same answer; use has() where the difference counts.
    std::string text(const std::string& k) const {
        auto it = values.find(k);
        return it == values.end() ? std::string() : it->second;
    }
};

std::string trim(std::string s) {
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    std::size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    return s.substr(i);
}

// The value of a card's "= value / comment" part.
std::string cardValue(const std::string& rest) {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ')
        ++i;
    // Inside quotes a slash belongs to the text, and a doubled quote stands for one: 'it''s' gives
    // it's. If the closing quote is missing, the rest of the card is the value.
    if (i < rest.size() && rest[i] == '\'') {
        std::string s;
        for (++i; i < rest.size(); ++i) {
            if (rest[i] == '\'') {
                if (i + 1 < rest.size() && rest[i + 1] == '\'') {
                    s += '\'';
                    ++i;
                    continue;
                }
                break;
            }
            s += rest[i];
        }
        return trim(s);
    }
    // Outside quotes the comment starts at the first slash: "16 / bits per pixel" gives "16".
    // Without a slash the value runs to the end of the card.
    const std::size_t slash = rest.find('/', i);
    return trim(rest.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
}

// Cut means that the bytes ran out before the END card, which may be normal for a file still being
// written. A header that is wrong in itself is refused by exception instead.
enum class Read { Whole, Cut };

// Reads the header at `at`, block by block, until its END card.
Read readHeader(const std::function<std::string(long long, long long)>& read, long long size,
                long long at, Header& h, const std::string& name) {
    for (long long block = 0; block < kMaxHeaderBlocks; ++block) {
        const long long start = at + block * kBlock;
        // The whole block must be there, even if END would stand early in it, because the data
        // begins at the next block edge.
        if (start + kBlock > size) return Read::Cut;
        const std::string bytes = read(start, kBlock);
        if (static_cast<long long>(bytes.size()) < kBlock) return Read::Cut;
        for (long long c = 0; c < kBlock; c += kCard) {
            const std::string card = bytes.substr(static_cast<std::size_t>(c), kCard);
            const std::string key = trim(card.substr(0, 8));
            // A header is text: a byte that is not, in a keyword, is damage.
            for (char k : card.substr(0, 8))
                if (k < 0x20 || k > 0x7E)
                    refuse(name, "not a FITS file (a header that is not text)");
            // A keyword starts its card: one shifted along (" END") is not one
            // to cfitsio, which then reads the header's end and the data
            // somewhere else than this reading checked.
            if (!key.empty() && card[0] == ' ')
                refuse(name, "not a FITS file (a header card out of place)");
            // Example: with the header at 0 and END somewhere in its second block, start is 2880
            // and the data begins at 5760, wherever in the block END stands.
            if (key == "END") {
                h.end = start + kBlock;
                return Read::Whole;
            }
            // COMMENT and HISTORY cards land here too, having no "= ". That does no harm, since
            // only the structural names are looked for in this set.
            if (card.compare(8, 2, "= ") != 0 && !key.empty()) h.malformed.insert(key);
            if (card.compare(8, 2, "= ") == 0 && h.has(key)) h.twice.insert(key);
            if (card.compare(8, 2, "= ") == 0 && !key.empty() && !h.has(key)) {
                h.values[key] = cardValue(card.substr(10));
                // The quotes are gone from the stored value, so the fact that there were some is
                // kept apart. Without it '16' in quotes would pass for a number.
                const auto first = card.find_first_not_of(' ', 10);
                if (first != std::string::npos && card[first] == '\'') h.texts.insert(key);
            }
        }
    }
    refuse(name, "the FITS header has no end");
}

// A card's value as a number or a logical may write it: digits, a sign, a
// point and an exponent, or T or F.
bool plainValue(const std::string& value) {
    // Checks the characters and not their order: "1-2" passes here, and integer() turns it down
    // where a whole number is needed.
    if (value == "T" || value == "F") return true;
    if (value.empty()) return false;
    for (char c : value)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("+-.EeDd", c))
            return false;
    return true;
}

// a * b, or nullopt past the bound.
std::optional<long long> times(long long a, long long b, long long bound) {
    // Divides the bound in place of multiplying first, so the product is formed only when it fits.
    // times(3, 4, 10) compares 4 with 10 / 3 = 3 and gives nullopt. A zero factor gives 0.
    if (a < 0 || b < 0) return std::nullopt;
    if (a != 0 && b > bound / a) return std::nullopt;
    return a * b;
}

// A quarter of the range leaves room for the sums made later with a byte count, such as adding the
// data's start or rounding up to a block.
constexpr long long kMaxBytes = std::numeric_limits<long long>::max() / 4;

} // namespace

// Returns the first part that holds a picture and ignores what follows it. Parts are counted from
// 1, as cfitsio counts them, so the number can be handed straight to fits_movabs_hdu.
FitsLayout readFitsLayout(const std::function<std::string(long long, long long)>& read,
                          long long size, const std::string& name) {
    if (size <= 0) refuse(name, "the file is empty");
    // A start cut inside the first card is a FITS file cut short.
    const std::string start = read(0, 9);
    // Only as many characters as were read are compared. A 4-byte file holding "SIMP" gets past
    // this and is then refused as incomplete, not as foreign, which is the difference
    // fitsFileStructure reports.
    if (start.empty() || std::string("SIMPLE  =").compare(0, start.size(), start) != 0)
        refuse(name, "not a FITS file");
    long long at = 0;
    for (int part = 1; part <= kMaxParts; ++part) {
        Header h;
        if (readHeader(read, size, at, h, name) == Read::Cut) {
            if (part == 1) refuse(name, "not a complete FITS file");
            break; // the parts after the first are not needed when one holds a picture
        }
        if (part == 1 && !h.logical("SIMPLE")) refuse(name, "not a FITS file (SIMPLE is not T)");
        // The cards that say where things are must say it plainly: cfitsio
        // reads a damaged one its own way, and would size its buffers by it.
        auto structural = [](const std::string& key) {
            // rfind with position 0 is a starts-with test, so NAXIS covers NAXIS1, NAXIS2 and so
            // on, and Z covers the keywords of compressed pictures.
            return key == "BITPIX" || key == "PCOUNT" || key == "GCOUNT" || key == "THEAP" ||
                   key == "TFIELDS" || key.rfind("NAXIS", 0) == 0 || key.rfind("TFORM", 0) == 0 ||
                   key.rfind("Z", 0) == 0;
        };
        for (const std::string& key : h.malformed)
            if (structural(key)) refuse(name, "not a FITS file (a damaged " + key + " card)");
        // Which of two values a reader takes is its own choice: none is taken.
        for (const std::string& key : h.twice)
            if (structural(key)) refuse(name, "not a FITS file (" + key + " given twice)");
        // A structural value that is not a text is a number or T/F, nothing
        // else: cfitsio copies a complex "( ..." value past its own buffer.
        for (const auto& [key, value] : h.values)
            if (structural(key) && !h.texts.count(key) && !plainValue(value))
                refuse(name, "not a FITS file (a damaged " + key + " card)");
        // After this, a missing value from integer() for one of these keys means that the key is
        // absent. The defaults taken below with value_or therefore do not cover up an unreadable
        // value.
        for (const char* key : {"PCOUNT", "GCOUNT", "THEAP", "TFIELDS"})
            if (h.has(key) && !h.integer(key))
                refuse(name, std::string("not a FITS file (a damaged ") + key + " card)");
        const auto bitpix = h.integer("BITPIX");
        const auto naxis = h.integer("NAXIS");
        if (!bitpix || !naxis || *naxis < 0 || *naxis > 999 ||
            (*bitpix != 8 && *bitpix != 16 && *bitpix != 32 && *bitpix != 64 && *bitpix != -32 &&
             *bitpix != -64))
            refuse(name, "not a FITS file (a header without a valid BITPIX or NAXIS)");
        std::vector<long long> axes;
        for (long long i = 1; i <= *naxis; ++i) {
            const auto n = h.integer("NAXIS" + std::to_string(i));
            if (!n || *n < 0) refuse(name, "not a FITS file (NAXIS" + std::to_string(i) + ")");
            axes.push_back(*n);
        }
        // The data's size by the standard: |BITPIX|/8 x GCOUNT x (PCOUNT + NAXIS1 x ... ).
        const long long pcount = h.integer("PCOUNT").value_or(0);
        const long long gcount = h.integer("GCOUNT").value_or(1);
        if (pcount < 0 || gcount < 0) refuse(name, "not a FITS file (PCOUNT or GCOUNT)");
        // NAXIS = 0 means no data at all, so the product starts from 0 and not from 1. A bound
        // passed on the way leaves nullopt, which the later steps carry on to the refusal.
        std::optional<long long> count = axes.empty() ? 0LL : 1LL;
        for (long long n : axes)
            if (count) count = times(*count, n, kMaxBytes);
        // Random groups (NAXIS1 = 0 in the primary part) count from NAXIS2.
        if (part == 1 && !axes.empty() && axes[0] == 0 && h.logical("GROUPS")) {
            // Example: BITPIX 16, axes 0, 3 and 4, PCOUNT 6 and GCOUNT 10. The product restarts as
            // 3 x 4 = 12, and the data takes 2 x 10 x (6 + 12) = 360 bytes. With the zero axis
            // left in, the 12 would be lost.
            count = 1;
            for (std::size_t i = 1; i < axes.size(); ++i)
                if (count) count = times(*count, axes[i], kMaxBytes);
        }
        std::optional<long long> bytes;
        if (count && *count + pcount >= *count)
            bytes = times(std::abs(*bitpix) / 8, gcount, kMaxBytes);
        if (bytes && count) bytes = times(*bytes, *count + pcount, kMaxBytes);
        if (!bytes) refuse(name, "the FITS header claims more data than can be");
        const long long dataStart = h.end;
        // The end of the data proper, without the padding that fills its last block. A 1000 x 800
        // picture of 16 bits takes 1,600,000 bytes.
        const long long dataEnd = dataStart + *bytes;
        const std::string xtension = h.text("XTENSION");
        // The primary part has no XTENSION keyword, so it counts as an image by its position.
        const bool image = part == 1 || xtension == "IMAGE";
        const bool tiled = xtension == "BINTABLE" && h.logical("ZIMAGE");
        FitsLayout layout;
        layout.hdu = part;
        layout.dataStart = dataStart;
        layout.dataEnd = dataEnd;
        if (image && axes.size() >= 2 && axes[0] > 0 && axes[1] > 0) {
            layout.bitpix = static_cast<int>(*bitpix);
            layout.width = axes[0];
            layout.height = axes[1];
            // Axes past the second multiply into a number of planes, an axis of 0 counting as 1.
            // readGrey and writeFitsRegion read the first plane.
            for (std::size_t i = 2; i < axes.size(); ++i)
                layout.planes *= std::max(1LL, axes[i]);
        } else if (tiled) {
            // In a compressed part the plain NAXIS and BITPIX describe the table that stores the
            // tiles. The picture's own size and type come from the keywords with a Z in front.
            const auto zbitpix = h.integer("ZBITPIX");
            const auto znaxis = h.integer("ZNAXIS");
            const auto w = h.integer("ZNAXIS1"), ht = h.integer("ZNAXIS2");
            if (!zbitpix || !znaxis || *znaxis < 2 || !w || !ht || *w <= 0 || *ht <= 0)
                refuse(name, "a compressed FITS picture without its size");
            if (*zbitpix != 8 && *zbitpix != 16 && *zbitpix != 32 && *zbitpix != 64 &&
                *zbitpix != -32 && *zbitpix != -64)
                refuse(name, "a compressed FITS picture with parameters it cannot have (ZBITPIX)");
            layout.compressed = true;
            layout.bitpix = static_cast<int>(*zbitpix);
            layout.width = *w;
            layout.height = *ht;
            // cfitsio holds one tile at a time: rows of the picture by default.
            const long long tw = h.integer("ZTILE1").value_or(*w);
            const long long th = h.integer("ZTILE2").value_or(1);
            const auto tile = times(std::max(1LL, tw), std::max(1LL, th), kMaxBytes);
            // The limit is 16,777,216 pixels: a single tile of 4096 x 4096 just passes, and one
            // row more does not.
            if (!tile || *tile > kMaxTilePixels)
                refuse(name, "the compressed FITS picture's tiles are too large to read");
            // cfitsio divides by each of these: each must be a size it can be.
            if (*znaxis > 999) refuse(name, "a compressed FITS picture without its size");
            for (long long i = 1; i <= *znaxis; ++i) {
                const std::string n = std::to_string(i);
                const auto axis = h.integer("ZNAXIS" + n);
                if (!axis || *axis < 1) refuse(name, "a compressed FITS picture without its size");
                // has() comes first because an absent ZTILE is allowed and takes its default,
                // while one that is present must be a whole number of at least 1.
                if (h.has("ZTILE" + n) && h.integer("ZTILE" + n).value_or(0) < 1)
                    refuse(name, "a compressed FITS picture with tiles it cannot have");
            }
            // ZNAMEn names a parameter and ZVALn holds its value. Only the lower bound is tested
            // here; checkTiles applies the narrower limits for Rice.
            for (int i = 1; i <= 9; ++i) {
                const std::string n = std::to_string(i), what = h.text("ZNAME" + n);
                if ((what == "BLOCKSIZE" || what == "BYTEPIX") &&
                    h.integer("ZVAL" + n).value_or(0) < 1)
                    refuse(name, "a compressed FITS picture with parameters it cannot have");
            }
            // The tile table's own columns, as cfitsio needs them.
            const auto fields = h.integer("TFIELDS");
            // The count is bounded before the loop, which builds a TFORM key for each column and
            // expects to find it.
            if (!fields || *fields < 1 || *fields > 999)
                refuse(name, "a compressed FITS picture without its tile table");
            for (long long i = 1; i <= *fields; ++i)
                if (!h.has("TFORM" + std::to_string(i)))
                    refuse(name, "a compressed FITS picture without its tile table");
        } else {
            if (dataEnd > size) break;
            // The next part starts on a block edge. With data at 2880 and 100 bytes of it, the
            // padded length is 2880 and the next header is at 5760; with no data the next header
            // is at dataStart itself.
            at = dataStart + (*bytes + kBlock - 1) / kBlock * kBlock;
            if (at >= size) break;
            continue;
        }
        if (layout.width * layout.height > kMaxPicturePixels || layout.width > 1'000'000 ||
            layout.height > 1'000'000)
            refuse(name, "the FITS picture is too large to read (" + std::to_string(layout.width) +
                             " x " + std::to_string(layout.height) + " pixels; at most " +
                             std::to_string(kMaxPicturePixels / 1'000'000) + " million)");
        // Whole when its last 2880-byte block is: readers (cfitsio among
        // them) read the file in whole blocks.
        const long long blocksEnd = dataStart + (*bytes + kBlock - 1) / kBlock * kBlock;
        // The padding counts too. 1,600,000 bytes of data take 556 blocks, or 1,601,280 bytes, and
        // a file that ends between the two is refused as incomplete.
        if (blocksEnd > size) refuse(name, "not a complete FITS file");
        return layout;
    }
    refuse(name, "the FITS file holds no picture");
}

namespace {
// Reads a file's bytes for the layout, through one open file.
struct FileBytes {
    // Null when the file could not be opened. The constructor does not throw, so callers must test
    // this before they use the object.
    std::FILE* f = nullptr;
    long long size = 0;
    explicit FileBytes(const std::string& path) {
        f = platform::openFile(path, "rb");
        if (!f) return;
        std::error_code ec;
        const auto n = fs::file_size(platform::fsPath(path), ec);
        size = ec ? 0 : static_cast<long long>(n);
    }
    ~FileBytes() {
        if (f) std::fclose(f);
    }
    // Returns fewer bytes than asked for at the end of the file and none when the seek fails;
    // readHeader takes a short block as a cut header. Each call seeks first, so the order of the
    // reads does not matter.
    std::string operator()(long long at, long long length) const {
        std::string s(static_cast<std::size_t>(length), '\0');
#ifdef _WIN32
        if (_fseeki64(f, at, SEEK_SET) != 0) return {};
#else
        if (fseeko(f, static_cast<off_t>(at), SEEK_SET) != 0) return {};
#endif
        s.resize(std::fread(s.data(), 1, s.size(), f));
        return s;
    }
};
} // namespace

FitsLayout fitsFileLayout(const std::string& path) {
    FileBytes file(path);
    if (!file.f) refuse(nameOf(path), "cannot open the file");
    return readFitsLayout([&](long long at, long long n) { return file(at, n); }, file.size,
                          nameOf(path));
}

// Incomplete is the answer worth another try later, so a file that cannot be opened or is still
// empty gets it as well.
FitsStructure fitsFileStructure(const std::string& path) {
    FileBytes file(path);
    if (!file.f) return FitsStructure::Incomplete;
    if (file.size == 0) return FitsStructure::Incomplete;
    try {
        // The name is passed empty so that the message holds only the reason. A file whose own
        // name contained "not a complete" would otherwise match the search below.
        readFitsLayout([&](long long at, long long n) { return file(at, n); }, file.size, "");
        return FitsStructure::Complete;
    } catch (const PictureError& e) {
        // Cut short while being written, or wrong for good (left to the reader to say).
        const std::string why = e.what();
        return why.find("not a complete") != std::string::npos ||
                       why.find("the file is empty") != std::string::npos
                   ? FitsStructure::Incomplete
                   : FitsStructure::NotFits;
    }
}

// Accepts "YYYY-MM-DDThh:mm:ss" with an optional fraction, the same date with the clock in `time`,
// and the old "DD/MM/YY" form. When the date carries its own clock, `time` is ignored. Everything
// is checked before a value is returned, so a result is a real calendar day and a clock time
// within it.
std::optional<FitsTime> parseFitsDate(const std::string& date, const std::string& time) {
    auto digits = [](const std::string& s, std::size_t at, std::size_t n, int& out) {
        // Reads exactly n digits at a fixed place. On failure `out` may hold a partial number,
        // which does not matter because the callers then give up the whole result.
        if (at + n > s.size()) return false;
        out = 0;
        for (std::size_t i = at; i < at + n; ++i) {
            if (s[i] < '0' || s[i] > '9') return false;
            out = out * 10 + (s[i] - '0');
        }
        return true;
    };
    FitsTime t;
    std::string clock;
    // The form before 2000, "DD/MM/YY" (years 1900 to 1999), with TIME-OBS.
    if (date.size() == 8 && date[2] == '/' && date[5] == '/') {
        if (!digits(date, 0, 2, t.day) || !digits(date, 3, 2, t.month) ||
            !digits(date, 6, 2, t.year))
            return std::nullopt;
        // The two digits are taken as 1900 plus the number, so 85 becomes 1985.
        t.year += 1900;
        clock = time;
    } else if (date.size() < 10 || date[4] != '-' || date[7] != '-' ||
               !digits(date, 0, 4, t.year) || !digits(date, 5, 2, t.month) ||
               !digits(date, 8, 2, t.day)) {
        return std::nullopt;
    } else if (date.size() > 10) {
        if (date[10] != 'T') return std::nullopt;
        clock = date.substr(11);
    } else {
        clock = time;
    }
    if (clock.empty()) return std::nullopt; // a date alone is no shooting time
    if (clock.size() < 8 || clock[2] != ':' || clock[5] != ':' || !digits(clock, 0, 2, t.hour) ||
        !digits(clock, 3, 2, t.minute))
        return std::nullopt;
    int whole = 0;
    if (!digits(clock, 6, 2, whole)) return std::nullopt;
    t.second = whole;
    // A fraction needs its point and 1 to 11 digits, as 20 characters is the longest clock taken.
    // For "21:04:07.25" the seconds are 7 + 2 x 0.1 + 5 x 0.01 = 7.25. A bare point or a trailing
    // letter is refused.
    if (clock.size() > 8) {
        if (clock[8] != '.' || clock.size() == 9 || clock.size() > 20) return std::nullopt;
        double scale = 0.1;
        for (std::size_t i = 9; i < clock.size(); ++i, scale /= 10) {
            if (clock[i] < '0' || clock[i] > '9') return std::nullopt;
            t.second += (clock[i] - '0') * scale;
        }
    }
    // The table gives February 29 days, and the test below takes one away outside leap years. By
    // this rule 2000 is a leap year and 1900 is not.
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    // The month is tested before it is used as an index; the order of these conditions keeps kDays
    // within bounds. A leap second written as 60 is refused.
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > kDays[t.month - 1] - (t.month == 2 && !leap ? 1 : 0) || t.hour > 23 ||
        t.minute > 59 || t.second >= 60)
        return std::nullopt;
    return t;
}

#ifdef AIMKIT_FITS

namespace {

std::string cfitsioText(int status) {
    char text[FLEN_STATUS] = "";
    fits_get_errstatus(status, text);
    return text;
}

// An open FITS file, closed on every path.
struct Fits {
    // For a file in memory, cfitsio is given the addresses of the next two fields and not copies
    // of their values. They stand beside the handle so that they live until the file is closed.
    fitsfile* f = nullptr;
    void* memory = nullptr;
    std::size_t memorySize = 0;
    // The close status is dropped, which is acceptable because this struct holds files opened for
    // reading.
    ~Fits() {
        int status = 0;
        if (f) fits_close_file(f, &status);
    }
};

// Walks a Rice-compressed tile as cfitsio's decoder does, byte for byte, and
// says whether the decoder would stay within the tile's bytes: it checks its
// end only after each block, so a damaged tile would make it read past its
// buffer. `bytepix` 1, 2 or 4; `pixels` the tile's.
bool riceTileFits(const unsigned char* c, std::size_t size, long long pixels, int blockSize,
                  int bytepix) {
    // A Rice block starts with a short code saying how many low bits each difference keeps. The
    // code takes 3, 4 or 5 bits for pixels of 1, 2 or 4 bytes, and its top value, fsmax, marks a
    // block stored without compression.
    const int fsbits = bytepix == 1 ? 3 : bytepix == 2 ? 4 : 5;
    const int fsmax = bytepix == 1 ? 6 : bytepix == 2 ? 14 : 25;
    const int bbits = 8 * bytepix;
    // The first pixel stands uncompressed at the front, so the bit stream starts after it. A tile
    // too short to hold even that fails at the first call of next.
    std::size_t at = static_cast<std::size_t>(bytepix); // the first pixel's value
    auto next = [&](unsigned& byte) {
        if (at >= size) return false;
        byte = c[at++];
        return true;
    };
    // b holds the bits already fetched and not yet used, and nbits says how many there are. After
    // a field is taken, the mask clears its bits, and the tests for zero further down rely on
    // that.
    unsigned b = 0;
    if (!next(b)) return false;
    int nbits = 8;
    for (long long i = 0; i < pixels;) {
        nbits -= fsbits;
        while (nbits < 0) {
            unsigned more = 0;
            if (!next(more)) return false;
            b = (b << 8) | more;
            nbits += 8;
        }
        // The stored code is one more than the number of split bits, so a stored 0 becomes -1 and
        // means that the block's differences are all zero.
        const int fs = static_cast<int>(b >> nbits) - 1;
        b &= (1u << nbits) - 1;
        const long long imax = std::min(pixels, i + blockSize);
        if (fs < 0) {
            // Such a block has no further bits: its pixels are passed over without reading
            // anything.
            i = imax;
        } else if (fs == fsmax) {
            for (; i < imax; ++i) {
                // Steps over one raw difference of bbits bits. With 16 bits and nbits = 3, k goes
                // 13, 5, -3: one whole byte is read, then one more of which 3 bits stay over, and
                // 3 + 8 + 5 = 16 bits are used. nbits comes out the same for the next pixel.
                int k = bbits - nbits;
                for (k -= 8; k >= 0; k -= 8)
                    if (!next(b)) return false;
                if (nbits > 0) {
                    if (!next(b)) return false;
                    b &= (1u << nbits) - 1;
                } else {
                    b = 0;
                }
            }
        } else if (fs > fsmax) {
            return false;
        } else {
            for (; i < imax; ++i) {
                // The high part of a difference is written as a run of zeros closed by a 1. Whole
                // bytes of zeros are skipped here, each adding 8 to the bit count.
                while (b == 0) {
                    nbits += 8;
                    if (!next(b)) return false;
                }
                if (b > 255) return false; // beyond the decoder's table of leading zeros
                int significant = 0;
                for (unsigned v = b; v; v >>= 1)
                    ++significant;
                // Example: nbits = 5 and b = 00101 have 3 significant bits, so 2 zeros come before
                // the 1. Taking those three bits away leaves nbits = 2, and clearing the 1 leaves
                // b = 01.
                const int nzero = nbits - significant;
                nbits -= nzero + 1;
                if (nbits < 0) return false;
                b ^= 1u << nbits;
                // The low bits are passed over without being used: only the length of the stream
                // matters here, and no pixel value is worked out.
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
    // cfitsio's calls do nothing once status is set, so several can follow one another and be
    // tested together. The breaks in the loops below likewise leave their error for the test after
    // them.
    int status = 0, columns = 0;
    LONGLONG rows = 0, heap = 0;
    fits_get_num_cols(f, &columns, &status);
    fits_get_num_rowsll(f, &rows, &status);
    if (fits_read_key_lnglng(f, "PCOUNT", &heap, nullptr, &status) || status)
        refuse(name, "a compressed FITS picture without its tile table");
    for (int c = 1; c <= columns; ++c) {
        int type = 0;
        LONGLONG repeat = 0, width = 0;
        if (fits_get_coltypell(f, c, &type, &repeat, &width, &status)) break;
        // cfitsio reports a column of variable-length arrays with a negative type. Only those keep
        // their data in the heap and have descriptors to check.
        if (type >= 0) continue; // a fixed column: within the table
        const LONGLONG unit = std::max<LONGLONG>(1, width);
        for (LONGLONG row = 1; row <= rows; ++row) {
            LONGLONG length = 0, offset = 0;
            if (fits_read_descriptll(f, c, row, &length, &offset, &status)) break;
            // Written with a division and a subtraction so that large values cannot overflow. With
            // a heap of 1000 bytes, 2-byte elements, length 300 and offset 500, the length passes
            // (300 is at most 500), but the offset exceeds 1000 - 600 = 400 and the tile is
            // refused.
            if (length < 0 || offset < 0 || length > heap / unit || offset > heap - length * unit)
                refuse(name, "a compressed FITS picture whose tiles lie outside the file");
        }
    }
    if (status)
        refuse(name, "not a readable compressed FITS picture (" + cfitsioText(status) + ")");
    char type[FLEN_VALUE] = "";
    if (fits_read_key_str(f, "ZCMPTYPE", type, nullptr, &status))
        refuse(name, "a compressed FITS picture without its compression named");
    const std::string algorithm = trim(type);
    if (algorithm == "GZIP_1" || algorithm == "GZIP_2" || algorithm == "NOCOMPRESS") return;
    if (algorithm != "RICE_1" && algorithm != "RICE_ONE")
        refuse(name, "compressed with " + algorithm + ", which this program does not read");
    // The Rice parameters as cfitsio takes them, and each tile's pixels.
    auto keyOr = [&](const std::string& key, long long fallback) {
        // Uses a status of its own, so an absent key yields the fallback without blocking the
        // cfitsio calls that come after it.
        LONGLONG v = 0;
        int st = 0;
        return fits_read_key_lnglng(f, key.c_str(), &v, nullptr, &st) ? fallback
                                                                      : static_cast<long long>(v);
    };
    int st = 0, column = 0;
    if (fits_get_colnum(f, CASEINSEN, const_cast<char*>("COMPRESSED_DATA"), &column, &st))
        refuse(name, "a compressed FITS picture without its tile column");
    long long blockSize = 32, bytepix = 4;
    for (int i = 1; i <= 9; ++i) {
        char what[FLEN_VALUE] = "";
        int s2 = 0;
        // The parameters are numbered without gaps, so the first missing name ends the search.
        if (fits_read_key_str(f, ("ZNAME" + std::to_string(i)).c_str(), what, nullptr, &s2)) break;
        const std::string key = trim(what);
        if (key == "BLOCKSIZE") blockSize = keyOr("ZVAL" + std::to_string(i), 32);
        if (key == "BYTEPIX") bytepix = keyOr("ZVAL" + std::to_string(i), 4);
    }
    const long long zbitpix = keyOr("ZBITPIX", 16);
    // The picture's own type overrides the stated sample size: 8-bit pictures use 1 byte, and
    // 16-bit ones at most 2. The walk must use the width the decoder will use, or it would follow
    // a different bit stream.
    if (zbitpix == 8) bytepix = 1;
    if (zbitpix == 16 && bytepix > 2) bytepix = 2;
    if ((bytepix != 1 && bytepix != 2 && bytepix != 4) || blockSize < 1 || blockSize > 1 << 20)
        refuse(name, "a Rice-compressed FITS picture with parameters it cannot have");
    const long long w = keyOr("ZNAXIS1", 0), h = keyOr("ZNAXIS2", 0);
    const long long tw = std::max(1LL, keyOr("ZTILE1", w)), th = std::max(1LL, keyOr("ZTILE2", 1));
    // Rounds up, so a partial tile at the edge counts. A width of 1000 with tiles of 300 gives
    // (1000 + 299) / 300 = 4 across, the last of them 1000 - 900 = 100 wide.
    const long long across = std::max(1LL, (w + tw - 1) / tw),
                    down = std::max(1LL, (h + th - 1) / th);
    std::vector<unsigned char> tile;
    for (LONGLONG row = 1; row <= rows; ++row) {
        LONGLONG length = 0, offset = 0;
        if (fits_read_descriptll(f, column, row, &length, &offset, &st)) break;
        if (length == 0) continue; // stored in another column (gzip or plain)
        // Table rows hold the tiles from left to right, then down. The remainder starts the count
        // again for each further plane. With 4 tiles across, the sixth row has index 5, which is
        // column 1 of tile row 1, both counted from 0.
        const long long index = (row - 1) % (across * down);
        const long long tileW = std::min(tw, w - (index % across) * tw);
        const long long tileH = std::min(th, h - (index / across) * th);
        // The length was checked against the heap in the loop over the columns above, so that loop
        // must come before this allocation.
        tile.resize(static_cast<std::size_t>(length));
        fits_read_col(f, TBYTE, column, row, 1, length, nullptr, tile.data(), nullptr, &st);
        if (st || !riceTileFits(tile.data(), tile.size(), std::max(0LL, tileW * tileH),
                                static_cast<int>(blockSize), static_cast<int>(bytepix)))
            refuse(name, "a compressed FITS picture whose tiles are damaged");
    }
    if (st) refuse(name, "not a readable compressed FITS picture (" + cfitsioText(st) + ")");
}

// The picture's part, checked against the layout read before.
void openPicture(Fits& fits, const FitsLayout& layout, const std::string& name, int& status) {
    // Leaves cfitsio placed on the picture's part, where the pixel reads and timeCards then work.
    // For a compressed part, cfitsio reports the size of the picture and not of the table.
    int type = 0;
    if (fits_movabs_hdu(fits.f, layout.hdu, &type, &status))
        refuse(name, "not a readable FITS file (" + cfitsioText(status) + ")");
    int bitpix = 0, naxis = 0;
    LONGLONG axes[3] = {0, 0, 0};
    if (fits_get_img_paramll(fits.f, 3, &bitpix, &naxis, axes, &status))
        refuse(name, "not a readable FITS picture (" + cfitsioText(status) + ")");
    // The buffers are sized by the layout while cfitsio does the reading, so the two must agree
    // before any pixel is read.
    if (naxis < 2 || axes[0] != layout.width || axes[1] != layout.height)
        refuse(name, "not a readable FITS picture (its size is not what its header says)");
    if (layout.compressed) checkTiles(fits.f, name);
}

// Reads the plane at `layout` row by row into binned grey levels.
GreyPicture readGrey(Fits& fits, const FitsLayout& layout, int downsample,
                     const std::string& name) {
    int status = 0;
    openPicture(fits, layout, name, status);
    const int ds = std::clamp(downsample, 1, 16);
    GreyPicture g;
    // Division drops what does not fill a bin: at a factor of 4 a width of 1003 gives 250 bins,
    // fullWidth is 1000, and the last 3 columns are not read.
    g.width = static_cast<int>(layout.width / ds);
    g.height = static_cast<int>(layout.height / ds);
    if (g.width < 1 || g.height < 1) refuse(name, "the FITS picture is too small");
    g.fullWidth = g.width * ds;
    g.fullHeight = g.height * ds;
    g.pixels.assign(static_cast<std::size_t>(g.width) * g.height, 0.f);
    std::vector<float> row(static_cast<std::size_t>(g.fullWidth));
    std::vector<double> sum(static_cast<std::size_t>(g.width));
    // Each result is the mean of its bin, so the grey range does not grow with the factor: 10, 20,
    // 30 and 40 in a 2 x 2 bin give 25.
    const double per = 1.0 / (ds * ds);
    for (int by = 0; by < g.height; ++by) {
        std::fill(sum.begin(), sum.end(), 0.0);
        for (int k = 0; k < ds; ++k) {
            // cfitsio counts pixels and rows from 1. For bin row 2 at a factor of 4, the second
            // line (k = 1) is row 2 x 4 + 1 + 1 = 10. The ones after it choose the first plane on
            // the further axes.
            LONGLONG first[9] = {1, by * ds + k + 1, 1, 1, 1, 1, 1, 1, 1};
            int anyNull = 0;
            float nothing = 0.f; // blank pixels read as 0
            if (fits_read_pixll(fits.f, TFLOAT, first, g.fullWidth, &nothing, row.data(), &anyNull,
                                &status)) {
                if (status == END_OF_FILE || status == READ_ERROR)
                    refuse(name, "not a complete FITS file");
                refuse(name, "cannot read the FITS picture (" + cfitsioText(status) + ")");
            }
            for (int x = 0; x < g.fullWidth; ++x) {
                const float v = row[static_cast<std::size_t>(x)];
                // NaN and infinite values count as 0 but stay in the divisor, so one of them
                // lowers its bin's mean without spoiling the whole bin.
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
        // Keeps the destructor from closing a handle that did not open.
        fits.f = nullptr;
        refuse(nameOf(path), "cannot open the FITS file (" + cfitsioText(status) + ")");
    }
}

} // namespace

GreyPicture readFitsGrey(const std::string& path, int downsample) {
    const FitsLayout layout = fitsFileLayout(path);
    Fits fits;
    openDisk(fits, path);
    return readGrey(fits, layout, downsample, nameOf(path));
}

GreyPicture readFitsGreyData(const std::vector<unsigned char>& data, int downsample,
                             const std::string& name) {
    // The reader behaves as FileBytes does: near the end it returns fewer bytes, and past the end
    // none, so the same layout checks serve both sources.
    const FitsLayout layout = readFitsLayout(
        [&](long long at, long long n) {
            if (at >= static_cast<long long>(data.size())) return std::string();
            n = std::min<long long>(n, static_cast<long long>(data.size()) - at);
            return std::string(data.begin() + at, data.begin() + at + n);
        },
        static_cast<long long>(data.size()), name);
    Fits fits;
    int status = 0;
    // cfitsio reads the caller's bytes in place (read-only: never reallocated).
    fits.memory = const_cast<unsigned char*>(data.data());
    // The caller's vector must stay unchanged for the length of this call. The returned picture
    // has pixels of its own and does not refer to it.
    fits.memorySize = data.size();
    if (fits_open_memfile(&fits.f, "picture", READONLY, &fits.memory, &fits.memorySize, 0, nullptr,
                          &status)) {
        fits.f = nullptr;
        refuse(name, "cannot open the FITS file (" + cfitsioText(status) + ")");
    }
    return readGrey(fits, layout, downsample, name);
}

namespace {

// Copies the shooting-time keys of the source's picture part, when there.
std::vector<FitsCard> timeCards(fitsfile* f) {
    // Values keep their quotes, as fits_parse_value returns them; writeFitsPlane tells texts from
    // numbers by that first quote. A key that is absent or cannot be parsed is passed over.
    std::vector<FitsCard> cards;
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

} // namespace

// left and top count from 0 in the file's own row order. The region is written as 32-bit floating
// point whatever the source's type, from the first plane.
void writeFitsRegion(const std::string& source, const std::string& destination, int left, int top,
                     int width, int height) {
    const std::string name = nameOf(source);
    const FitsLayout layout = fitsFileLayout(source);
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > layout.width ||
        top + height > layout.height)
        refuse(name, "the FITS picture is too small to crop");
    Fits fits;
    openDisk(fits, source);
    int status = 0;
    openPicture(fits, layout, name, status);
    const std::vector<FitsCard> cards = timeCards(fits.f);
    // One row buffer serves the whole copy. The pointer returned for a row is valid until the next
    // row is asked for, which suits writeFitsPlane because it writes each row before it asks for
    // another.
    std::vector<float> row(static_cast<std::size_t>(width));
    writeFitsPlane(
        destination, width, height, -32,
        [&](int y) -> const float* {
            LONGLONG first[9] = {left + 1, top + y + 1, 1, 1, 1, 1, 1, 1, 1};
            int anyNull = 0;
            float nothing = 0.f;
            if (fits_read_pixll(fits.f, TFLOAT, first, width, &nothing, row.data(), &anyNull,
                                &status)) {
                if (status == END_OF_FILE || status == READ_ERROR)
                    refuse(name, "not a complete FITS file");
                refuse(name, "cannot read the FITS picture (" + cfitsioText(status) + ")");
            }
            return row.data();
        },
        cards);
}

// A bitpix of 16 writes unsigned 16-bit values; any other number writes 32-bit floating point.
// `row` is asked for rows 0 to height - 1 in order and must return at least width values each
// time.
void writeFitsPlane(const std::string& path, int width, int height, int bitpix,
                    const std::function<const float*(int)>& row,
                    const std::vector<FitsCard>& cards) {
    const std::string name = nameOf(path);
    if (width <= 0 || height <= 0) refuse(name, "cannot write an empty FITS picture");
    std::error_code ec;
    // cfitsio does not create a file over an existing one, so an older file has to go first.
    fs::remove(platform::fsPath(path), ec);
    fitsfile* f = nullptr;
    int status = 0;
    if (fits_create_diskfile(&f, platform::pathText(platform::fsPath(path)).c_str(), &status))
        refuse(name, "cannot create the FITS file (" + cfitsioText(status) + ")");
    long axes[2] = {width, height};
    fits_create_img(f, bitpix == 16 ? USHORT_IMG : FLOAT_IMG, 2, axes, &status);
    for (const FitsCard& c : cards) {
        if (status) break;
        char card[FLEN_CARD] = "";
        // Texts from column 11, numbers ending in column 30, as the standard's fixed format.
        const bool text = !c.value.empty() && c.value[0] == '\'';
        // An 8-character keyword, "= " and a 20-character field end in column 30, with a number
        // pushed to the right of that field and a text starting at its left. The comment is cut to
        // 45 characters.
        std::snprintf(card, sizeof card, text ? "%-8.8s= %-20s / %.45s" : "%-8.8s= %20s / %.45s",
                      c.keyword.c_str(), c.value.c_str(), c.comment.c_str());
        fits_write_record(f, card, &status);
    }
    std::vector<unsigned short> shorts(bitpix == 16 ? static_cast<std::size_t>(width) : 0);
    for (int y = 0; y < height && status == 0; ++y) {
        const float* r = row(y);
        LONGLONG first[2] = {1, y + 1};
        if (bitpix == 16) {
            // Rounds to the nearest whole number before limiting: 99.5 becomes 100, -3.2 becomes 0
            // and 70000 becomes 65535.
            for (int x = 0; x < width; ++x)
                shorts[static_cast<std::size_t>(x)] =
                    static_cast<unsigned short>(std::clamp(std::lround(r[x]), 0L, 65535L));
            fits_write_pixll(f, TUSHORT, first, width, shorts.data(), &status);
        } else {
            fits_write_pixll(f, TFLOAT, first, width, const_cast<float*>(r), &status);
        }
    }
    // Closing gets a status of its own so that it runs in full after a failed write. cfitsio may
    // still have buffered data to write at that point, so an error in closing counts as a failed
    // write too.
    const int written = status;
    int closing = 0;
    fits_close_file(f, &closing);
    if (written || closing) {
        // Takes away what was written, so that a partial file is not mistaken for a finished
        // picture.
        fs::remove(platform::fsPath(path), ec);
        refuse(name,
               "cannot write the FITS file (" + cfitsioText(written ? written : closing) + ")");
    }
}

// No DATE-OBS in either place gives nullopt, while one that is there but cannot be read as a date
// and time is refused by exception.
std::optional<FitsTime> fitsShootingTime(const std::string& path) {
    // The primary header first, read here: a file whose picture cannot be
    // read may still say when it was taken.
    {
        FileBytes file(path);
        if (!file.f) refuse(nameOf(path), "cannot open the file");
        // Filled card by card as readHeader goes, so whatever was read before an exception or a
        // cut is still here to look through.
        Header h;
        // Its whole cards count even when the header itself is cut.
        if (file.size > 0 && file(0, 9) == "SIMPLE  =") {
            try {
                readHeader([&](long long at, long long n) { return file(at, n); }, file.size, 0, h,
                           nameOf(path));
            } catch (const PictureError&) {
            }
        }
        if (h.has("DATE-OBS")) {
            auto t = parseFitsDate(h.text("DATE-OBS"), h.text("TIME-OBS"));
            if (!t)
                refuse(nameOf(path),
                       "DATE-OBS \"" + h.text("DATE-OBS") + "\" is not a date and time");
            t->keyword = "DATE-OBS";
            return t;
        }
    }
    // Reached when the primary header gave no DATE-OBS. From here the file must hold a readable
    // picture, or the call throws.
    const FitsLayout layout = fitsFileLayout(path);
    Fits fits;
    openDisk(fits, path);
    // The keys are looked for in the picture's part, then in the primary
    // part (a compressed picture's primary part often carries them).
    for (int hdu : {layout.hdu, 1}) {
        int status = 0, type = 0;
        if (fits_movabs_hdu(fits.f, hdu, &type, &status)) continue;
        char date[FLEN_VALUE] = "", time[FLEN_VALUE] = "";
        if (fits_read_key_str(fits.f, "DATE-OBS", date, nullptr, &status)) continue;
        // Kept apart from the first status because TIME-OBS is optional; without it the clock must
        // be part of DATE-OBS itself.
        int timeStatus = 0;
        if (fits_read_key_str(fits.f, "TIME-OBS", time, nullptr, &timeStatus)) time[0] = '\0';
        auto t = parseFitsDate(date, time);
        if (!t)
            refuse(nameOf(path), "DATE-OBS \"" + std::string(date) + "\" is not a date and time");
        t->keyword = "DATE-OBS";
        return t;
    }
    return std::nullopt;
}

#else

namespace {
// Marked noreturn, which is why the functions below that promise a result can end without a return
// statement.
[[noreturn]] void notBuilt(const std::string& path) {
    refuse(nameOf(path), "FITS pictures are not read by this build");
}
} // namespace

GreyPicture readFitsGrey(const std::string& path, int) {
    notBuilt(path);
}
GreyPicture readFitsGreyData(const std::vector<unsigned char>&, int, const std::string& name) {
    notBuilt(name);
}
void writeFitsRegion(const std::string& source, const std::string&, int, int, int, int) {
    notBuilt(source);
}
void writeFitsPlane(const std::string& path, int, int, int, const std::function<const float*(int)>&,
                    const std::vector<FitsCard>&) {
    notBuilt(path);
}
std::optional<FitsTime> fitsShootingTime(const std::string& path) {
    notBuilt(path);
}

#endif
