#include "pictures/fits_picture.h"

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
#include "pictures/fits_cfitsio.h"
#endif

namespace fs = std::filesystem;

namespace {

constexpr long long kBlock = 2880;
constexpr long long kCard = 80;
// Headers longer than this are not a picture's (a real one is a few blocks).
constexpr long long kMaxHeaderBlocks = 1000;
// Parts looked through for the picture before giving up.
constexpr int kMaxParts = 64;
// Largest tile of a compressed picture, in pixels: cfitsio holds one at a time.
constexpr long long kMaxTilePixels = 16LL * 1024 * 1024;

// One header: its keywords' values as written (strings without quotes).
struct Header {
    std::map<std::string, std::string> values;
    std::set<std::string> texts;     // keys whose value is a quoted text, never a number
    std::set<std::string> malformed; // keys of cards without their "= "
    std::set<std::string> twice;     // keys given a value more than once
    long long end = 0;               // offset of the data that follows
    bool has(const std::string& k) const { return values.count(k) > 0; }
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
    std::string text(const std::string& k) const {
        auto it = values.find(k);
        return it == values.end() ? std::string() : it->second;
    }
};

// The value of a card's "= value / comment" part.
std::string cardValue(const std::string& rest) {
    std::size_t i = 0;
    while (i < rest.size() && rest[i] == ' ')
        ++i;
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
        return trimSpaces(s);
    }
    const std::size_t slash = rest.find('/', i);
    return trimSpaces(rest.substr(i, slash == std::string::npos ? std::string::npos : slash - i));
}

enum class Read { Whole, Cut };

// Reads the header at `at`, block by block, until its END card.
Read readHeader(const std::function<std::string(long long, long long)>& read, long long size,
                long long at, Header& h, const std::string& name) {
    for (long long block = 0; block < kMaxHeaderBlocks; ++block) {
        const long long start = at + block * kBlock;
        if (start + kBlock > size) return Read::Cut;
        const std::string bytes = read(start, kBlock);
        if (static_cast<long long>(bytes.size()) < kBlock) return Read::Cut;
        for (long long c = 0; c < kBlock; c += kCard) {
            const std::string card = bytes.substr(static_cast<std::size_t>(c), kCard);
            const std::string key = trimSpaces(card.substr(0, 8));
            // A header is text: a byte that is not, in a keyword, is damage.
            for (char k : card.substr(0, 8))
                if (k < 0x20 || k > 0x7E)
                    refusePicture(name, "not a FITS file (a header that is not text)");
            // A keyword starts its card: one shifted along (" END") is not one
            // to cfitsio, which then reads the header's end and the data
            // somewhere else than this reading checked.
            if (!key.empty() && card[0] == ' ')
                refusePicture(name, "not a FITS file (a header card out of place)");
            if (key == "END") {
                h.end = start + kBlock;
                return Read::Whole;
            }
            if (card.compare(8, 2, "= ") != 0 && !key.empty()) h.malformed.insert(key);
            if (card.compare(8, 2, "= ") == 0 && h.has(key)) h.twice.insert(key);
            if (card.compare(8, 2, "= ") == 0 && !key.empty() && !h.has(key)) {
                h.values[key] = cardValue(card.substr(10));
                const auto first = card.find_first_not_of(' ', 10);
                if (first != std::string::npos && card[first] == '\'') h.texts.insert(key);
            }
        }
    }
    refusePicture(name, "the FITS header has no end");
}

// A card's value as a number or a logical may write it: digits, a sign, a
// point and an exponent, or T or F.
bool plainValue(const std::string& value) {
    if (value == "T" || value == "F") return true;
    if (value.empty()) return false;
    for (char c : value)
        if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("+-.EeDd", c))
            return false;
    return true;
}

// a * b, or nullopt past the bound.
std::optional<long long> times(long long a, long long b, long long bound) {
    if (a < 0 || b < 0) return std::nullopt;
    if (a != 0 && b > bound / a) return std::nullopt;
    return a * b;
}

