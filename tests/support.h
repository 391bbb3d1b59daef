// What the tests share: temporary folders, file text as lines, label text,
// and stand-in pictures for the stand-in solver tree (tests/make-fake-tree).
#pragma once

#include "platform/folders.h"
#include "settings/workspace.h"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// A fresh folder under the temporary folder, removed with the object.
class TempDir {
  public:
    explicit TempDir(const std::string& name = "aimkit-test") {
#ifdef _WIN32
        static int counter = 0;
        std::error_code ec;
        do {
            path_ =
                fs::temp_directory_path() / (name + "-" + std::to_string(platform::processId()) +
                                             "-" + std::to_string(counter++));
        } while (!fs::create_directories(path_, ec) && counter < 1000);
#else
        std::string tmpl = "/tmp/" + name + "-XXXXXX";
        path_ = ::mkdtemp(tmpl.data());
#endif
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const fs::path& path() const {
        return path_;
    }
    fs::path operator/(const std::string& name) const {
        return path_ / name;
    }
    std::string str() const {
        return platform::pathText(path_);
    }

  private:
    fs::path path_;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A text file's lines; every line must end in CR LF.
inline Lines crlfLines(const std::string& text) {
    Lines lines;
    std::size_t start = 0, end;
    while ((end = text.find("\r\n", start)) != std::string::npos) {
        lines.push_back(text.substr(start, end - start));
        start = end + 2;
    }
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

// The text a label (or any control with text()) shows.
template <class Control> std::string text(const Control* control) {
    return control->text().toStdString();
}

// A path with the platform's own separators.
inline std::string nativePath(std::string path) {
#ifdef _WIN32
    for (char& c : path)
        if (c == '/') c = '\\';
#endif
    return path;
}

// The stand-in solver tree: the project's script, or on Windows the
// stand-in program as the tree's bin/bash.exe.
inline std::string makeFakeTree(const fs::path& where) {
#ifdef _WIN32
    std::error_code ec;
    fs::create_directories(where / "bin", ec);
    // The stand-in answers as bash.exe and as exiftool.exe (for suites whose
    // program folder is the tree).
    for (const fs::path& as : {where / "bin" / "bash.exe", where / "exiftool.exe"}) {
        fs::copy_file(platform::fsPath(nativePath(STANDIN_PROGRAM)), as,
                      fs::copy_options::overwrite_existing, ec);
        EXPECT_FALSE(ec) << as.string() << ": " << ec.message();
    }
#else
    std::string cmd = std::string(SOURCE_DIR) + "/tests/make-fake-tree '" + where.string() + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0);
#endif
    return platform::pathText(where);
}

// A stand-in picture: the fake solver solves it with this centre and
// rotation (degrees) when solvable; EXIF time and size as given.
struct StandIn {
    bool solvable = true;
    double ra = 0, dec = 0, rotation = 0;
    std::string time = "2026:12:15 03:00:00";
    std::string extra = ""; // more lines, e.g. "EXIF OffsetTimeOriginal=+02:00\n"
};
// A test picture: its size, its pixels and an optional comment block.
struct TestJpeg {
    int width = 16, height = 16, components = 1;
    int quality = 75; // libjpeg's default
    bool progressive = false;
    std::string comment;
    std::function<unsigned char(int x, int y, int k)> pixel = [](int, int, int) { return 40; };
};

inline void writeTestJpeg(const fs::path& path, const TestJpeg& p) {
    std::FILE* f = platform::openFile(platform::pathText(path), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = static_cast<JDIMENSION>(p.width);
    c.image_height = static_cast<JDIMENSION>(p.height);
    c.input_components = p.components;
    c.in_color_space = p.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, p.quality, TRUE);
    if (p.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!p.comment.empty()) {
        std::string text = "\n" + p.comment + "\n";
        jpeg_write_marker(&c, JPEG_COM, reinterpret_cast<const JOCTET*>(text.data()),
                          static_cast<unsigned>(text.size()));
    }
    std::vector<unsigned char> row(static_cast<std::size_t>(p.width) * p.components);
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < p.width; ++x)
            for (int k = 0; k < p.components; ++k)
                row[static_cast<std::size_t>(x) * p.components + k] = p.pixel(x, y, k);
        JSAMPROW r[1] = {row.data()};
        jpeg_write_scanlines(&c, r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

// A small real JPEG whose comment carries the stand-in's lines (the fake
// tree reads them from the file as text).
inline void writeTinyJpeg(const fs::path& path, const std::string& comment) {
    TestJpeg tiny;
    tiny.comment = comment;
    writeTestJpeg(path, tiny);
}

inline std::string standInLines(const StandIn& p) {
    std::ostringstream out;
    if (p.solvable) out << "SOLVE\n";
    out << "ra_center " << p.ra << "\ndec_center " << p.dec << "\norientation_center " << p.rotation
        << "\npixscale 36\nXY2RD 10 89\n";
    if (!p.time.empty()) out << "EXIF DateTimeOriginal=" << p.time << "\n";
    out << "EXIF ExifImageWidth=3000\nEXIF ExifImageHeight=2000\n" << p.extra;
    return out.str();
}

inline std::string standInPicture(const fs::path& path, const StandIn& p) {
    writeTinyJpeg(path, standInLines(p));
    return platform::pathText(path);
}

// A FITS header of the given cards (each cut to a card's 80 characters),
// its END card, padded with blanks to whole 2880-byte blocks.
inline std::string fitsHeader(const std::vector<std::string>& cards) {
    std::string h;
    for (const auto& c : cards) {
        const std::string card = c.substr(0, 80);
        h += card + std::string(80 - card.size(), ' ');
    }
    h += "END" + std::string(77, ' ');
    return h + std::string((2880 - h.size() % 2880) % 2880, ' ');
}

// The same as a FITS picture: one row of 8-bit pixels that spell the lines
// (with a line break before them, so the header is a line of its own), its
// shooting time as DATE-OBS.
inline std::string standInFits(const fs::path& path, const StandIn& p) {
    const std::string data = "\n" + standInLines(p);
    std::vector<std::string> cards = {
        "SIMPLE  =                    T", "BITPIX  =                    8",
        "NAXIS   =                    2", "NAXIS1  = " + std::to_string(data.size()),
        "NAXIS2  =                    1"};
    if (p.time.size() == 19) {
        std::string iso = p.time;
        iso[4] = iso[7] = '-';
        iso[10] = 'T';
        cards.push_back("DATE-OBS= '" + iso + "'");
    }
    std::string bytes = fitsHeader(cards) + data;
    bytes += std::string((2880 - bytes.size() % 2880) % 2880, '\0');
    std::ofstream(path, std::ios::binary) << bytes;
    return platform::pathText(path);
}

// A program's workspace as its main() makes it: the store derived from the
// configuration folder `config` (a folder named after the program), the
// settings loaded from there, and the program folder (where exiftool.exe is);
// the solver folder set to `tree` when given.
inline Workspace testWorkspace(const fs::path& config, const std::string& programFolder,
                               const std::string& tree = {},
                               SettingsVariant variant = SettingsVariant::ReadOnly) {
    const std::string program = config.filename().string();
    Workspace w = openWorkspace(SettingsStore::forProgram(config.string() + "/", program),
                                programFolder, variant);
    if (!tree.empty()) w.settings.cygwinPath = tree;
    return w;
}

#ifndef _WIN32
// A test whose local time is UTC, whatever the machine's zone: day counts
// are then instants and sidereal times follow from them alone.
class UtcTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
};
#endif

} // namespace testsupport
