/*
 * Draws an artificial picture of the sky into one array of float light values, then writes it as
 * JPEG, FITS or DNG as the file name demands. renderSkyPicture leads: it takes the stars from the
 * spec or from queryStars, places them with projectStar or, for a camera on the ground,
 * projectSeen, and adds the nebula. Noise comes last, drawn from the same seeded generator as the
 * nebula, so the order of the draws is part of the result. Each format is written under a partial
 * name and renamed when complete.
 */
#include "simulate/sky_simulator.h"

#include "pictures/fits_picture.h"
#include "pictures/picture_kind.h"
#include "platform/folders.h"
#include "platform/numbers.h"
#include "platform/process.h"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>
#include <set>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {
// Radians in one degree: multiply to get radians, divide to get degrees.
constexpr double DEG = std::numbers::pi / 180;

// Runs a program to its end and returns what it wrote. Each argument is quoted by itself, so a
// path with blanks stays one argument; argv must hold at least the program.
std::string runAndRead(const std::vector<std::string>& argv) {
    std::string line = platform::quoteArgument(argv[0]);
    for (std::size_t i = 1; i < argv.size(); ++i)
        line += " " + platform::quoteArgument(argv[i]);
    platform::ChildProcess child(line, platform::ProcessOptions{});
    std::string out;
    const int status = platform::runToEnd(
        child, [&](const char* data, std::size_t size) { out.append(data, size); }, {});
    // A query that failed would leave stars out of the sky without a word.
    if (status != 0)
        throw std::runtime_error(argv[0] + " failed (exit status " + std::to_string(status) + ")");
    return out;
}

// Searches these folders in this order and takes the first match; PATH is not consulted.
std::string findProgram(const std::string& name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (fs::exists(platform::fsPath(std::string(dir) + name))) return std::string(dir) + name;
    throw std::runtime_error(name + " is not installed");
}

// Expects w * h grey bytes, row after row from the top.
void writeJpeg(const std::string& path, const std::vector<unsigned char>& gray, int w, int h) {
    std::FILE* f = platform::openFile(path, "wb");
    if (!f) throw std::runtime_error("Cannot write " + path);
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, f);
    cinfo.image_width = static_cast<JDIMENSION>(w);
    cinfo.image_height = static_cast<JDIMENSION>(h);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // The defaults depend on the colour space and component count set above, and they would
    // overwrite a quality set earlier, so the order of these calls matters.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    while (cinfo.next_scanline < cinfo.image_height) {
        // jpeg_write_scanlines advances next_scanline, which both ends the loop and selects the
        // source row.
        const unsigned char* src = gray.data() + static_cast<std::size_t>(cinfo.next_scanline) * w;
        for (int x = 0; x < w; ++x)
            row[3 * x] = row[3 * x + 1] = row[3 * x + 2] = src[x];
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Closing flushes the last buffered bytes, so a full disk may show only here.
    if (std::fclose(f) != 0) throw std::runtime_error("Cannot write " + path);
}
} // namespace

std::string indexFolder() {
    // A variable that is set but empty counts as not set.
    const char* dir = std::getenv("AIMKIT_INDEX_DIR");
    return dir && *dir ? dir : "/usr/share/astrometry";
}