constexpr long long kMaxBytes = std::numeric_limits<long long>::max() / 4;

} // namespace

FitsLayout readFitsLayout(const std::function<std::string(long long, long long)>& read,
                          long long size, const std::string& name) {
    if (size <= 0) refusePicture(name, "the file is empty");
    // A start cut inside the first card is a FITS file cut short.
    const std::string start = read(0, 9);
    if (start.empty() || std::string("SIMPLE  =").compare(0, start.size(), start) != 0)
        refusePicture(name, "not a FITS file");
    long long at = 0;
    for (int part = 1; part <= kMaxParts; ++part) {
        Header h;
        if (readHeader(read, size, at, h, name) == Read::Cut) {
            if (part == 1) refusePicture(name, "not a complete FITS file");
            break; // the parts after the first are not needed when one holds a picture
        }
        if (part == 1 && !h.logical("SIMPLE"))
            refusePicture(name, "not a FITS file (SIMPLE is not T)");
        // The cards that say where things are must say it plainly: cfitsio
        // reads a damaged one its own way, and would size its buffers by it.
        auto structural = [](const std::string& key) {
            return key == "BITPIX" || key == "PCOUNT" || key == "GCOUNT" || key == "THEAP" ||
                   key == "TFIELDS" || key.rfind("NAXIS", 0) == 0 || key.rfind("TFORM", 0) == 0 ||
                   key.rfind("Z", 0) == 0;
        };
        for (const std::string& key : h.malformed)
            if (structural(key))
                refusePicture(name, "not a FITS file (a damaged " + key + " card)");
        // Which of two values a reader takes is its own choice: none is taken.
        for (const std::string& key : h.twice)
            if (structural(key)) refusePicture(name, "not a FITS file (" + key + " given twice)");
        // A structural value that is not a text is a number or T/F, nothing
        // else: cfitsio copies a complex "( ..." value past its own buffer.
        for (const auto& [key, value] : h.values)
            if (structural(key) && !h.texts.count(key) && !plainValue(value))
                refusePicture(name, "not a FITS file (a damaged " + key + " card)");
        for (const char* key : {"PCOUNT", "GCOUNT", "THEAP", "TFIELDS"})
            if (h.has(key) && !h.integer(key))
                refusePicture(name, std::string("not a FITS file (a damaged ") + key + " card)");
        const auto bitpix = h.integer("BITPIX");
        const auto naxis = h.integer("NAXIS");
        if (!bitpix || !naxis || *naxis < 0 || *naxis > 999 ||
            (*bitpix != 8 && *bitpix != 16 && *bitpix != 32 && *bitpix != 64 && *bitpix != -32 &&
             *bitpix != -64))
            refusePicture(name, "not a FITS file (a header without a valid BITPIX or NAXIS)");
        std::vector<long long> axes;
        for (long long i = 1; i <= *naxis; ++i) {
            const auto n = h.integer("NAXIS" + std::to_string(i));
            if (!n || *n < 0)
                refusePicture(name, "not a FITS file (NAXIS" + std::to_string(i) + ")");
            axes.push_back(*n);
        }
        // The data's size by the standard: |BITPIX|/8 x GCOUNT x (PCOUNT + NAXIS1 x ... ).
        const long long pcount = h.integer("PCOUNT").value_or(0);
        const long long gcount = h.integer("GCOUNT").value_or(1);
        if (pcount < 0 || gcount < 0) refusePicture(name, "not a FITS file (PCOUNT or GCOUNT)");
        std::optional<long long> count = axes.empty() ? 0LL : 1LL;
        for (long long n : axes)
            if (count) count = times(*count, n, kMaxBytes);
        // Random groups (NAXIS1 = 0 in the primary part) count from NAXIS2.
        if (part == 1 && !axes.empty() && axes[0] == 0 && h.logical("GROUPS")) {
            count = 1;
            for (std::size_t i = 1; i < axes.size(); ++i)
                if (count) count = times(*count, axes[i], kMaxBytes);
        }
        std::optional<long long> bytes;
        if (count && *count + pcount >= *count)
            bytes = times(std::abs(*bitpix) / 8, gcount, kMaxBytes);
        if (bytes && count) bytes = times(*bytes, *count + pcount, kMaxBytes);
        if (!bytes) refusePicture(name, "the FITS header claims more data than can be");
        const long long dataStart = h.end;
        const long long dataEnd = dataStart + *bytes;
        const std::string xtension = h.text("XTENSION");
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
            for (std::size_t i = 2; i < axes.size(); ++i)
                layout.planes *= std::max(1LL, axes[i]);
        } else if (tiled) {
            const auto zbitpix = h.integer("ZBITPIX");
            const auto znaxis = h.integer("ZNAXIS");
            const auto w = h.integer("ZNAXIS1"), ht = h.integer("ZNAXIS2");
            if (!zbitpix || !znaxis || *znaxis < 2 || !w || !ht || *w <= 0 || *ht <= 0)
                refusePicture(name, "a compressed FITS picture without its size");
            if (*zbitpix != 8 && *zbitpix != 16 && *zbitpix != 32 && *zbitpix != 64 &&
                *zbitpix != -32 && *zbitpix != -64)
                refusePicture(name,
                              "a compressed FITS picture with parameters it cannot have (ZBITPIX)");
            layout.compressed = true;
            layout.bitpix = static_cast<int>(*zbitpix);
            layout.width = *w;
            layout.height = *ht;
            // cfitsio holds one tile at a time: rows of the picture by default.
            const long long tw = h.integer("ZTILE1").value_or(*w);
            const long long th = h.integer("ZTILE2").value_or(1);
            const auto tile = times(std::max(1LL, tw), std::max(1LL, th), kMaxBytes);
            if (!tile || *tile > kMaxTilePixels)
                refusePicture(name, "the compressed FITS picture's tiles are too large to read");
            // cfitsio divides by each of these: each must be a size it can be.
            if (*znaxis > 999) refusePicture(name, "a compressed FITS picture without its size");
            for (long long i = 1; i <= *znaxis; ++i) {
                const std::string n = std::to_string(i);
                const auto axis = h.integer("ZNAXIS" + n);
                if (!axis || *axis < 1)
                    refusePicture(name, "a compressed FITS picture without its size");
                if (h.has("ZTILE" + n) && h.integer("ZTILE" + n).value_or(0) < 1)
                    refusePicture(name, "a compressed FITS picture with tiles it cannot have");
            }
            for (int i = 1; i <= 9; ++i) {
                const std::string n = std::to_string(i), what = h.text("ZNAME" + n);
                if ((what == "BLOCKSIZE" || what == "BYTEPIX") &&
                    h.integer("ZVAL" + n).value_or(0) < 1)
                    refusePicture(name, "a compressed FITS picture with parameters it cannot have");
            }
            // The tile table's own columns, as cfitsio needs them.
            const auto fields = h.integer("TFIELDS");
            if (!fields || *fields < 1 || *fields > 999)
                refusePicture(name, "a compressed FITS picture without its tile table");
            for (long long i = 1; i <= *fields; ++i)
                if (!h.has("TFORM" + std::to_string(i)))
                    refusePicture(name, "a compressed FITS picture without its tile table");
        } else {
            if (dataEnd > size) break;
            at = dataStart + (*bytes + kBlock - 1) / kBlock * kBlock;
            if (at >= size) break;
            continue;
        }
        if (layout.width * layout.height > kMaxPicturePixels || layout.width > 1'000'000 ||
            layout.height > 1'000'000)
            refusePicture(name, "the FITS picture is too large to read (" +
                                    std::to_string(layout.width) + " x " +
                                    std::to_string(layout.height) + " pixels; at most " +
                                    std::to_string(kMaxPicturePixels / 1'000'000) + " million)");
        // Whole when its last 2880-byte block is: readers (cfitsio among
        // them) read the file in whole blocks.
        const long long blocksEnd = dataStart + (*bytes + kBlock - 1) / kBlock * kBlock;
        if (blocksEnd > size) refusePicture(name, "not a complete FITS file");
        return layout;
    }
    refusePicture(name, "the FITS file holds no picture");
}

