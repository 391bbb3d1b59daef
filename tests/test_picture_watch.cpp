// The watched folder driven as capture programs drive it, and the JPEG
// structure that tells a picture written to its end.
#include "pictures/jpeg_structure.h"
#include "pictures/picture_watch.h"
#include "support.h"

#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

using namespace testsupport;

namespace {

std::vector<unsigned char> bytesOf(const fs::path& path) {
    const std::string s = readFile(path);
    return {s.begin(), s.end()};
}

std::vector<unsigned char> encoded(const TestJpeg& p) {
    TempDir dir;
    writeTestJpeg(dir / "p.jpg", p);
    return bytesOf(dir / "p.jpg");
}

// A picture as a camera writes it: an APP1 (EXIF) segment that carries a
// whole thumbnail JPEG, end marker included, then the picture itself, whose
// noisy pixels put stuffed 0xFF bytes into the scan.
struct CameraJpeg {
    std::vector<unsigned char> bytes;
    std::size_t app1End = 0; // just past the APP1 segment (the thumbnail's FF D9)
};

CameraJpeg cameraJpeg(bool progressive = false) {
    TestJpeg thumb;
    thumb.width = thumb.height = 16;
    TestJpeg main;
    main.width = 96;
    main.height = 64;
    main.components = 3;
    main.quality = 98;
    main.progressive = progressive;
    std::mt19937 noise(7);
    main.pixel = [&noise](int, int, int) { return static_cast<unsigned char>(noise()); };
    const auto t = encoded(thumb), m = encoded(main);
    const std::string exif("Exif\0\0II*\0\x08\0\0\0", 14);
    const std::size_t length = exif.size() + t.size() + 2;
    std::string bytes = "\xFF\xD8\xFF\xE1";
    bytes += static_cast<char>(length >> 8);
    bytes += static_cast<char>(length & 0xFF);
    bytes += exif;
    bytes.append(t.begin(), t.end());
    CameraJpeg c;
    c.app1End = bytes.size();
    bytes.append(m.begin() + 2, m.end());
    c.bytes.assign(bytes.begin(), bytes.end());
    return c;
}

void writeBytes(const fs::path& path, const std::vector<unsigned char>& bytes, std::size_t from,
                std::size_t to, bool append) {
    std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
    out.write(reinterpret_cast<const char*>(bytes.data() + from),
              static_cast<std::streamsize>(to - from));
}
void writeAll(const fs::path& path, const std::vector<unsigned char>& bytes) {
    writeBytes(path, bytes, 0, bytes.size(), false);
}

// Looks a few times, a little apart, as the windows' timer does.
std::vector<std::string> lookSeveral(PictureWatch& w, int looks = 4) {
    std::vector<std::string> all;
    for (int i = 0; i < looks; ++i) {
        for (auto& p : w.poll())
            all.push_back(platform::extractFileName(p));
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    return all;
}

// A whole 100 x 60 16-bit FITS picture: one header block, then its data
// padded to the last 2880-byte block.
std::vector<unsigned char> fitsBytes() {
    std::string header;
    for (std::string card : {"SIMPLE  =                    T", "BITPIX  =                   16",
                             "NAXIS   =                    2", "NAXIS1  =                  100",
                             "NAXIS2  =                   60", "END"})
        header += card + std::string(80 - card.size(), ' ');
    header += std::string(2880 - header.size(), ' ');
    std::string all = header + std::string(100 * 60 * 2, '\x01');
    all += std::string((2880 - all.size() % 2880) % 2880, '\0');
    return {all.begin(), all.end()};
}

} // namespace

TEST(JpegStructure, CompletenessFollowsTheSegmentsNotTheLastMarker) {
    const CameraJpeg c = cameraJpeg();
    const CameraJpeg p = cameraJpeg(true);
    auto cut = [](const std::vector<unsigned char>& b, std::size_t n) {
        return std::vector<unsigned char>(b.begin(), b.begin() + static_cast<long>(n));
    };
    auto plus = [](std::vector<unsigned char> b, const std::vector<unsigned char>& tail) {
        b.insert(b.end(), tail.begin(), tail.end());
        return b;
    };
    std::vector<unsigned char> noise(4096);
    std::mt19937 gen(3);
    for (auto& b : noise)
        b = static_cast<unsigned char>(gen());
    noise[10] = 0xFF, noise[11] = 0xD8; // another picture's start in the trailer
    const std::size_t half = c.app1End + (c.bytes.size() - c.app1End) / 2;
    // The start of the progressive picture's second scan (its second SOS).
    std::size_t secondScan = 0;
    for (std::size_t i = p.app1End, seen = 0; i + 1 < p.bytes.size(); ++i)
        if (p.bytes[i] == 0xFF && p.bytes[i + 1] == 0xDA && ++seen == 2) secondScan = i;
    ASSERT_GT(secondScan, 0u);
    const struct {
        const char* what;
        std::vector<unsigned char> bytes;
        JpegCompleteness expected;
    } cases[] = {
        {"whole", c.bytes, JpegCompleteness::Complete},
        {"stopped after the thumbnail's APP1", cut(c.bytes, c.app1End),
         JpegCompleteness::Incomplete},
        {"stopped inside APP1", cut(c.bytes, c.app1End - 40), JpegCompleteness::Incomplete},
        {"stopped in the scan", cut(c.bytes, half), JpegCompleteness::Incomplete},
        {"all but the end marker", cut(c.bytes, c.bytes.size() - 2), JpegCompleteness::Incomplete},
        {"all but the end marker's last byte", cut(c.bytes, c.bytes.size() - 1),
         JpegCompleteness::Incomplete},
        {"4 KB of zeros after the end", plus(c.bytes, std::vector<unsigned char>(4096, 0)),
         JpegCompleteness::Complete},
        {"4 KB of noise after the end", plus(c.bytes, noise), JpegCompleteness::Complete},
        {"progressive, whole", p.bytes, JpegCompleteness::Complete},
        {"progressive, stopped before its second scan", cut(p.bytes, secondScan),
         JpegCompleteness::Incomplete},
        {"empty", {}, JpegCompleteness::Incomplete},
        {"one byte of the start marker", {0xFF}, JpegCompleteness::Incomplete},
        {"text", {'h', 'e', 'l', 'l', 'o', 0xFF, 0xD9}, JpegCompleteness::NotJpeg},
        {"garbage between segments",
         {0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xD9},
         JpegCompleteness::NotJpeg},
    };
    TempDir dir;
    for (const auto& k : cases) {
        EXPECT_EQ(jpegCompleteness(k.bytes.data(), k.bytes.size()), k.expected) << k.what;
        writeAll(dir / "f.jpg", k.bytes);
        EXPECT_EQ(jpegFileCompleteness(platform::pathText(dir / "f.jpg")), k.expected)
            << k.what << " (file)";
    }
    // Bytes cut anywhere before the end marker are never whole.
    for (std::size_t n = 0; n + 2 <= c.bytes.size(); n += 97)
        EXPECT_NE(jpegCompleteness(c.bytes.data(), n), JpegCompleteness::Complete) << n;
}

// A picture larger than the reader's block: segments sought over across
// blocks, the scan read through several of them.
TEST(JpegStructure, FilesLargerThanOneBlock) {
    TestJpeg big;
    big.width = 1400;
    big.height = 1000;
    big.components = 3;
    big.quality = 98;
    std::mt19937 noise(5);
    big.pixel = [&noise](int, int, int) { return static_cast<unsigned char>(noise()); };
    auto bytes = encoded(big);
    ASSERT_GT(bytes.size(), 2u << 20);
    // Three 60 KB APP2 segments after the start (as MPF or ICC data would be).
    std::vector<unsigned char> app(2 + 2 + 60000, 0xFF); // 0xFF inside a segment is no marker
    app[0] = 0xFF, app[1] = 0xE2, app[2] = static_cast<unsigned char>((60002) >> 8),
    app[3] = static_cast<unsigned char>(60002 & 0xFF);
    for (int i = 0; i < 3; ++i)
        bytes.insert(bytes.begin() + 2, app.begin(), app.end());
    TempDir dir;
    const std::string path = platform::pathText(dir / "big.jpg");
    writeAll(dir / "big.jpg", bytes);
    EXPECT_EQ(jpegFileCompleteness(path), JpegCompleteness::Complete);
    for (std::size_t cut : {std::size_t{100}, std::size_t{120000}, std::size_t{1} << 20,
                            (std::size_t{1} << 20) + 1, bytes.size() / 2, bytes.size() - 2}) {
        writeBytes(dir / "big.jpg", bytes, 0, cut, false);
        EXPECT_EQ(jpegFileCompleteness(path), JpegCompleteness::Incomplete) << cut;
    }
}

class WatchedFolder : public ::testing::TestWithParam<PictureWatch::Mode> {
  protected:
    TempDir dir;
    fs::path folder = dir / "camera";
    CameraJpeg picture = cameraJpeg();
    void SetUp() override { fs::create_directories(folder); }
    PictureWatch watch() {
        PictureWatch w(platform::pathText(folder), GetParam());
#ifdef __linux__
        EXPECT_EQ(w.notified(), GetParam() == PictureWatch::Mode::Notified);
#endif
        return w;
    }
};

TEST_P(WatchedFolder, PicturesThereAtStartAreOld) {
    writeAll(folder / "old.jpg", picture.bytes);
    auto w = watch();
    EXPECT_TRUE(lookSeveral(w).empty());
}

// A writer that stalls after the EXIF segment: the thumbnail's end marker
// ends the file for a while. Read once, when the picture is whole.
TEST_P(WatchedFolder, WriterStallingAfterTheThumbnail) {
    auto w = watch();
    writeBytes(folder / "a.jpg", picture.bytes, 0, picture.app1End, false);
    EXPECT_TRUE(lookSeveral(w).empty());
    writeBytes(folder / "a.jpg", picture.bytes, picture.app1End, picture.bytes.size(), true);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"a.jpg"});
    EXPECT_TRUE(lookSeveral(w).empty());
}

