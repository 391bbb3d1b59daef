// The peer for bench_peer: one picture (JPEG, or FITS where cfitsio is
// found) solved by StellarSolver (its internal extractor and solver) with
// its single-thread profile or its default one, in a process of its own
// since the peer library is built on Qt 5 and carries its own copy of
// astrometry.net.
//   peer_stellarsolver PICTURE LOWER_DEG UPPER_DEG INDEX_FOLDER [single|default]
// Prints "solved RA DEC ORIENTATION PIXSCALE SECONDS" (degrees, arc-seconds
// a pixel, the solve's own seconds) or "not-solved SECONDS".
#include <stellarsolver.h>

#include <QCoreApplication>

#include "tools/grey_jpeg.h"

#ifdef PEER_FITS
#include <fitsio.h>
#endif

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The first picture plane of a FITS file, as floats.
bool readFits(const char* path, std::vector<float>& pixels, int& width, int& height) {
#ifdef PEER_FITS
    fitsfile* f = nullptr;
    int status = 0, naxis = 0;
    long axes[2] = {0, 0};
    if (fits_open_image(&f, path, READONLY, &status)) return false;
    fits_get_img_dim(f, &naxis, &status);
    fits_get_img_size(f, 2, axes, &status);
    if (status || naxis < 2 || axes[0] <= 0 || axes[1] <= 0) {
        fits_close_file(f, &status);
        return false;
    }
    width = static_cast<int>(axes[0]);
    height = static_cast<int>(axes[1]);
    pixels.resize(static_cast<std::size_t>(width) * height);
    long first[2] = {1, 1};
    float nothing = 0;
    int anyNull = 0;
    fits_read_pix(f, TFLOAT, first, static_cast<long>(pixels.size()), &nothing, pixels.data(),
                  &anyNull, &status);
    int closing = 0;
    fits_close_file(f, &closing);
    return status == 0;
#else
    (void)path, (void)pixels, (void)width, (void)height;
    return false;
#endif
}

bool endsWith(const std::string& s, const char* tail) {
    const std::size_t n = std::strlen(tail);
    return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && argc != 6) {
        std::fprintf(stderr, "usage: peer_stellarsolver PICTURE LOWER_DEG UPPER_DEG INDEX_FOLDER "
                             "[single|default]\n");
        return 2;
    }
    const bool single = argc < 6 || std::strcmp(argv[5], "default") != 0;
    QCoreApplication app(argc, argv); // the peer's event loop waits on its solving thread
    const auto start = std::chrono::steady_clock::now();
    const std::string path = argv[1];
    std::vector<uint8_t> pixels;
    std::vector<float> levels;
    int w = 0, h = 0;
    const bool fits = endsWith(path, ".fits") || endsWith(path, ".fit") || endsWith(path, ".fts");
    if (!(fits ? readFits(argv[1], levels, w, h) : decodeGray(argv[1], pixels, w, h))) {
        std::fprintf(stderr, "peer_stellarsolver: cannot read %s\n", argv[1]);
        return 2;
    }
    FITSImage::Statistic stats;
    stats.width = static_cast<uint16_t>(w);
    stats.height = static_cast<uint16_t>(h);
    stats.channels = 1;
    stats.dataType = fits ? 42 : 11; // TFLOAT, TBYTE
    stats.bytesPerPixel = fits ? 4 : 1;
    stats.samples_per_channel = static_cast<uint32_t>(w) * static_cast<uint32_t>(h);
    stats.size = static_cast<int64_t>(stats.samples_per_channel) * stats.bytesPerPixel;
    double sum = 0, lo = 1e300, hi = -1e300;
    auto account = [&](double v) {
        sum += v;
        lo = std::min(lo, v);
        hi = std::max(hi, v);
    };
    for (uint8_t v : pixels)
        account(v);
    for (float v : levels)
        account(v);
    stats.min[0] = lo;
    stats.max[0] = hi;
    stats.mean[0] = sum / stats.samples_per_channel;
    const uint8_t* data = fits ? reinterpret_cast<const uint8_t*>(levels.data()) : pixels.data();

    StellarSolver solver(SSolver::SOLVE, stats, data);
    solver.setProperty("ExtractorType", SSolver::EXTRACTOR_INTERNAL);
    solver.setProperty("SolverType", SSolver::SOLVER_STELLARSOLVER);
    solver.setParameterProfile(single ? SSolver::Parameters::SINGLE_THREAD_SOLVING
                                      : SSolver::Parameters::DEFAULT);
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
