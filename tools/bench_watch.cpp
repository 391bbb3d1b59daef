// Prints what watching a folder costs while nothing happens: the CPU share of
// PictureWatch's looks (every half second, as the windows and aimkit look)
// over a folder of 20 000 old pictures and 5 000 unfinished ones (writers
// stalled after the EXIF thumbnail), with the system's notification and with
// the polling fallback, and the same for a look as it was made before (every
// file listed, every unfinished one opened at each look). Then how soon a new
// picture is handed on.
//   bench_watch [SECONDS] [PARENT_FOLDER]
#include "pictures/picture_watch.h"

#include <jpeglib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// A small picture as a camera writes it: APP1 with a thumbnail, then the picture.
std::string cameraPicture(std::size_t& app1End) {
    auto encode = [](int w, int h) {
        jpeg_compress_struct c;
        jpeg_error_mgr e;
        c.err = jpeg_std_error(&e);
        jpeg_create_compress(&c);
        unsigned char* buffer = nullptr;
        unsigned long size = 0;
        jpeg_mem_dest(&c, &buffer, &size);
        c.image_width = static_cast<JDIMENSION>(w);
        c.image_height = static_cast<JDIMENSION>(h);
        c.input_components = 1;
        c.in_color_space = JCS_GRAYSCALE;
        jpeg_set_defaults(&c);
        jpeg_start_compress(&c, TRUE);
        std::vector<unsigned char> row(static_cast<std::size_t>(w));
        while (c.next_scanline < c.image_height) {
            for (int x = 0; x < w; ++x)
                row[static_cast<std::size_t>(x)] =
                    static_cast<unsigned char>((x * 7 + c.next_scanline * 13) & 255);
            JSAMPROW r[1] = {row.data()};
            jpeg_write_scanlines(&c, r, 1);
        }
        jpeg_finish_compress(&c);
        jpeg_destroy_compress(&c);
        std::string out(reinterpret_cast<char*>(buffer), size);
        std::free(buffer);
        return out;
    };
    const std::string thumb = encode(32, 24), main = encode(320, 240);
    const std::string exif("Exif\0\0II*\0\x08\0\0\0", 14);
    const std::size_t length = exif.size() + thumb.size() + 2;
    std::string bytes = "\xFF\xD8\xFF\xE1";
    bytes += static_cast<char>(length >> 8);
    bytes += static_cast<char>(length & 0xFF);
    bytes += exif + thumb;
    app1End = bytes.size();
    return bytes + main.substr(2);
}

void write(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The look as it was made before: every name listed and its size taken,
// and each picture not handed on yet opened for its last two bytes.
void formerLook(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!isJpegName(name) || !it->is_regular_file(ec)) continue;
        (void)it->file_size(ec);
        if (name.rfind("old", 0) == 0) continue; // handed long ago
        std::ifstream in(it->path(), std::ios::binary);
        char tail[2];
        in.seekg(-2, std::ios::end);
        in.read(tail, 2);
    }
}

void idle(const char* label, double seconds, const std::function<void()>& look) {
    const double cpu0 = cpuSeconds();
    const auto start = Clock::now();
    int looks = 0;
    while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
        look();
        ++looks;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    const double cpu = cpuSeconds() - cpu0;
    std::printf("%-34s %6.2f %% of a core idle (%d looks, %.1f ms CPU a look)\n", label,
                100 * cpu / wall, looks, 1000 * cpu / looks);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    const fs::path parent = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path();
    const fs::path folder = parent / ("bench-watch-" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::size_t app1End = 0;
    const std::string picture = cameraPicture(app1End);
    std::printf("folder %s: 20000 old pictures, 5000 unfinished ones (%zu of %zu bytes)\n",
                folder.c_str(), app1End, picture.size());
    const auto hourAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (int i = 0; i < 20000; ++i) {
        const fs::path p = folder / ("old" + std::to_string(i) + ".jpg");
        write(p, picture);
        fs::last_write_time(p, hourAgo);
    }
    for (int i = 0; i < 5000; ++i)
        write(folder / ("stalled" + std::to_string(i) + ".jpg"), picture.substr(0, app1End));

    for (auto mode : {PictureWatch::Mode::Notified, PictureWatch::Mode::Polling}) {
        const bool notified = mode == PictureWatch::Mode::Notified;
        double cpu0 = cpuSeconds();
        PictureWatch watch(folder.string(), mode);
        std::printf("%s%s: start %.0f ms CPU\n", notified ? "notification" : "polling",
                    notified && !watch.notified() ? " (not available here: polling)" : "",
                    1000 * (cpuSeconds() - cpu0));
        watch.poll(); // the unfinished ones judged once
        watch.poll();
        idle(notified ? "  watching, notified" : "  watching, polling", seconds,
             [&] { watch.poll(); });
        // A new picture: how soon it is handed on.
        const auto start = Clock::now();
        write(folder / "new.jpg", picture);
        std::size_t handed = 0;
        while (handed == 0 && Clock::now() - start < std::chrono::seconds(5)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            handed = watch.poll().size();
        }
        std::printf("  a new picture handed on after %.2f s (looks every 0.5 s)\n",
                    std::chrono::duration<double>(Clock::now() - start).count());
        fs::remove(folder / "new.jpg");
    }
    idle("former look (every name, every time)", seconds, [&] { formerLook(folder); });
    std::error_code ec;
    fs::remove_all(folder, ec);
    return 0;
}