TEST_P(WatchedFolder, TrailingBytesAfterTheEnd) {
    auto w = watch();
    auto padded = picture.bytes;
    padded.insert(padded.end(), 4096, 0);
    writeAll(folder / "phone.JPG", padded);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"phone.JPG"});
}

// A capture program that writes a temporary file and renames it over the
// same name, three times, then deletes the name and writes it anew.
TEST_P(WatchedFolder, RenamedOverTheSameNameIsEachTimeNew) {
    auto w = watch();
    for (int i = 0; i < 3; ++i) {
        auto bytes = picture.bytes;
        bytes.insert(bytes.end(), static_cast<std::size_t>(i), 0); // not the same size each time
        writeAll(folder / "latest.jpg.tmp", bytes);
        fs::rename(folder / "latest.jpg.tmp", folder / "latest.jpg");
        EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"latest.jpg"}) << "rename " << i;
    }
    // The same bytes again under another inode are a new picture too.
    writeAll(folder / "latest.jpg.tmp", picture.bytes);
    fs::rename(folder / "latest.jpg.tmp", folder / "latest.jpg");
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"latest.jpg"}) << "same bytes";
    fs::remove(folder / "latest.jpg");
    EXPECT_TRUE(lookSeveral(w).empty());
    writeAll(folder / "latest.jpg", picture.bytes);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"latest.jpg"}) << "rewritten";
}

