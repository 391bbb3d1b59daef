// The peer for bench_peer: one picture solved by StellarSolver (its internal
// extractor and solver, one thread), in a process of its own since the peer
// library is built on Qt 5 and carries its own copy of astrometry.net.
//   peer_stellarsolver PICTURE.jpg LOWER_DEG UPPER_DEG INDEX_FOLDER
// Prints "solved RA DEC ORIENTATION PIXSCALE SECONDS" (degrees, arc-seconds
// a pixel, the solve's own seconds) or "not-solved SECONDS".
#include <stellarsolver.h>

#include <QCoreApplication>

#include <jpeglib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

bool decodeGray(const char* path, std::vector<uint8_t>& pixels, int& width, int& height) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr); // a broken benchmark picture ends the run
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_GRAYSCALE;
    jpeg_start_decompress(&cinfo);
    width = static_cast<int>(cinfo.output_width);
    height = static_cast<int>(cinfo.output_height);
    pixels.resize(static_cast<std::size_t>(width) * height);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * width;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr,
                     "usage: peer_stellarsolver PICTURE LOWER_DEG UPPER_DEG INDEX_FOLDER\n");
        return 2;
    }
    QCoreApplication app(argc, argv); // the peer's event loop waits on its solving thread
    const auto start = std::chrono::steady_clock::now();
    std::vector<uint8_t> pixels;
    int w = 0, h = 0;
    if (!decodeGray(argv[1], pixels, w, h)) {
        std::fprintf(stderr, "peer_stellarsolver: cannot read %s\n", argv[1]);
        return 2;
    }
    FITSImage::Statistic stats;
    stats.width = static_cast<uint16_t>(w);
    stats.height = static_cast<uint16_t>(h);
    stats.channels = 1;
    stats.dataType = 11; // TBYTE
    stats.bytesPerPixel = 1;
    stats.samples_per_channel = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    stats.size = static_cast<int64_t>(stats.samples_per_channel);
    double sum = 0;
    uint8_t lo = 255, hi = 0;
    for (uint8_t v : pixels) {
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    }
    stats.min[0] = lo;
    stats.max[0] = hi;
    stats.mean[0] = sum / pixels.size();

    StellarSolver solver(SSolver::SOLVE, stats, pixels.data());
    solver.setProperty("ExtractorType", SSolver::EXTRACTOR_INTERNAL);
    solver.setProperty("SolverType", SSolver::SOLVER_STELLARSOLVER);
    solver.setParameterProfile(SSolver::Parameters::SINGLE_THREAD_SOLVING);
    solver.setIndexFolderPaths(QStringList() << QString::fromLocal8Bit(argv[4]));
    solver.setSearchScale(std::atof(argv[2]), std::atof(argv[3]), SSolver::DEG_WIDTH);
    const bool solved = solver.solve();
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!solved || !solver.solvingDone() || solver.failed()) {
        std::printf("not-solved %.3f\n", seconds);
        return 1;
    }
    const FITSImage::Solution& s = solver.getSolution();
    std::printf("solved %.8f %.8f %.6f %.6f %.3f\n", s.ra, s.dec, s.orientation, s.pixscale,
                seconds);
    return 0;
}