// Asks each index file for the stars within the radius and merges the answers. The same star can
// stand in several index files; the first one found is kept.
std::vector<CatalogueStar> queryStars(double ra, double dec, double radius) {
    std::string program = findProgram("query-starkd");
    std::vector<CatalogueStar> stars;
    // A position times 2000, rounded, names its cell. Right ascensions 10.0001 and 10.0002 give
    // 20000.2 and 20000.4, both cell 20000, so with equal declination cells the second star is
    // dropped.
    std::set<std::pair<long, long>> seen; // ~1.8 arc-second cells
    std::error_code ec;
    std::vector<fs::path> files;
    // With an error code, a folder that cannot be opened gives an empty loop instead of an
    // exception, and the check below then names the folder.
    for (const auto& e : fs::directory_iterator(indexFolder(), ec))
        if (e.path().filename().string().rfind("index-", 0) == 0) files.push_back(e.path());
    if (files.empty()) throw std::runtime_error("No index files in " + indexFolder());
    // A directory is listed in no fixed order. Sorting makes the choice among duplicates, and the
    // order of the stars, the same on every run.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        std::istringstream out(
            runAndRead({program, "-r", formatFixed(ra, 6), "-d", formatFixed(dec, 6), "-R",
                        formatFixed(radius, 6), "-T", platform::pathText(file)}));
        std::string line;
        while (std::getline(out, line)) {
            if (line.empty() || line[0] == '#') continue;
            std::istringstream fields(line);
            std::string a, d, m;
            std::getline(fields, a, ',');
            std::getline(fields, d, ',');
            std::getline(fields, m, ',');
            try {
                // A line with only two fields, such as "10.5,20.1", leaves m empty and gets
                // magnitude 10.
                CatalogueStar s{parseNumber(a), parseNumber(d), m.empty() ? 10.0 : parseNumber(m)};
                auto cell = std::make_pair(std::lround(s.ra * 2000), std::lround(s.dec * 2000));
                if (seen.insert(cell).second) stars.push_back(s);
            } catch (const NumberError&) {
                // "Searching ..." and "Got N results" lines
            }
        }
    }
    return stars;
}

// Turns a ground camera's direction into the catalogue's right ascension, declination and roll,
// all in degrees. Roll is the position angle of the picture's top, counted from north through
// east.
void catalogueOrientation(const GroundCamera& camera, double& raDeg, double& decDeg,
                          double& rollDeg) {
    const ObservedSky sky(camera.place, camera.utc, camera.air);
    const Vec3 b = normalized(camera.boresight);
    // Keeps only the part of camera.top at right angles to the boresight: with b = (1,0,0), a top
    // of (1,0,1) becomes (0,0,1). camera.top must not be parallel to the boresight, or nothing is
    // left to normalize.
    const Vec3 top = normalized(cross(cross(b, camera.top), b));
    // The camera's frame carried back from the ground to the catalogue's sky.
    const Mat3 frame = carriedFrame(fromColumns(b, top, cross(b, top)), [&](const Vec3& seen) {
        double ra, dec;
        sky.catalogue(seen, ra, dec);
        return equatorialVector(ra, dec);
    });
    // The columns come back in the order they went in: boresight, top, right. The right side is
    // not needed for the angles.
    const Vec3 centre = {frame[0][0], frame[1][0], frame[2][0]};
    const Vec3 up = {frame[0][1], frame[1][1], frame[2][1]};
    double ra, dec;
    equatorialAngles(centre, ra, dec);
    // East is built from the right ascension alone, so it keeps unit length even when the centre
    // lies at a pole.
    const Vec3 east = {-std::sin(ra), std::cos(ra), 0};
    const Vec3 north = cross(centre, east);
    raDeg = ra / DEG;
    decDeg = dec / DEG;
    // An up vector equal to north gives 0 degrees, one equal to east gives 90.
    rollDeg = std::atan2(dot(up, east), dot(up, north)) / DEG;
}

// Projects a direction as seen from the ground onto the flat picture plane. shot.ground must be
// set. On false, x and y are left untouched.
bool projectSeen(const SkyPictureSpec& shot, const Vec3& seen, double& x, double& y) {
    const GroundCamera& camera = *shot.ground;
    const Vec3 b = normalized(camera.boresight);
    const Vec3 top = normalized(cross(cross(b, camera.top), b));
    const Vec3 right = cross(b, top);
    const Vec3 v = normalized(seen);
    const double z = dot(v, b);
    // z is the cosine of the angle from the boresight. The limit, about 89.4 degrees, drops
    // directions behind the camera and keeps the divisions by z from blowing up.
    if (z <= 0.01) return false;
    const double perPixel = shot.scale / 3600.0 * DEG;
    // Whole numbers are pixel centres, so a width of 101 has its middle at 50 and a width of 100
    // at 49.5. The y below is subtracted because rows count downwards.
    x = (shot.width - 1) / 2.0 + dot(v, right) / z / perPixel;
    y = (shot.height - 1) / 2.0 - dot(v, top) / z / perPixel;
    if (shot.mirrored) x = (shot.width - 1) - x;
    return true;
}

