// Prints the time and peak memory of staging a 6000 x 4000 picture, cropped
// to 1/2 and 1/4, against a full decode-crop-encode and ImageMagick; and the
// wall time of a whole SOLVE_FIELD call against the bare solver commands.
//   bench_staging SOLVER_TREE
#include "pictures/jpeg_stage.h"
#include "pointer/an_parameters.h"
#include "proto/astrometry_net.h"
#include "readings/solver.h"
#include "simulate/sky_simulator.h"

#include <jpeglib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Runs work in a child process; prints its wall time and peak resident memory.
void measure(const std::string& label, const std::function<void()>& work, int runs = 3) {
    // Each run gets a child of its own, so one run's peak memory is not carried into the next. The
    // runs are printed one by one, not as a median.
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        pid_t pid = ::fork();
        if (pid == 0) {
            work();
            // Leaves without flushing stdio, since the child holds a copy of any output the parent
            // has buffered and would print it a second time.
            std::_Exit(0);
        }
        int status;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // Linux gives ru_maxrss in kilobytes, hence the division by 1024. It is the peak of the
        // largest process, counting those the child itself waited for.
        std::printf("%-44s %8.1f ms %8.1f MB peak\n", label.c_str(), ms, usage.ru_maxrss / 1024.0);
    }
}

// The plain way to crop, for comparison: the whole picture is decoded into memory first. At 6000 x
// 4000 with 3 bytes a pixel that alone is 72 million bytes.
void fullDecodeCropEncode(const std::string& in, const std::string& out, int index) {
    int w, h, k;
    std::vector<unsigned char> all = decodeJpegFile(in, w, h, k);
    CropRect r = cropRectangle(w, h, index);
    std::vector<unsigned char> crop(static_cast<std::size_t>(r.width) * r.height * k);
    // Copies one row at a time: a source row is w pixels long, a cropped one r.width, and each
    // pixel takes k bytes.
    for (int y = 0; y < r.height; ++y)
        std::copy_n(all.data() + (static_cast<std::size_t>(y + r.top) * w + r.left) * k,
                    static_cast<std::size_t>(r.width) * k,
                    crop.data() + static_cast<std::size_t>(y) * r.width * k);
    std::FILE* f = std::fopen(out.c_str(), "wb");
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    // The error handler must be in place before jpeg_create_compress, which already reports
    // failures through it.
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, f);
    c.image_width = r.width;
    c.image_height = r.height;
    c.input_components = k;
    // Must be set before jpeg_set_defaults, which chooses its settings by the input colour space.
    c.in_color_space = k == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    // The same quality as the ImageMagick command in main, to keep the two comparable.
    jpeg_set_quality(&c, 75, TRUE);
    jpeg_start_compress(&c, TRUE);
    // jpeg_write_scanlines advances next_scanline itself, which is what ends the loop.
    while (c.next_scanline < c.image_height) {
        JSAMPROW row[1] = {crop.data() + static_cast<std::size_t>(c.next_scanline) * r.width * k};
        jpeg_write_scanlines(&c, row, 1);
    }
    // Writes out what the library still buffers, so the file may be closed only afterwards.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

double seconds(const std::function<void()>& work) {
    auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_staging SOLVER_TREE\n");
        return 2;
    }
    fs::path work = fs::temp_directory_path() / "aimkit-bench";
    fs::create_directories(work);
    std::string big = (work / "big.jpg").string();
    SkyPictureSpec shot;
    shot.ra = 83.6;
    shot.dec = -5.4;
    // 18 arcseconds a pixel over 6000 pixels gives a field of 30 degrees.
    shot.scale = 18;
    shot.width = 6000;
    shot.height = 4000;
    if (!fs::exists(big)) renderSkyPicture(shot, big);
    WorkFolder run((work / "Temp").string());
    const std::string folder = run.path();

    std::printf("Staging a 6000 x 4000 JPEG:\n");
    for (int index : {1, 2}) {
        std::string name = index == 1 ? "1/2" : "1/4";
        // Emptying the folder is timed together with the staging.
        measure("TRANSFERT_FILE crop " + name, [&] {
            CLEANTEMPFOLDER(folder);
            TRANSFERT_FILE(big, folder, index);
        });
        measure("full decode, crop, encode " + name,
                [&] { fullDecodeCropEncode(big, (work / "full.jpg").string(), index); });
        CropRect r = cropRectangle(6000, 4000, index);
        // ImageMagick's form for a crop: width x height + left + top.
        std::string geometry = std::to_string(r.width) + "x" + std::to_string(r.height) + "+" +
                               std::to_string(r.left) + "+" + std::to_string(r.top);
        std::string cmd = "convert '" + big + "' -crop " + geometry + " -quality 75 '" +
                          (work / "magick.jpg").string() + "'";
        // Ends the child here, before measure's own exit. The shell and convert are waited for by
        // std::system, so their memory counts in the peak.
        measure("ImageMagick convert -crop " + name, [&] { std::_Exit(std::system(cmd.c_str())); });
    }

    std::printf("\nSolving a 3000 x 2000 picture of 30 degrees:\n");
    std::string pic = (work / "field.jpg").string();
    // The same sky centre at twice the arcseconds a pixel and half the width, so the field stays
    // 30 degrees: 36 * 3000 / 3600.
    shot.scale = 36;
    shot.width = 3000;
    shot.height = 2000;
    if (!fs::exists(pic)) renderSkyPicture(shot, pic);
    const SolverSetup setup{argv[1], folder, DEFAULT_PARAM, {}, {}};
    for (int i = 0; i < 3; ++i) {
        CLEANTEMPFOLDER(folder);
        std::string staged = TRANSFERT_FILE(pic, folder, 0);
        FieldSolution field;
        std::string msg;
        bool ok = false;
        double whole =
            seconds([&] { ok = SOLVE_FIELD(setup, staged, SolveOptions{}, field, msg, nullptr); });
        // Emptied and staged afresh, so that the bare solver does not start among the files of the
        // SOLVE_FIELD call. Staging is outside both timings.
        CLEANTEMPFOLDER(folder);
        staged = TRANSFERT_FILE(pic, folder, 0);
        // wcsinfo reads picture.wcs, a name solve-field takes from its input, so this relies on
        // the staged file being called picture.
        std::string bare = "TMPDIR='" + folder + "' solve-field --overwrite " + DEFAULT_PARAM +
                           " -L 25 -H 50 --sigma 5 -z 2 --temp-dir '" + folder + "' -D '" + folder +
                           "' '" + staged + "' >/dev/null 2>&1 && wcsinfo '" + folder +
                           "/picture.wcs' >/dev/null";
        double direct = seconds([&] { (void)!std::system(bare.c_str()); });
        std::printf("SOLVE_FIELD %.2f s (%s)   bare solve-field + wcsinfo %.2f s\n", whole,
                    ok ? "solved" : msg.c_str(), direct);
    }
    // The generated pictures go too, so the next run renders them again.
    fs::remove_all(work);
    return 0;
}
