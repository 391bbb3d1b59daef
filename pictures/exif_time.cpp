/*
 * Reads the shooting time and the lens and sensor data from the EXIF block of a JPEG or a
 * TIFF-based RAW file. The start of the file is loaded into memory, and its first two bytes decide
 * whether it is parsed as TIFF directly or searched for a JPEG segment that holds a TIFF block.
 * Either way one bounds-checked reader follows the first directory to the EXIF directory and looks
 * up tags there. Missing, damaged or cut-off data ends as nullopt, not as an exception.
 */
#include "pictures/exif_time.h"

#include "platform/folders.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

// The TIFF structure inside the APP1 block, every read bounds-checked.
class Tiff {
  public:
    // Keeps only a view, so the bytes must outlive this object.
    explicit Tiff(std::string_view data) : d_(data) {}
    // `rawMagic`: also the marks Olympus ("RO", "RS") and Panasonic (0x55)
    // write in place of 42 at the start of their RAW files.
    bool header(std::uint32_t& ifd0, bool rawMagic = false) {
        // The header takes eight bytes: two for the byte order, two for the magic number and four
        // for the offset of the first directory. The byte order must be settled before the first
        // u16(), which depends on it.
        if (d_.size() < 8) return false;
        if (d_[0] == 'I' && d_[1] == 'I')
            little_ = true;
        else if (d_[0] == 'M' && d_[1] == 'M')
            little_ = false;
        else
            return false;
        std::uint16_t magic = 0;
        if (!u16(2, magic)) return false;
        const bool known =
            magic == 42 || (rawMagic && (magic == 0x4F52 || magic == 0x5352 || magic == 0x55));
        return known && u32(4, ifd0);
    }
    bool u16(std::size_t at, std::uint16_t& v) const {
        // Comparing by subtraction avoids an overflow of at + 2 for a huge offset, and the first
        // test keeps the subtraction itself from wrapping.
        if (at > d_.size() || d_.size() - at < 2) return false;
        const auto b = [&](std::size_t i) { return static_cast<std::uint8_t>(d_[at + i]); };
        // The bytes 2A 00 read as 42 in little-endian order, 00 2A as 42 in big-endian order.
        v = little_ ? static_cast<std::uint16_t>(b(0) | b(1) << 8)
                    : static_cast<std::uint16_t>(b(0) << 8 | b(1));
        return true;
    }
    bool u32(std::size_t at, std::uint32_t& v) const {
        std::uint16_t a = 0, b = 0;
        if (!u16(at, a) || !u16(at + 2, b)) return false;
        v = little_ ? (std::uint32_t{b} << 16 | a) : (std::uint32_t{a} << 16 | b);
        return true;
    }
    // The value of `tag` in the IFD at `ifd`: its type, count and the
    // offset of its value (inline when it fits in four bytes).
    bool find(std::uint32_t ifd, std::uint16_t tag, std::uint16_t& type, std::uint32_t& count,
              std::size_t& valueAt) const {
        // A directory is a two-byte entry count followed by entries of twelve bytes: tag, type,
        // count, and a value or its offset. With the directory at 8, the entry with index 2 starts
        // at 8 + 2 + 24 = 34.
        std::uint16_t n = 0;
        if (!u16(ifd, n)) return false;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t e = ifd + 2 + 12 * std::size_t{i};
            std::uint16_t t = 0;
            // type and count are overwritten by entries that are passed over too, so they mean
            // something only when find() returns true.
            if (!u16(e, t) || !u16(e + 2, type) || !u32(e + 4, count)) return false;
            if (t != tag) continue;
            // Bytes per element: 2 for a short, 4 for a long, 8 for a rational, and 1 for the
            // remaining types. A single type 13 pointer therefore counts as inline, which is where
            // offset() reads its four bytes.
            const std::size_t unit =
                type == 3 ? 2 : (type == 4 || type == 9 ? 4 : (type == 5 || type == 10 ? 8 : 1));
            // Refusing a count larger than the data first keeps unit * count from growing out of
            // range below.
            if (count > d_.size()) return false;
            if (unit * count <= 4) {
                valueAt = e + 8;
            } else {
                std::uint32_t off = 0;
                if (!u32(e + 8, off)) return false;
                valueAt = off;
            }
            // The whole value must lie inside the data, so a tag whose value falls beyond the
            // loaded part counts as absent.
            return valueAt <= d_.size() && d_.size() - valueAt >= unit * count;
        }
        return false;
    }
    std::optional<std::string> ascii(std::uint32_t ifd, std::uint16_t tag) const {
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::size_t at = 0;
        if (!find(ifd, tag, type, count, at) || type != 2) return std::nullopt;
        // The stored count includes the closing NUL: "+02:00" has count 7 and comes out as six
        // characters. Text made only of blanks or NULs counts as missing.
        std::string s(d_.substr(at, count));
        const auto nul = s.find('\0');
        if (nul != std::string::npos) s.resize(nul);
        while (!s.empty() && s.back() == ' ')
            s.pop_back();
        if (s.empty()) return std::nullopt;
        return s;
    }
    std::optional<std::uint32_t> offset(std::uint32_t ifd, std::uint16_t tag) const {
        std::uint16_t type = 0;
        std::uint32_t count = 0, v = 0;
        std::size_t at = 0;
        if (!find(ifd, tag, type, count, at) || count != 1) return std::nullopt;
        // Long and directory pointer both hold 32 bits; a short is widened below.
        if (type == 4 || type == 13) {
            if (!u32(at, v)) return std::nullopt;
        } else if (type == 3) {
            std::uint16_t s = 0;
            if (!u16(at, s)) return std::nullopt;
            v = s;
        } else {
            return std::nullopt;
        }
        return v;
    }

    // A single unsigned rational, or a short or long, as a number; nullopt
    // for any other type, a count other than one or a zero denominator.
    std::optional<double> number(std::uint32_t ifd, std::uint16_t tag) const {
        std::uint16_t type = 0;
        std::uint32_t count = 0;
        std::size_t at = 0;
        if (!find(ifd, tag, type, count, at) || count != 1) return std::nullopt;
        if (type == 5) {
            std::uint32_t num = 0, den = 0;
            // A rational is two longs, numerator first: 500 over 10 gives 50. The denominator is
            // tested before the division.
            if (!u32(at, num) || !u32(at + 4, den) || den == 0) return std::nullopt;
            return static_cast<double>(num) / den;
        }
        if (auto v = offset(ifd, tag)) return static_cast<double>(*v);
        return std::nullopt;
    }

  private:
    std::string_view d_;
    // Set by header(), which must succeed before other reads give meaningful values.
    bool little_ = true;
};

