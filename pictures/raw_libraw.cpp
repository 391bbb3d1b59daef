// libraw's part of the camera RAW pictures (pictures/raw_picture.h). A module of
// its own on Linux (aimkit-raw), so only a program reading RAW maps libraw.
#include "pictures/raw_libraw.h"

#include "platform/folders.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include <libraw/libraw.h>

namespace {

// Most memory libraw may take for one picture's data.
constexpr unsigned kMaxRawMemoryMb = 512;

// What libraw's decoders report while reading the data: -1 is the end of the
// file (a cut file), anything else a damaged stretch at that offset.
struct DataErrors {
    bool cut = false, damaged = false;
    static void note(void* data, const char*, const int offset) {
        auto* self = static_cast<DataErrors*>(data);
        (offset < 0 ? self->cut : self->damaged) = true;
    }
};

// The file's bytes as libraw reads them, noting a read that finds nothing
// left once the sensor data is being read: the file is cut. (libraw's plain
// readers take missing bytes as black without a word; a reader that reads
// ahead past a whole file's end still gets some bytes.)
template <class Stream> struct WatchedStream : Stream {
    using Stream::Stream;
    bool reading = false, cut = false;
    int read(void* ptr, size_t size, size_t count) override {
        const int n = Stream::read(ptr, size, count);
        if (reading && size * count > 0 && n <= 0) cut = true;
        return n;
    }
    int get_char() override {
        const int c = Stream::get_char();
        if (reading && c < 0) cut = true;
        return c;
    }
};

struct Raw {
    // Declared first: libraw reads it until it is destroyed.
    std::unique_ptr<LibRaw_abstract_datastream> stream;
    bool* reading = nullptr;
    const bool* cut = nullptr;
    std::unique_ptr<LibRaw> lr = std::make_unique<LibRaw>(0);
    DataErrors errors;
    Raw() {
        lr->imgdata.params.max_raw_memory_mb = kMaxRawMemoryMb;
        lr->set_dataerror_handler(&DataErrors::note, &errors);
    }
    ~Raw() { lr.reset(); } // before the stream it reads
    template <class Stream, class... Args> int open(Args&&... args) {
        auto s = std::make_unique<WatchedStream<Stream>>(std::forward<Args>(args)...);
        reading = &s->reading;
        cut = &s->cut;
        stream = std::move(s);
        if (!stream->valid()) return LIBRAW_IO_ERROR;
        return lr->open_datastream(stream.get());
    }
};

void failed(const std::string& name, int code) {
    if (code == LIBRAW_FILE_UNSUPPORTED)
        refusePicture(name, "not a camera RAW file this program reads");
    if (code == LIBRAW_IO_ERROR || code == LIBRAW_DATA_ERROR)
        refusePicture(name, "not a complete camera RAW file");
    if (code == LIBRAW_TOO_BIG || code == LIBRAW_UNSUFFICIENT_MEMORY)
        refusePicture(name, "the camera RAW picture is too large to read");
    refusePicture(name,
                  std::string("cannot read the camera RAW file (") + libraw_strerror(code) + ")");
}

// Sizes checked once the header is read, before any data.
void checkSizes(const LibRaw& lr, const std::string& name) {
    const auto& s = lr.imgdata.sizes;
    const long long raw = static_cast<long long>(s.raw_width) * s.raw_height;
    if (s.width < 16 || s.height < 16 || raw <= 0)
        refusePicture(name, "not a camera RAW picture (no picture data)");
    if (raw > kMaxPicturePixels)
        refusePicture(name, "the camera RAW picture is too large to read (" +
                                std::to_string(s.raw_width) + " x " + std::to_string(s.raw_height) +
                                " pixels)");
}

void openRaw(Raw& raw, const std::string& name, int code) {
    if (code != LIBRAW_SUCCESS) failed(name, code);
    checkSizes(*raw.lr, name);
    // Where the header puts the sensor data, when it says how long that is:
    // a file that ends before it is cut (libraw's plain readers would read
    // the missing part as black without a word).
    const libraw_internal_data_t* d = raw.lr->get_internal_data_pointer();
    const long long end = static_cast<long long>(d->unpacker_data.data_offset) +
                          static_cast<long long>(d->unpacker_data.data_size);
    if (d->unpacker_data.data_size > 0 && d->internal_data.input &&
        end > static_cast<long long>(d->internal_data.input->size()))
        refusePicture(name, "not a complete camera RAW file");
}

// Binned grey levels from the unpacked sensor data.
GreyPicture binned(Raw& raw, int downsample, const std::string& name) {
    LibRaw& lr = *raw.lr;
    *raw.reading = true;
    const int code = lr.unpack();
    *raw.reading = false;
    if (code != LIBRAW_SUCCESS) failed(name, code);
    if (raw.errors.cut || *raw.cut) refusePicture(name, "not a complete camera RAW file");
    if (raw.errors.damaged) refusePicture(name, "the camera RAW file's picture data is damaged");
    const auto& rd = lr.imgdata.rawdata;
    const auto& s = lr.imgdata.sizes;
    const unsigned filters = lr.imgdata.idata.filters;
    // A mosaic is binned over whole blocks of its pattern.
    const int pattern = filters == 9                                         ? 3
                        : (filters != 0 && (rd.raw_image || rd.float_image)) ? 2
                                                                             : 1;
    const int ds = std::max(pattern, std::clamp(downsample, 1, 16) / pattern * pattern);
    GreyPicture g;
    g.width = s.width / ds;
    g.height = s.height / ds;
    if (g.width < 8 || g.height < 8) refusePicture(name, "the camera RAW picture is too small");
    g.fullWidth = g.width * ds;
    g.fullHeight = g.height * ds;
    g.pixels.assign(static_cast<std::size_t>(g.width) * g.height, 0.f);
    const std::size_t pitch = s.raw_pitch ? s.raw_pitch : s.raw_width * 2u;
    // One sensor value at (x, y) of the visible area, summed over its channels.
    auto value = [&](int x, int y) -> float {
        const std::size_t row = static_cast<std::size_t>(y + s.top_margin);
        const std::size_t col = static_cast<std::size_t>(x + s.left_margin);
        if (rd.raw_image) return rd.raw_image[row * (pitch / 2) + col];
        if (rd.float_image) return rd.float_image[row * (pitch / 4) + col];
        if (rd.color4_image) {
            const auto& p = rd.color4_image[row * (pitch / 8) + col];
            return static_cast<float>(p[0] + p[1] + p[2] + p[3]) / 4;
        }
        if (rd.color3_image) {
            const auto& p = rd.color3_image[row * (pitch / 6) + col];
            return static_cast<float>(p[0] + p[1] + p[2]) / 3;
        }
        if (rd.float4_image) {
            const auto& p = rd.float4_image[row * (pitch / 16) + col];
            return (p[0] + p[1] + p[2] + p[3]) / 4;
        }
        const auto& p = rd.float3_image[row * (pitch / 12) + col];
        return (p[0] + p[1] + p[2]) / 3;
    };
    if (!rd.raw_image && !rd.float_image && !rd.color4_image && !rd.color3_image &&
        !rd.float4_image && !rd.float3_image)
        refusePicture(name, "cannot read the camera RAW file (no sensor data)");
    // The data must lie within what libraw allocated for it.
    if (static_cast<long long>(s.top_margin) + s.height > s.raw_height ||
        static_cast<long long>(s.left_margin) + s.width > s.raw_width)
        refusePicture(name, "not a camera RAW picture (its visible area lies outside its data)");
    const float per = 1.f / static_cast<float>(ds * ds);
    for (int by = 0; by < g.height; ++by)
        for (int bx = 0; bx < g.width; ++bx) {
            float sum = 0;
            for (int k = 0; k < ds; ++k)
                for (int j = 0; j < ds; ++j)
                    sum += value(bx * ds + j, by * ds + k);
            g.pixels[static_cast<std::size_t>(by) * g.width + bx] = sum * per;
        }
    // Some decoders stop at data they cannot read and leave the rest black,
    // saying nothing: a picture of one level everywhere is none (a real
    // one, even of a black sky, has noise).
    const auto [low, high] = std::minmax_element(g.pixels.begin(), g.pixels.end());
    if (*low == *high)
        refusePicture(name, "the camera RAW file's picture data is missing or damaged");
    return g;
}

// `n` bytes at `at`, or fewer where the file ends.
using ReadAt = std::function<std::string(std::uint64_t at, std::uint64_t n)>;

// What is wrong with a file built on TIFF for libraw to read it safely, or
// nothing. libraw reads every file that starts with a byte order as TIFF
// (whatever stands in place of TIFF's 42: Olympus and Panasonic write marks
// of their own), but Canon's older CIFF. It reads a directory's missing
// bytes as whatever came last, and one colour pattern of 36 values crashes
// it (found by fuzzing Debian's libraw 0.20.2): both are refused first.
std::optional<std::string> tiffFault(const ReadAt& read, std::uint64_t size) {
    const std::string head = read(0, 8);
    if (head.size() < 8 || (head.compare(0, 2, "II") != 0 && head.compare(0, 2, "MM") != 0))
        return std::nullopt; // not built on TIFF: libraw's own checks
    if (read(6, 8) == "HEAPCCDR") return std::nullopt;
    const bool little = head[0] == 'I';
    const auto u16 = [&](const std::string& b, std::size_t at) -> std::uint32_t {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(b[at + i]); };
        return little ? (byte(0) | byte(1) << 8) : (byte(0) << 8 | byte(1));
    };
    const auto u32 = [&](const std::string& b, std::size_t at) -> std::uint32_t {
        return little ? (u16(b, at) | u16(b, at + 2) << 16) : (u16(b, at) << 16 | u16(b, at + 2));
    };
    const std::string cut = "not a complete camera RAW file";
    const std::string badPattern = "the camera RAW file's colour pattern is damaged";
    // Bytes per value of TIFF's types 1 to 13 (others are skipped by libraw).
    static constexpr std::uint64_t kUnit[14] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    constexpr std::uint32_t kSubIfds = 0x14a, kExifIfd = 0x8769, kPatternSize = 0x828d,
                            kPattern = 0x828e, kKodakPattern = 0xfd09;
    std::vector<std::uint32_t> pending{u32(head, 4)};
    std::set<std::uint32_t> seen;
    while (!pending.empty()) {
        const std::uint32_t ifd = pending.back();
        pending.pop_back();
        if (!seen.insert(ifd).second) continue;
        if (seen.size() > 64) return cut; // far more directories than any camera writes
        const std::string count = read(ifd, 2);
        if (count.size() < 2) return cut;
        const std::uint32_t n = u16(count, 0);
        const std::string entries = read(std::uint64_t{ifd} + 2, 12ull * n + 4);
        if (entries.size() < 12ull * n) return cut;
        // The pattern's size, given before the pattern: 6 x 6 is X-Trans's.
        std::uint32_t patternRows = 0, patternColumns = 0;
        for (std::uint32_t i = 0; i < n; ++i) {
            const std::size_t e = 12ull * i;
            const std::uint32_t tag = u16(entries, e), type = u16(entries, e + 2);
            const std::uint32_t values = u32(entries, e + 4), value = u32(entries, e + 8);
            // libraw reads these tags whatever type an entry claims: its values
            // where they would be for that type (inline up to four bytes).
            const std::uint64_t bytes = (type >= 1 && type <= 13 ? kUnit[type] : 0) * values;
            if (tag == kPatternSize) {
                const std::string size2 = bytes > 4 ? read(value, 4) : entries.substr(e + 8, 4);
                if (size2.size() == 4) patternRows = u16(size2, 0), patternColumns = u16(size2, 2);
            }
            const bool sixBySix = patternRows == 6 && patternColumns == 6;
            if (values == 36 && (tag == kKodakPattern || (tag == kPattern && !sixBySix)))
                return badPattern;
            // A pattern of another count than its declared size: libraw reads
            // the values it lacks from whatever follows, and solves off.
            if (tag == kPattern && patternRows * patternColumns != 0 &&
                values != patternRows * patternColumns)
                return badPattern;
            if (bytes > 4 && std::uint64_t{value} + bytes > size) return cut;
            if ((tag != kSubIfds && tag != kExifIfd) || (type != 4 && type != 13)) continue;
            if (values == 1) {
                pending.push_back(value);
            } else if (values <= 64) {
                const std::string offsets = read(value, bytes);
                if (offsets.size() < bytes) return cut;
                for (std::uint32_t k = 0; k < values; ++k)
                    pending.push_back(u32(offsets, 4ull * k));
            }
        }
        if (entries.size() == 12ull * n + 4) {
            const std::uint32_t next = u32(entries, 12ull * n);
            if (next != 0) pending.push_back(next);
        }
    }
    return std::nullopt;
}