// A picture being written when watching starts is read once it is whole.
TEST_P(WatchedFolder, StartedMidWrite) {
    writeBytes(folder / "mid.jpg", picture.bytes, 0, picture.app1End + 100, false);
    auto w = watch();
    EXPECT_TRUE(lookSeveral(w).empty());
    writeBytes(folder / "mid.jpg", picture.bytes, picture.app1End + 100, picture.bytes.size(),
               true);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"mid.jpg"});
}

// A picture that was handed on (and, say, failed) is read again when it
// changes in place.
TEST_P(WatchedFolder, RewrittenInPlaceIsReadAgain) {
    auto w = watch();
    writeAll(folder / "x.jpg",
             std::vector<unsigned char>(picture.bytes.begin(), picture.bytes.end() - 1));
    EXPECT_TRUE(lookSeveral(w).empty());
    writeAll(folder / "x.jpg", {'n', 'o', 't', ' ', 'a', ' ', 'j', 'p', 'e', 'g'});
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"x.jpg"}); // said as not readable
    writeAll(folder / "x.jpg", picture.bytes);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"x.jpg"});
}

// The folder removed, or renamed, is said, and watched again when it is back.
TEST_P(WatchedFolder, FolderRemovedOrRenamedAndBack) {
    writeAll(folder / "old.jpg", picture.bytes);
    auto w = watch();
    EXPECT_EQ(w.state(), PictureWatch::State::Watching);
    EXPECT_FALSE(w.takeStateChange());

    fs::rename(folder, dir / "elsewhere");
    EXPECT_TRUE(lookSeveral(w).empty());
    EXPECT_EQ(w.state(), PictureWatch::State::FolderMissing);
    auto said = w.takeStateChange();
    ASSERT_TRUE(said);
    EXPECT_NE(said->find(platform::pathText(folder)), std::string::npos) << *said;
    EXPECT_NE(said->find("not there"), std::string::npos) << *said;
    EXPECT_FALSE(w.takeStateChange()); // said once
    // Written into the renamed folder: not the watched one.
    writeAll(dir / "elsewhere" / "moved.jpg", picture.bytes);
    EXPECT_TRUE(lookSeveral(w).empty());

    fs::rename(dir / "elsewhere", folder);
    EXPECT_TRUE(lookSeveral(w).empty()); // what it holds on return is not new
    EXPECT_EQ(w.state(), PictureWatch::State::Watching);
    said = w.takeStateChange();
    ASSERT_TRUE(said);
    EXPECT_EQ(*said, "Watching " + platform::pathText(folder));
    writeAll(folder / "new.jpg", picture.bytes);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"new.jpg"});

    fs::remove_all(folder);
    EXPECT_TRUE(lookSeveral(w).empty());
    EXPECT_EQ(w.state(), PictureWatch::State::FolderMissing);
    EXPECT_TRUE(w.takeStateChange());
    fs::create_directories(folder);
    EXPECT_TRUE(lookSeveral(w).empty());
    EXPECT_EQ(w.state(), PictureWatch::State::Watching);
    writeAll(folder / "again.jpg", picture.bytes);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"again.jpg"});
}