// The same flat projection as projectSeen, but from catalogue angles in degrees and the spec's own
// ra, dec and roll, without any effect of the air.
bool projectStar(const SkyPictureSpec& shot, double ra, double dec, double& x, double& y) {
    const double a = ra * DEG, d = dec * DEG, a0 = shot.ra * DEG, d0 = shot.dec * DEG;
    const double cosc = std::sin(d0) * std::sin(d) + std::cos(d0) * std::cos(d) * std::cos(a - a0);
    if (cosc <= 0.01) return false;
    // Standard coordinates: xi towards east, eta towards north, in degrees.
    const double xi = std::cos(d) * std::sin(a - a0) / cosc / DEG;
    const double eta =
        (std::cos(d0) * std::sin(d) - std::sin(d0) * std::cos(d) * std::cos(a - a0)) / cosc / DEG;
    // Top of the picture at position angle roll; its right side 90 degrees further west.
    const double r = shot.roll * DEG;
    // With roll 0, up is north and right is west, as the sky looks from below. At 3600 arc-seconds
    // a pixel and a width of 101, a star one degree east of a centre on the equator lands at x of
    // about 49, left of the middle at 50.
    const double upE = std::sin(r), upN = std::cos(r);
    const double rightE = -upN, rightN = upE;
    const double perPixel = shot.scale / 3600.0;
    x = (shot.width - 1) / 2.0 + (xi * rightE + eta * rightN) / perPixel;
    y = (shot.height - 1) / 2.0 - (xi * upE + eta * upN) / perPixel;
    if (shot.mirrored) x = (shot.width - 1) - x;
    return true;
}

namespace {

// Clouds of light: a few large ones, many more small knots and filaments
// inside them, so the glow is one vast object with many peaks.
void addNebula(std::vector<float>& light, int w, int h, double strength, std::mt19937& rng) {
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    const double side = std::min(w, h);
    struct Blob {
        double x, y, sigma, peak;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 6; ++i) { // the large clouds
        // Values in braces are evaluated from left to right, so the random draws have a fixed
        // order; the same draws passed as ordinary function arguments would not.
        Blob b{unit(rng) * w, unit(rng) * h, side * (0.08 + 0.12 * unit(rng)), 0};
        b.peak = strength * 250 * (0.5 + unit(rng));
        blobs.push_back(b);
        // The count follows the shorter side: 1000 pixels give 150 knots in each large cloud, 900
        // in all.
        const int knots = static_cast<int>(side * 0.15);
        for (int k = 0; k < knots; ++k) { // knots within it
            // The square root spreads the knots evenly over the disc: a draw of 0.25 gives half
            // the radius, which encloses a quarter of the area. Without it they would crowd at the
            // centre.
            const double r = b.sigma * 1.5 * std::sqrt(unit(rng)),
                         t = unit(rng) * 2 * std::numbers::pi;
            blobs.push_back({b.x + r * std::cos(t), b.y + r * std::sin(t), 1.5 + 6 * unit(rng),
                             strength * 60 * (0.3 + unit(rng))});
        }
    }
    for (const Blob& b : blobs) {
        // At three sigma the glow is down to about 1% of its peak, so the rest is left out. The
        // loop bounds are cut to the picture, which keeps the index inside the array.
        const int reach = static_cast<int>(std::ceil(3 * b.sigma));
        for (int py = std::max(0, int(b.y) - reach); py <= std::min(h - 1, int(b.y) + reach); ++py)
            for (int px = std::max(0, int(b.x) - reach); px <= std::min(w - 1, int(b.x) + reach);
                 ++px) {
                const double dx = px - b.x, dy = py - b.y;
                light[static_cast<std::size_t>(py) * w + px] += static_cast<float>(
                    b.peak * std::exp(-(dx * dx + dy * dy) / (2 * b.sigma * b.sigma)));
            }
    }
}

} // namespace