constexpr std::uint16_t kExifIfd = 0x8769, kDateTimeOriginal = 0x9003, kOffsetTimeOriginal = 0x9011;

std::optional<ExifShootingTags> fromTiff(std::string_view tiffBytes, bool rawMagic = false) {
    Tiff tiff(tiffBytes);
    std::uint32_t ifd0 = 0;
    if (!tiff.header(ifd0, rawMagic)) return std::nullopt;
    const auto exif = tiff.offset(ifd0, kExifIfd);
    // The shooting tags are not in the first directory itself, which only points to the EXIF
    // directory.
    if (!exif) return std::nullopt;
    auto date = tiff.ascii(*exif, kDateTimeOriginal);
    if (!date) return std::nullopt;
    // The date is required, but the time offset may be missing and is then passed on as nullopt.
    return ExifShootingTags{*date, tiff.ascii(*exif, kOffsetTimeOriginal)};
}

constexpr std::uint16_t kFocalLength = 0x920A, kFocalLength35mm = 0xA405,
                        kFocalPlaneXResolution = 0xA20E, kFocalPlaneResolutionUnit = 0xA210,
                        kPixelXDimension = 0xA002;

// Millimetres in one of FocalPlaneResolutionUnit's units (2 inch, 3 cm, 4 mm).
std::optional<double> millimetresPerUnit(double unit) {
    if (unit == 2) return 25.4;
    if (unit == 3) return 10.0;
    if (unit == 4) return 1.0;
    return std::nullopt;
}

std::optional<ExifOptics> opticsFromTiff(std::string_view tiffBytes, bool rawMagic = false) {
    Tiff tiff(tiffBytes);
    std::uint32_t ifd0 = 0;
    if (!tiff.header(ifd0, rawMagic)) return std::nullopt;
    const auto exif = tiff.offset(ifd0, kExifIfd);
    if (!exif) return std::nullopt;
    // A lens that says nothing (a manual lens, an adapter) writes 0.
    auto positive = [](std::optional<double> v) {
        return v && *v > 0 && std::isfinite(*v) ? v : std::nullopt;
    };
    ExifOptics o;
    o.focalLengthMm = positive(tiff.number(*exif, kFocalLength));
    o.focalLength35mm = positive(tiff.number(*exif, kFocalLength35mm));
    const auto perUnit = positive(tiff.number(*exif, kFocalPlaneXResolution));
    const auto unit = tiff.number(*exif, kFocalPlaneResolutionUnit);
    const auto width = positive(tiff.number(*exif, kPixelXDimension));
    const auto mm = millimetresPerUnit(unit.value_or(2)); // inches when unsaid
    // Pixels over pixels per unit gives the width in that unit, then in millimetres: 6000 pixels
    // at 2500 per centimetre are 2.4 cm, or 24 mm.
    if (perUnit && width && mm) o.sensorWidthMm = *width / *perUnit * *mm;
    // A sensor width alone is not enough: without either focal length there is no answer.
    if (!o.focalLengthMm && !o.focalLength35mm) return std::nullopt;
    return o;
}