// Several complete pictures at one look come oldest first.
TEST_P(WatchedFolder, OldestFirst) {
    auto w = watch();
    writeAll(folder / "b.jpg", picture.bytes);
    writeAll(folder / "a.jpg", picture.bytes);
    fs::last_write_time(folder / "a.jpg",
                        fs::last_write_time(folder / "b.jpg") + std::chrono::seconds(1));
    EXPECT_EQ(lookSeveral(w), (std::vector<std::string>{"b.jpg", "a.jpg"}));
}

// A capture program writing a FITS picture slowly: its header cut, then
// whole, then half its data, then all but its last block's padding. It is
// read once, when its last 2880-byte block is there.
TEST_P(WatchedFolder, FitsWrittenSlowlyIsReadOnceWhole) {
    const std::vector<unsigned char> bytes = fitsBytes();
    auto w = watch();
    std::size_t written = 0;
    for (std::size_t upTo : {std::size_t{1000}, std::size_t{2880}, std::size_t{2880 + 6000},
                             std::size_t{2880 + 12000}}) {
        writeBytes(folder / "Light_0001.fits", bytes, written, upTo, written > 0);
        written = upTo;
        EXPECT_TRUE(lookSeveral(w).empty()) << upTo;
    }
    writeBytes(folder / "Light_0001.fits", bytes, written, bytes.size(), true);
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"Light_0001.fits"});
    EXPECT_TRUE(lookSeveral(w).empty());
}