namespace {

// The light as a camera's linear levels: a background, a gain, read noise.
void writeSkyFits(const SkyPictureSpec& shot, std::vector<float>& light, const std::string& path,
                  std::mt19937& rng) {
    // A step of 0 means that light still holds raw light and is turned into camera levels here, in
    // place. With any other step, renderSkyPicture has already put finished levels with their
    // noise into it, and they are written unchanged.
    if (shot.fitsLevelStep == 0) {
        if (shot.fitsBitpix != 16 && shot.fitsBitpix != -32)
            throw std::runtime_error("A FITS picture is written with 16 or -32 bits");
        std::normal_distribution<float> noise(0.f, 20.f);
        for (float& v : light) {
            // Light of 100 becomes 1600 before noise. Only 16-bit output needs the clamp; floats
            // can hold the values beyond it.
            v = 800.f + 8.f * v + noise(rng);
            if (shot.fitsBitpix == 16) v = std::clamp(v, 0.f, 65535.f);
        }
    }
    std::vector<FitsCard> cards = {{"ROWORDER", "'TOP-DOWN'", "the first row is the top"}};
    if (!shot.time.empty()) {
        if (shot.time.size() < 19) throw std::runtime_error("Bad shooting time " + shot.time);
        // Turns the form "YYYY:MM:DD hh:mm:ss" into "YYYY-MM-DDThh:mm:ss". The length check above
        // must come first, since fixed positions are overwritten; parseFitsDate then refuses what
        // is still no date.
        std::string date = shot.time.substr(0, 19);
        date[4] = date[7] = '-';
        date[10] = 'T';
        if (!parseFitsDate(date)) throw std::runtime_error("Bad shooting time " + shot.time);
        cards.push_back({"DATE-OBS", "'" + date + "'", "start of the exposure, UTC"});
    }
    const std::string partial = path + ".partial.fits";
    const int w = shot.width;
    writeFitsPlane(
        partial, w, shot.height, shot.fitsBitpix,
        [&](int y) { return light.data() + static_cast<std::size_t>(y) * w; }, cards);
    std::error_code ec;
    fs::rename(platform::fsPath(partial), platform::fsPath(path), ec);
    if (ec) {
        // This form of remove does not throw, so a failed clean-up cannot replace the error
        // reported below.
        fs::remove(platform::fsPath(partial), ec);
        throw std::runtime_error("cannot write " + path);
    }
}

// A camera's RAW file as a DNG (a TIFF with a Bayer colour pattern): the
// light on an RGGB mosaic, each colour with its own gain, 16-bit, with the
// shooting time as EXIF DateTimeOriginal in the file's own IFDs.
class TiffWriter {
  public:
    // One field of an IFD. count is the number of values, not of bytes, and ifd() decides from the
    // size of bytes where the value is stored.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count;
        std::string bytes; // the value, little-endian
    };
    static std::string u16(std::uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
    static std::string u32(std::uint32_t v) {
        return u16(static_cast<std::uint16_t>(v & 0xFFFF)) +
               u16(static_cast<std::uint16_t>(v >> 16));
    }
    static Entry shorts(std::uint16_t tag, std::initializer_list<std::uint16_t> v) {
        std::string b;
        for (auto x : v)
            b += u16(x);
        return {tag, 3, static_cast<std::uint32_t>(v.size()), b};
    }
    static Entry longs(std::uint16_t tag, std::uint32_t v) { return {tag, 4, 1, u32(v)}; }
    static Entry bytes(std::uint16_t tag, std::initializer_list<std::uint8_t> v) {
        return {tag, 1, static_cast<std::uint32_t>(v.size()), std::string(v.begin(), v.end())};
    }
    static Entry ascii(std::uint16_t tag, const std::string& text) {
        // The count includes the closing zero byte, as TIFF requires for text.
        return {tag, 2, static_cast<std::uint32_t>(text.size() + 1), text + '\0'};
    }
    // Writes each whole number as a fraction of two 32-bit parts, so 1 becomes 10000/10000. The
    // product must fit an int, which limits the values to about 214000 either way.
    static Entry srationals(std::uint16_t tag, const std::vector<int>& v) {
        std::string b;
        for (int x : v)
            b += u32(static_cast<std::uint32_t>(x * 10000)) + u32(10000);
        return {tag, 10, static_cast<std::uint32_t>(v.size()), b};
    }
    // One IFD at `at` (its values after it); returns its bytes.
    static std::string ifd(std::vector<Entry> entries, std::uint32_t at) {
        // TIFF wants the fields in ascending order of tag; sorting here lets callers list them
        // freely.
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
        std::string head = u16(static_cast<std::uint16_t>(entries.size())), data;
        // The values start after the 2-byte count, 12 bytes per field and the 4-byte link to a
        // next IFD. Two fields at offset 8 put them at 8 + 2 + 24 + 4 = 38.
        const std::uint32_t dataAt = at + 2 + 12 * static_cast<std::uint32_t>(entries.size()) + 4;
        for (const Entry& e : entries) {
            head += u16(e.tag) + u16(e.type) + u32(e.count);
            // A value of up to four bytes sits in the field itself, padded with zeros at its end;
            // a longer one goes into data and the field holds its offset in the file.
            if (e.bytes.size() <= 4) {
                head += e.bytes + std::string(4 - e.bytes.size(), '\0');
            } else {
                head += u32(dataAt + static_cast<std::uint32_t>(data.size()));
                data += e.bytes;
                // Keeps the offsets even, as TIFF asks, and makes the whole block's size even, so
                // what follows it starts evenly too.
                if (data.size() % 2) data += '\0';
            }
        }
        return head + u32(0) + data;
    }
};

void writeSkyDng(const SkyPictureSpec& shot, const std::vector<float>& light,
                 const std::string& path, std::mt19937& rng) {
    // An odd side loses its last row or column, 101 becoming 100, so the mosaic consists of whole
    // 2 by 2 cells.
    const int w = shot.width & ~1, h = shot.height & ~1;
    std::normal_distribution<float> noise(0.f, 20.f);
    std::string pixels(static_cast<std::size_t>(w) * h * 2, '\0');
    const float gain[2][2] = {{0.6f, 1.0f}, {1.0f, 0.8f}}; // R G / G B
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // light is still laid out at the full shot.width, while the output uses the even w.
            // Light of 100 gives 1280 on a red pixel and 1600 on a green one, before noise.
            const float v = std::clamp(800.f +
                                           8.f * gain[y % 2][x % 2] *
                                               light[static_cast<std::size_t>(y) * shot.width + x] +
                                           noise(rng),
                                       0.f, 65535.f);
            const auto level = static_cast<std::uint16_t>(std::lround(v));
            const std::size_t at = (static_cast<std::size_t>(y) * w + x) * 2;
            pixels[at] = static_cast<char>(level & 0xFF);
            pixels[at + 1] = static_cast<char>(level >> 8);
        }
    using T = TiffWriter;
    std::vector<T::Entry> exif;
    if (!shot.time.empty()) exif.push_back(T::ascii(36867, shot.time.substr(0, 19)));
    // Sizes first, to place the Exif IFD and the pixels after IFD0.
    auto ifd0Entries = [&](std::uint32_t exifAt, std::uint32_t pixelsAt) {
        std::vector<T::Entry> e = {
            T::longs(254, 0),
            T::longs(256, static_cast<std::uint32_t>(w)),
            T::longs(257, static_cast<std::uint32_t>(h)),
            T::shorts(258, {16}),
            T::shorts(259, {1}),
            T::shorts(262, {32803}),
            T::ascii(271, "aimkit"),
            T::ascii(272, "sky simulator"),
            T::longs(273, pixelsAt),
            T::shorts(277, {1}),
            T::longs(278, static_cast<std::uint32_t>(h)),
            T::longs(279, static_cast<std::uint32_t>(pixels.size())),
            T::shorts(284, {1}),
            T::shorts(33421, {2, 2}),
            T::bytes(33422, {0, 1, 1, 2}),
            T::bytes(50706, {1, 4, 0, 0}),
            T::ascii(50708, "aimkit sky simulator"),
            T::longs(50717, 65535),
            T::srationals(50721, {1, 0, 0, 0, 1, 0, 0, 0, 1}),
            T::shorts(50778, {21}),
        };
        if (!exif.empty()) e.push_back(T::longs(34665, exifAt));
        return e;
    };
    const std::uint32_t ifd0Size = static_cast<std::uint32_t>(T::ifd(ifd0Entries(0, 0), 8).size());
    // The file header takes 8 bytes, then come IFD0, the Exif IFD if there is a time, and the
    // pixels; the appends below must keep this order.
    const std::uint32_t exifAt = 8 + ifd0Size;
    const std::uint32_t exifSize =
        exif.empty() ? 0 : static_cast<std::uint32_t>(T::ifd(exif, exifAt).size());
    const std::uint32_t pixelsAt = exifAt + exifSize;
    std::string file = "II" + T::u16(42) + T::u32(8) + T::ifd(ifd0Entries(exifAt, pixelsAt), 8);
    if (!exif.empty()) file += T::ifd(exif, exifAt);
    file += pixels;
    const std::string partial = path + ".partial.dng";
    {
        std::FILE* f = platform::openFile(partial, "wb");
        if (!f) throw std::runtime_error("cannot write " + path);
        const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
        // fclose stands first in the condition so that the file is closed even after a short
        // write, and before it is removed or renamed.
        if (std::fclose(f) != 0 || !ok) {
            fs::remove(platform::fsPath(partial));
            throw std::runtime_error("cannot write " + path);
        }
    }
    fs::rename(platform::fsPath(partial), platform::fsPath(path));
}

} // namespace