void requireTiffWithin(const ReadAt& read, std::uint64_t size, const std::string& name) {
    if (const auto fault = tiffFault(read, size)) refusePicture(name, *fault);
}

// A file on disk: there and not empty, then walked as above.
void requireReadableFile(const std::string& path) {
    const std::string name = pictureName(path);
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(platform::fsPath(path), ec);
    if (ec) refusePicture(name, "cannot open the file");
    if (size == 0) refusePicture(name, "the file is empty");
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(platform::openFile(path, "rb"),
                                                            &std::fclose);
    if (!f) refusePicture(name, "cannot open the file");
    requireTiffWithin(
        [&](std::uint64_t at, std::uint64_t n) {
            std::string bytes;
            if (at >= size || at > static_cast<std::uint64_t>(LONG_MAX) ||
                std::fseek(f.get(), static_cast<long>(at), SEEK_SET) != 0)
                return bytes;
            bytes.resize(static_cast<std::size_t>(std::min(n, size - at)));
            bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f.get()));
            return bytes;
        },
        size, name);
}

int openFile(Raw& raw, const std::string& path) {
#ifdef _WIN32
    return raw.open<LibRaw_file_datastream>(platform::fsPath(path).wstring().c_str());
#else
    return raw.open<LibRaw_file_datastream>(path.c_str());
#endif
}