// A camera RAW file has no end to look for: it is read once its size has
// stopped changing, never while it grows.
TEST_P(WatchedFolder, RawFileIsReadOnceItStopsGrowing) {
    auto w = watch();
    const std::vector<unsigned char> chunk(5000, 0x42);
    for (int i = 0; i < 6; ++i) {
        writeBytes(folder / "IMG_0001.CR2", chunk, 0, chunk.size(), i > 0);
        EXPECT_TRUE(w.poll().empty()) << i;
    }
    EXPECT_EQ(lookSeveral(w), std::vector<std::string>{"IMG_0001.CR2"});
    writeAll(folder / "notes.txt", chunk); // not a picture
    EXPECT_TRUE(lookSeveral(w).empty());
}

// The wait the commands and windows take their next picture from: every
// format the suite reads, one per call and oldest first; a picture still
// being written is waited for (the face's idle call runs meanwhile); a file
// that is no picture never comes; the folder going away is said.
TEST_P(WatchedFolder, WaitHandsOnEveryFormatOnceWhole) {
    struct Stop {};
    int idles = 0;
    std::function<void()> camera; // what is written at the next idle call
    bool saidGone = false;
    PictureWait wait(platform::pathText(folder),
                     {[&] {
                          ++idles;
                          if (camera) camera();
                      },
                      [&](PictureWatch::State state, const std::string& said) {
                          saidGone = state == PictureWatch::State::FolderMissing &&
                                     said.find("not there") != std::string::npos;
                      }},
                     std::chrono::milliseconds(10), GetParam());
    auto nextName = [&] {
        const auto path = wait.next(std::chrono::seconds(30)); // a bound, should it never come
        return path ? platform::extractFileName(*path) : std::string("(none)");
    };
    const std::vector<unsigned char> fits = fitsBytes(), raw(5000, 0x42);
    writeAll(folder / "notes.txt", raw);
    writeAll(folder / "Light_0001.fits", fits);
    writeAll(folder / "IMG_0002.CR2", raw);
    fs::last_write_time(folder / "IMG_0002.CR2",
                        fs::last_write_time(folder / "Light_0001.fits") + std::chrono::seconds(1));
    EXPECT_EQ(nextName(), "Light_0001.fits");
    EXPECT_EQ(nextName(), "IMG_0002.CR2");

    // Half a FITS picture; the rest comes at the 20th idle call from now.
    const std::size_t half = fits.size() / 2;
    writeBytes(folder / "Light_0003.fits", fits, 0, half, false);
    const int restAt = idles + 20;
    camera = [&] {
        if (idles == restAt) writeBytes(folder / "Light_0003.fits", fits, half, fits.size(), true);
    };
    EXPECT_EQ(nextName(), "Light_0003.fits");
    EXPECT_GE(idles, restAt);

    // Files that are no picture keep coming: none is handed on.
    const int stopAt = idles + 60;
    camera = [&] {
        writeAll(folder / ("log" + std::to_string(idles) + ".txt"), raw);
        if (idles >= stopAt) throw Stop{};
    };
    EXPECT_THROW(wait.next(), Stop);
    // Nor within a limit, which ends the wait without one.
    camera = nullptr;
    EXPECT_FALSE(wait.next(std::chrono::milliseconds(50)));

    // The folder renamed away: said, while the wait goes on.
    const int giveUpAt = idles + 500;
    camera = [&] {
        if (fs::exists(folder)) fs::rename(folder, dir / "elsewhere");
        if (saidGone || idles >= giveUpAt) throw Stop{};
    };
    EXPECT_THROW(wait.next(), Stop);
    EXPECT_TRUE(saidGone);
}

INSTANTIATE_TEST_SUITE_P(Modes, WatchedFolder,
                         ::testing::Values(PictureWatch::Mode::Notified,
                                           PictureWatch::Mode::Polling),
                         [](const auto& info) {
                             return info.param == PictureWatch::Mode::Notified ? "Notified"
                                                                               : "Polling";
                         });