void renderSkyPicture(const SkyPictureSpec& shot, const std::string& path) {
    const int w = shot.width, h = shot.height;
    if (w < 16 || h < 16 || w > 20000 || h > 20000) throw std::runtime_error("Bad picture size");
    // Written as a negation so that a scale that is not a number is refused as well.
    if (!(shot.scale > 0)) throw std::runtime_error("Bad pixel scale");
    std::vector<float> light(static_cast<std::size_t>(w) * h, 0.f);
    if (!shot.noiseOnly) {
        // Half the diagonal in degrees plus half a degree of margin: 3000 by 4000 pixels at 3.6
        // arc-seconds give 2.5 + 0.5 = 3 degrees.
        const double radius = std::hypot(w, h) / 2 * shot.scale / 3600.0 + 0.5;
        // Stars in the spec replace the catalogue query. The query is centred on shot.ra and
        // shot.dec even for a ground camera, so they must agree with its boresight;
        // catalogueOrientation yields such values.
        const auto stars =
            shot.stars.empty() ? queryStars(shot.ra, shot.dec, std::min(radius, 89.0)) : shot.stars;
        std::optional<ObservedSky> sky;
        if (shot.ground) sky.emplace(shot.ground->place, shot.ground->utc, shot.ground->air);
        for (const auto& s : stars) {
            double x, y;
            // observed() is given radians, projectStar degrees.
            if (!(sky ? projectSeen(shot, sky->observed(s.ra * DEG, s.dec * DEG), x, y)
                      : projectStar(shot, s.ra, s.dec, x, y)))
                continue;
            // Stars just outside the edge are kept because their glow can still reach into the
            // picture.
            if (x < -10 || y < -10 || x > w + 10 || y > h + 10) continue;
            // Brighter stars spread wider, as in a real picture.
            const double flux = 6000.0 * std::pow(10.0, -0.4 * (s.mag - 6.0));
            const double sigma = 1.1 + 0.35 * std::max(0.0, 8.0 - s.mag);
            const int reach = static_cast<int>(std::ceil(4 * sigma));
            // Dividing by the area under the bell shape makes a star's pixels add up to about its
            // flux. At magnitude 6, sigma is 1.8 and the peak about 295.
            const double norm = flux / (2 * std::numbers::pi * sigma * sigma);
            for (int py = std::max(0, int(y) - reach); py <= std::min(h - 1, int(y) + reach); ++py)
                for (int px = std::max(0, int(x) - reach); px <= std::min(w - 1, int(x) + reach);
                     ++px) {
                    const double dx = px - x, dy = py - y;
                    light[static_cast<std::size_t>(py) * w + px] += static_cast<float>(
                        norm * std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
                }
        }
    }
    // One generator serves nebula and noise in turn, so switching the nebula on also changes the
    // noise that follows.
    std::mt19937 rng(shot.seed);
    if (shot.nebula > 0) addNebula(light, w, h, shot.nebula, rng);
    // The generator writes each format its own way: the kind the name chooses says which.
    const PictureKind& kind = stagingKind(path);
    // Scales stars and nebula only; background and noise are added later and do not grow with the
    // exposure.
    if (shot.exposure != 1)
        for (float& v : light)
            v *= static_cast<float>(shot.exposure);
    if (&kind == &fitsPictureKind() && shot.fitsLevelStep == 0)
        return writeSkyFits(shot, light, path, rng);
    if (&kind == &rawPictureKind()) {
        // The length test comes first, because substr with size() - 4 would wrap around on a
        // shorter path.
        if (platform::extractFileName(path).size() < 4 || !isPictureName(path) ||
            path.substr(path.size() - 4) != ".dng")
            throw std::runtime_error("A camera RAW picture is written as .dng only");
        return writeSkyDng(shot, light, path, rng);
    }
    // A camera-like tone curve that approaches white softly, so bright stars
    // keep a peak, over a sky background with noise.
    std::normal_distribution<float> noise(0.f, static_cast<float>(shot.levelNoise));
    std::vector<unsigned char> gray(light.size());
    for (std::size_t i = 0; i < light.size(); ++i) {
        // No light gives 18, light of 120 about 163, and the curve levels off at 248, so only
        // noise can lift a pixel to 255.
        double v = 18.0 + 230.0 * (1.0 - std::exp(-light[i] / 120.0)) + noise(rng);
        gray[i] = static_cast<unsigned char>(std::clamp(v, 0.0, 255.0));
    }
    if (&kind == &fitsPictureKind()) {
        if (shot.fitsBitpix != 8 && shot.fitsBitpix != 16)
            throw std::runtime_error("A FITS picture of grey levels is written with 8 or 16 bits");
        if (shot.fitsBitpix == 8 ? shot.fitsLevelStep != 1 : shot.fitsLevelStep > 256)
            throw std::runtime_error("Bad step for the FITS picture's levels");
        std::vector<float> levels(gray.size());
        // Spreads the grey levels over the wider range: with a step of 256, grey 200 becomes 51200
        // and 255 becomes 65280.
        for (std::size_t i = 0; i < gray.size(); ++i)
            levels[i] = static_cast<float>(std::min(65535, gray[i] * shot.fitsLevelStep));
        light.swap(levels);
        return writeSkyFits(shot, light, path, rng);
    }
    std::string partial = path + ".partial.jpg";
    writeJpeg(partial, gray, w, h);
    if (!shot.time.empty()) {
        // With -q a successful run prints nothing, so any output is taken as a failure.
        // -overwrite_original keeps exiftool from leaving a backup copy beside the picture.
        std::string out =
            runAndRead({findProgram("exiftool"), "-q", "-overwrite_original",
                        "-DateTimeOriginal=" + shot.time, "-ExifImageWidth=" + std::to_string(w),
                        "-ExifImageHeight=" + std::to_string(h), partial});
        if (!out.empty()) {
            fs::remove(platform::fsPath(partial));
            throw std::runtime_error("exiftool: " + out);
        }
    }
    fs::rename(platform::fsPath(partial), platform::fsPath(path));
}

// Keeps the spec's defaults except for the scale; at 100 arc-seconds a pixel, one degree covers
// about 36 pixels near the centre.
SkyPictureSpec practicePicture() {
    SkyPictureSpec shot;
    shot.scale = 100;
    return shot;
}