// The first answer `read` gives of the TIFF block of a JPEG's APP1 "Exif"
// segments, in the markers before the picture data; nullopt when none gives one.
template <class Read> auto fromJpegExif(std::string_view d, Read read) -> decltype(read(d)) {
    // A JPEG starts with the marker FF D8.
    if (d.size() < 4 || static_cast<unsigned char>(d[0]) != 0xFF ||
        static_cast<unsigned char>(d[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (static_cast<unsigned char>(d[at]) != 0xFF) return std::nullopt;
        const unsigned char marker = static_cast<unsigned char>(d[at + 1]);
        // Markers may be padded with extra FF bytes; moving on by one lets the last FF pair with
        // the real marker code.
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0xDA || marker == 0xD9)
            return std::nullopt; // picture data: no EXIF before it
        const std::size_t length = static_cast<std::size_t>(static_cast<unsigned char>(d[at + 2]))
                                       << 8 |
                                   static_cast<unsigned char>(d[at + 3]);
        // The length counts its own two bytes but not the marker, so a value below 2 would make
        // length - 2 wrap around. With at = 2 and length 16, the content is 14 bytes from 6 and
        // the next marker is at 20.
        if (length < 2 || at + 2 + length > d.size()) return std::nullopt;
        const std::string_view segment = d.substr(at + 4, length - 2);
        // APP1 segments can carry other data such as XMP, so the prefix is checked and the search
        // goes on when read finds nothing. Dropping the six bytes puts the TIFF header at position
        // 0, from which its offsets count.
        if (marker == 0xE1 && segment.size() > 6 &&
            segment.substr(0, 6) == std::string_view("Exif\0\0", 6))
            if (auto found = read(segment.substr(6))) return found;
        at += 2 + length;
    }
    return std::nullopt;
}

// A file's first bytes: EXIF sits in the first markers (an APP1 block holds
// at most 64 KB); a camera RAW file built on TIFF keeps it near its start.
std::string startOf(const std::string& path) {
    std::FILE* f = platform::openFile(path, "rb");
    // A file that cannot be opened gives empty bytes, which the parsers answer with nullopt.
    if (!f) return {};
    std::string bytes(1024 * 1024, '\0');
    // A shorter file must not leave the buffer's zero padding behind as data.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    return bytes;
}

bool startsAsTiff(const std::string& bytes) {
    return bytes.size() >= 2 && (bytes.compare(0, 2, "II") == 0 || bytes.compare(0, 2, "MM") == 0);
}

} // namespace

std::optional<ExifOptics> parseExifOptics(const std::string& bytes) {
    // The makers' own magic numbers are accepted only when the file itself is TIFF, not for a
    // block inside a JPEG.
    if (startsAsTiff(bytes)) return opticsFromTiff(bytes, true);
    return fromJpegExif(bytes, [](std::string_view tiff) { return opticsFromTiff(tiff); });
}

std::optional<ExifOptics> readExifOptics(const std::string& path) {
    return parseExifOptics(startOf(path));
}

std::optional<ExifShootingTags> parseExifShootingTags(const std::string& bytes) {
    // Handles JPEG bytes only; TIFF bytes fail the marker test and give nullopt.
    return fromJpegExif(bytes, [](std::string_view tiff) { return fromTiff(tiff); });
}

std::optional<ExifShootingTags> parseTiffShootingTags(const std::string& bytes) {
    return fromTiff(bytes, true);
}

std::optional<ExifShootingTags> readExifShootingTags(const std::string& path) {
    std::string bytes = startOf(path);
    // This test comes before the cut because a RAW file's tags may lie anywhere in the loaded
    // megabyte, while a JPEG is searched only in its first 256 KB.
    if (startsAsTiff(bytes)) return parseTiffShootingTags(bytes);
    bytes.resize(std::min<std::size_t>(bytes.size(), 256 * 1024));
    return parseExifShootingTags(bytes);
}