GreyPicture readGrey(const std::string& path, int downsample) {
    const std::string name = pictureName(path);
    requireReadableFile(path);
    Raw raw;
    openRaw(raw, name, openFile(raw, path));
    return binned(raw, downsample, name);
}

GreyPicture readGreyData(const std::vector<unsigned char>& data, int downsample,
                         const std::string& name) {
    if (data.empty()) refusePicture(name, "the file is empty");
    requireTiffWithin(
        [&](std::uint64_t at, std::uint64_t n) {
            if (at >= data.size()) return std::string();
            n = std::min<std::uint64_t>(n, data.size() - at);
            return std::string(data.begin() + static_cast<std::ptrdiff_t>(at),
                               data.begin() + static_cast<std::ptrdiff_t>(at + n));
        },
        data.size(), name);
    Raw raw;
    openRaw(
        raw, name,
        raw.open<LibRaw_buffer_datastream>(const_cast<unsigned char*>(data.data()), data.size()));
    return binned(raw, downsample, name);
}

void checkHeader(const std::string& path) {
    requireReadableFile(path);
    Raw raw;
    openRaw(raw, pictureName(path), openFile(raw, path));
}

} // namespace

AIMKIT_MODULE_ENTRY const RawCalls* aimkit_raw_calls() {
    static const RawCalls calls{readGrey, readGreyData, checkHeader};
    return &calls;
}
AIMKIT_MODULE_TABLE(aimkit_raw_calls, RawCalls)