namespace {
// Reads a file's bytes for the layout, through one open file.
struct FileBytes {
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
    if (!file.f) refusePicture(pictureName(path), "cannot open the file");
    return readFitsLayout([&](long long at, long long n) { return file(at, n); }, file.size,
                          pictureName(path));
}

FitsStructure fitsFileStructure(const std::string& path) {
    FileBytes file(path);
    if (!file.f) return FitsStructure::Incomplete;
    if (file.size == 0) return FitsStructure::Incomplete;
    try {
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

std::optional<FitsTime> parseFitsDate(const std::string& date, const std::string& time) {
    auto digits = [](const std::string& s, std::size_t at, std::size_t n, int& out) {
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
    if (clock.size() > 8) {
        if (clock[8] != '.' || clock.size() == 9 || clock.size() > 20) return std::nullopt;
        double scale = 0.1;
        for (std::size_t i = 9; i < clock.size(); ++i, scale /= 10) {
            if (clock[i] < '0' || clock[i] > '9') return std::nullopt;
            t.second += (clock[i] - '0') * scale;
        }
    }
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    if (t.year < 1 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > kDays[t.month - 1] - (t.month == 2 && !leap ? 1 : 0) || t.hour > 23 ||
        t.minute > 59 || t.second >= 60)
        return std::nullopt;
    return t;
}

#ifdef AIMKIT_FITS

namespace {

// cfitsio's calls, through the module where there is one.
const FitsCalls& cfitsio(const std::string& name) {
#ifdef AIMKIT_MODULES
    try {
        return platform::moduleCalls<FitsCalls>("fits", "aimkit_fits_calls");
    } catch (const platform::ModuleError& e) {
        refusePicture(name, std::string("FITS pictures are not read: ") + e.what());
    }
#else
    (void)name;
    return *aimkit_fits_calls();
#endif
}

} // namespace

GreyPicture readFitsGrey(const std::string& path, int downsample) {
    const FitsLayout layout = fitsFileLayout(path);
    return cfitsio(pictureName(path)).readGrey(path, layout, downsample);
}

GreyPicture readFitsGreyData(const std::vector<unsigned char>& data, int downsample,
                             const std::string& name) {
    const FitsLayout layout = readFitsLayout(
        [&](long long at, long long n) {
            if (at >= static_cast<long long>(data.size())) return std::string();
            n = std::min<long long>(n, static_cast<long long>(data.size()) - at);
            return std::string(data.begin() + at, data.begin() + at + n);
        },
        static_cast<long long>(data.size()), name);
    return cfitsio(name).readGreyData(data, layout, downsample, name);
}

void writeFitsRegion(const std::string& source, const std::string& destination, int left, int top,
                     int width, int height) {
    const FitsLayout layout = fitsFileLayout(source);
    if (left < 0 || top < 0 || width <= 0 || height <= 0 || left + width > layout.width ||
        top + height > layout.height)
        refusePicture(pictureName(source), "the FITS picture is too small to crop");
    cfitsio(pictureName(source)).writeRegion(source, layout, destination, left, top, width, height);
}

void writeFitsPlane(const std::string& path, int width, int height, int bitpix,
                    const std::function<const float*(int)>& row,
                    const std::vector<FitsCard>& cards) {
    cfitsio(pictureName(path)).writePlane(path, width, height, bitpix, row, cards);
}

namespace {
// TAI - UTC from each leap second on (1972 onwards; before, its first value).
double taiMinusUtc(const FitsTime& t) {
    static const struct {
        int year, month, seconds;
    } steps[] = {{1972, 7, 11}, {1973, 1, 12}, {1974, 1, 13}, {1975, 1, 14}, {1976, 1, 15},
                 {1977, 1, 16}, {1978, 1, 17}, {1979, 1, 18}, {1980, 1, 19}, {1981, 7, 20},
                 {1982, 7, 21}, {1983, 7, 22}, {1985, 7, 23}, {1988, 1, 24}, {1990, 1, 25},
                 {1991, 1, 26}, {1992, 7, 27}, {1993, 7, 28}, {1994, 7, 29}, {1996, 1, 30},
                 {1997, 7, 31}, {1999, 1, 32}, {2006, 1, 33}, {2009, 1, 34}, {2012, 7, 35},
                 {2015, 7, 36}, {2017, 1, 37}};
    double seconds = 10;
    for (const auto& s : steps)
        if (t.year > s.year || (t.year == s.year && t.month >= s.month)) seconds = s.seconds;
    return seconds;
}

// How far the time scale TIMESYS names runs ahead of UTC at `t`, in seconds.
// Scales with no fixed tie to UTC (LOCAL, TCG, TCB...) are refused: a time
// read on them would be off by an unknown amount.
double timeScaleLead(std::string scale, const FitsTime& t, const std::string& path) {
    while (!scale.empty() && scale.back() == ' ')
        scale.pop_back();
    while (!scale.empty() && scale.front() == ' ')
        scale.erase(0, 1);
    std::transform(scale.begin(), scale.end(), scale.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (scale.empty() || scale == "UTC" || scale == "UT" || scale == "GMT") return 0;
    if (scale == "TAI") return taiMinusUtc(t);
    if (scale == "GPS") return taiMinusUtc(t) - 19;
    // TDB stays within 2 ms of TT.
    if (scale == "TT" || scale == "TDT" || scale == "ET" || scale == "TDB")
        return taiMinusUtc(t) + 32.184;
    refusePicture(pictureName(path), "TIMESYS \"" + scale +
                                         "\" is a time scale that cannot be put on UTC (UTC, TAI, "
                                         "TT or GPS can)");
}
} // namespace

std::optional<FitsTime> fitsShootingTime(const std::string& path) {
    // The primary header first, read here: a file whose picture cannot be
    // read may still say when it was taken.
    std::optional<FitsDateKeys> keys;
    {
        FileBytes file(path);
        if (!file.f) refusePicture(pictureName(path), "cannot open the file");
        Header h;
        // Its whole cards count even when the header itself is cut.
        if (file.size > 0 && file(0, 9) == "SIMPLE  =") {
            try {
                readHeader([&](long long at, long long n) { return file(at, n); }, file.size, 0, h,
                           pictureName(path));
            } catch (const PictureError&) {
            }
        }
        if (h.has("DATE-OBS"))
            keys = FitsDateKeys{h.text("DATE-OBS"), h.text("TIME-OBS"), h.text("TIMESYS")};
    }
    // A picture in an extension says its own time: the primary part's counts
    // only through INHERIT = T.
    std::optional<FitsLayout> layout;
    if (!keys)
        layout = fitsFileLayout(path);
    else
        try {
            layout = fitsFileLayout(path);
        } catch (const PictureError&) {
        }
    if (layout && (layout->hdu > 1 || !keys))
        keys = cfitsio(pictureName(path)).dateKeys(path, *layout);
    if (!keys) return std::nullopt;
    auto t = parseFitsDate(keys->date, keys->time);
    if (!t)
        refusePicture(pictureName(path), "DATE-OBS \"" + keys->date + "\" is not a date and time");
    t->keyword = "DATE-OBS";
    t->secondsAfterUtc = timeScaleLead(keys->timesys, *t, path);
    return t;
}

#else

namespace {
[[noreturn]] void notBuilt(const std::string& path) {
    refusePicture(pictureName(path), "FITS pictures are not read by this build");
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
