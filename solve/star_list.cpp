#include "solve/star_list.h"

#include "pictures/jpeg_stage.h"
#include "pictures/picture_kind.h"
#include "solve/astrometry_log.h"

#include "platform/folders.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <mutex>
#include <numeric>
#include <vector>

#include "pictures/jpeg_errors.h"

namespace {

// The differences astrometry.net's dsigma samples: pixels `kSpacing` apart
// diagonally, every `kGrid` pixels (fewer on a small picture).
constexpr int kSpacing = 5;
constexpr int kGrid = 20;

template <typename Level>
std::vector<double> sampledDifferences(const Level* levels, int width, int height) {
    std::vector<double> d;
    const int dx = std::max(1, std::min(kGrid, width / 4));
    const int dy = std::max(1, std::min(kGrid, height / 4));
    for (int y = 0; y + kSpacing < height; y += dy)
        for (int x = 0; x + kSpacing < width; x += dx) {
            const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                                   static_cast<std::size_t>(x);
            const std::size_t far = at + static_cast<std::size_t>(kSpacing) * width + kSpacing;
            d.push_back(std::fabs(static_cast<double>(levels[at]) - levels[far]));
        }
    return d;
}

// The same differences of the levels smoothed as the extractor smooths them
// before it looks for stars (a Gaussian of one pixel), at sample points far
// enough from the edges.
constexpr int kReach = 3; // the smoothing's half width
template <typename Level>
std::vector<double> smoothedDifferences(const Level* levels, int width, int height) {
    double kernel[2 * kReach + 1];
    double total = 0;
    for (int i = -kReach; i <= kReach; ++i)
        total += kernel[i + kReach] = std::exp(-0.5 * i * i);
    for (double& k : kernel)
        k /= total;
    auto smoothed = [&](int x, int y) {
        double sum = 0;
        for (int dy = -kReach; dy <= kReach; ++dy) {
            const Level* row = levels + static_cast<std::size_t>(y + dy) * width;
            double line = 0;
            for (int dx = -kReach; dx <= kReach; ++dx)
                line += kernel[dx + kReach] * static_cast<double>(row[x + dx]);
            sum += kernel[dy + kReach] * line;
        }
        return sum;
    };
    std::vector<double> d;
    const int dx = std::max(1, std::min(kGrid, width / 4));
    const int dy = std::max(1, std::min(kGrid, height / 4));
    for (int y = kReach; y + kSpacing + kReach < height; y += dy)
        for (int x = kReach; x + kSpacing + kReach < width; x += dx)
            d.push_back(std::fabs(smoothed(x, y) - smoothed(x + kSpacing, y + kSpacing)));
    return d;
}

double median(std::vector<double> d) {
    if (d.empty()) return 0;
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    return d[d.size() / 2];
}

// The step all differences are whole multiples of (0: none).
double differencesStep(const std::vector<double>& d) {
    double step = 0;
    for (double v : d)
        if (v > 0 && (step == 0 || v < step)) step = v;
    if (step == 0) return 0;
    for (double v : d) {
        const double k = v / step;
        if (std::fabs(k - std::round(k)) > 1e-3) return 0;
    }
    return step;
}

LevelNoise noiseOf(std::vector<double> d, double step) {
    LevelNoise n;
    n.step = step;
    if (d.size() < 2) return n;
    // The median of |a - b| of two samples of a normal law is 0.6745 sqrt(2) sigma.
    constexpr double kMedianToSigma = 1.0 / (0.67449 * 1.41421356);
    const double half = static_cast<double>(d.size()) / 2;
    if (step <= 0) {
        n.sigma = median(std::move(d)) * kMedianToSigma;
        return n;
    }
    // On a step a difference k stands for the unrounded ones within half a
    // step of it (0 for those under half a step): the median is read inside
    // the step it falls in, as if they were spread evenly there.
    std::vector<std::size_t> count;
    for (double v : d) {
        const auto k = static_cast<std::size_t>(std::lround(v / step));
        if (k >= count.size()) count.resize(k + 1, 0);
        ++count[k];
    }
    double below = 0;
    for (std::size_t k = 0; k < count.size(); ++k) {
        if (below + static_cast<double>(count[k]) >= half) {
            const double low = k == 0 ? 0.0 : (static_cast<double>(k) - 0.5) * step;
            const double width = k == 0 ? 0.5 * step : step;
            n.sigma =
                (low + (half - below) / static_cast<double>(count[k]) * width) * kMedianToSigma;
            break;
        }
        below += static_cast<double>(count[k]);
    }
    return n;
}

} // namespace

// The noise as the extractor's threshold meets it: that of the smoothed
// levels, over what smoothing leaves of white noise (1 / (2 sqrt(pi)) for a
// Gaussian of one pixel), so noise that spreads over neighbouring pixels (a
// JPEG's, a picture decoded smaller) counts for what it makes stand out.
template <typename Level> double detectionNoise(const Level* levels, int width, int height) {
    constexpr double kMedianToSigma = 1.0 / (0.67449 * 1.41421356);
    constexpr double kWhiteLeft = 0.28209479; // 1 / (2 sqrt(pi))
    return median(smoothedDifferences(levels, width, height)) * kMedianToSigma / kWhiteLeft;
}

LevelNoise measureNoise(const float* levels, int width, int height) {
    std::vector<double> d = sampledDifferences(levels, width, height);
    const double step = differencesStep(d);
    LevelNoise n = noiseOf(std::move(d), step);
    n.detection = detectionNoise(levels, width, height);
    return n;
}

LevelNoise measureNoise(const unsigned char* levels, int width, int height) {
    LevelNoise n = noiseOf(sampledDifferences(levels, width, height), 1.0);
    n.detection = detectionNoise(levels, width, height);
    return n;
}

#ifdef AIMKIT_STARLIST
extern "C" {
#include <astrometry/fitsioutils.h>
#include <astrometry/simplexy.h>
#include <astrometry/xylist.h>
}

namespace {

using jpegerrors::ErrorManager;

std::mutex extractorMutex;

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The order solve-field's uniformizing gives: the picture cut into about
// `boxes` cells, and the brightest star of each cell in turn, so the first
// stars the solver tries spread over the whole field.
std::vector<int> uniformOrder(const std::vector<int>& byFlux, const float* x, const float* y,
                              int width, int height, int boxes) {
    const double side = std::sqrt(static_cast<double>(width) * height / boxes);
    const int nx = std::max(1, static_cast<int>(std::lround(width / side)));
    const int ny = std::max(1, static_cast<int>(std::lround(height / side)));
    std::vector<std::vector<int>> cells(static_cast<std::size_t>(nx * ny));
    for (int i : byFlux) {
        int cx = std::clamp(static_cast<int>(x[i] / width * nx), 0, nx - 1);
        int cy = std::clamp(static_cast<int>(y[i] / height * ny), 0, ny - 1);
        cells[static_cast<std::size_t>(cy * nx + cx)].push_back(i);
    }
    std::vector<int> order;
    order.reserve(byFlux.size());
    for (std::size_t round = 0; order.size() < byFlux.size(); ++round)
        for (const auto& cell : cells)
            if (round < cell.size()) order.push_back(cell[round]);
    return order;
}

struct Gray {
    int width = 0, height = 0;         // decoded
    int fullWidth = 0, fullHeight = 0; // the picture's own
    double scaleX = 0, scaleY = 0;     // the picture's pixels a decoded pixel spans
    std::vector<unsigned char> pixels;
};

// The downsampling that brings a picture's extraction nearest kExtractionPixels:
// at least `asked`, more for a picture too large for it. simplexy's cost grows
// faster than the pixel count (it sorts every pixel by its object), while the
// few hundred stars a solve needs are found as well at this size. The nearest
// factor, not the next one up: a frame just over the size (full HD is 2.07
// million pixels) halved lost two thirds of its faint stars.
int extractionDownsample(long long width, long long height, int asked) {
    const double needed = std::sqrt(static_cast<double>(width) * static_cast<double>(height) /
                                    static_cast<double>(kExtractionPixels));
    return std::max(asked, static_cast<int>(std::lround(needed)));
}

// Bins float levels by `factor` (each pixel the mean of a factor x factor
// block; a partial block at the right or bottom edge is left out).
void binLevels(std::vector<float>& levels, int& width, int& height, int factor) {
    const int w = width / factor, h = height / factor;
    std::vector<float> out(static_cast<std::size_t>(w) * static_cast<std::size_t>(h), 0.f);
    const float n = static_cast<float>(factor * factor);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float sum = 0;
            for (int dy = 0; dy < factor; ++dy) {
                const float* row =
                    levels.data() +
                    static_cast<std::size_t>(y * factor + dy) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x) * factor;
                for (int dx = 0; dx < factor; ++dx)
                    sum += row[dx];
            }
            out[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + x] = sum / n;
        }
    levels.swap(out);
    width = w;
    height = h;
}

// Decodes as grey, scaled down in the decoder by about 1/downsample (libjpeg
// scales by M/8, so 1/3 and 1/5 come out near, and the true factor is kept),
// or further for a picture over the extraction's budget.
bool decodeGray(std::FILE* f, int downsample, Gray& out, char* error) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    jpegerrors::useErrorManager(cinfo, err);
    if (setjmp(err.jump)) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (!jpegerrors::acceptHeader(cinfo, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    cinfo.out_color_space = JCS_GRAYSCALE;
    const int ds =
        std::clamp(extractionDownsample(cinfo.image_width, cinfo.image_height, downsample), 1, 8);
    cinfo.scale_num = static_cast<unsigned>(std::max(1, (8 + ds / 2) / ds));
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    out.fullWidth = static_cast<int>(cinfo.image_width);
    out.fullHeight = static_cast<int>(cinfo.image_height);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    // Each decoded pixel is 8/M of the picture's (an M x M block of each 8 x 8
    // one), whatever the picture's size: its width over the decoded width is
    // not, as the decoder rounds a partial block up.
    out.scaleX = out.scaleY = 8.0 / cinfo.scale_num;
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row[1] = {out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) *
                                                   static_cast<std::size_t>(out.width)};
        jpeg_read_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

bool starListAvailable() {
    return true;
}

StarListStats findStars(const std::string& picture, int downsample, double sigma,
                        const StarListBounds& bounds) {
    StarListStats stats;
    auto start = Clock::now();
    Gray gray;
    // A FITS (or a camera RAW staged as FITS): its grey levels as they are,
    // in floating point (a camera's 16 bits do not fit the JPEG's 8).
    std::vector<float> levels;
    if (stagingKind(picture).greyLevels()) {
        GreyPicture grey;
        try {
            grey = readGreyPicture(picture, downsample);
        } catch (const PictureError& e) {
            throw StarListError(std::string("cannot decode the picture: ") + e.what());
        }
        gray.width = grey.width;
        gray.height = grey.height;
        gray.fullWidth = grey.fullWidth;
        gray.fullHeight = grey.fullHeight;
        gray.scaleX = static_cast<double>(grey.fullWidth) / grey.width;
        gray.scaleY = static_cast<double>(grey.fullHeight) / grey.height;
        levels = std::move(grey.pixels);
        // Binned further when it is still too large to extract quickly.
        const int more = extractionDownsample(gray.width, gray.height, 1);
        if (more > 1 && gray.width / more >= 8 && gray.height / more >= 8) {
            binLevels(levels, gray.width, gray.height, more);
            gray.scaleX *= more;
            gray.scaleY *= more;
        }
    } else {
        char error[JMSG_LENGTH_MAX] = "";
        std::FILE* f = platform::openFile(picture, "rb");
        if (!f) throw StarListError("cannot open the staged picture");
        bool decoded = decodeGray(f, downsample, gray, error);
        std::fclose(f);
        if (!decoded) throw StarListError(std::string("cannot decode the picture: ") + error);
    }
    if (gray.width < 8 || gray.height < 8) throw StarListError("the picture is too small");
    stats.width = gray.fullWidth;
    stats.height = gray.fullHeight;
    stats.decodeSeconds = since(start);

    start = Clock::now();
    // The levels' noise, and the sigma in their units: the caller's counts
    // the levels' steps, so data scaled into 16 bits is cut as its own bits
    // would be (a sigma of 5 in 16-bit units kept every rounding of x64
    // data as a star).
    const LevelNoise noise = levels.empty()
                                 ? measureNoise(gray.pixels.data(), gray.width, gray.height)
                                 : measureNoise(levels.data(), gray.width, gray.height);
    // The step of the levels before they were binned (a mean of n levels
    // lies on a step n times finer).
    const double binned =
        levels.empty() ? 1.0
                       : static_cast<double>(std::lround(gray.scaleX) * std::lround(gray.scaleY));
    const double unit = noise.step > 0 ? noise.step * binned : 1.0;
    stats.step = noise.step > 0 ? unit : 0;
    stats.noise = noise.detection / unit;
    // Asked for none, the list is cut at the noise, never under half a step
    // (levels that show no noise at all).
    stats.sigma = sigma > 0 ? sigma : std::max(stats.noise, noise.step > 0 ? 0.5 : 0.0);
    stats.extractedWidth = gray.width;
    stats.extractedHeight = gray.height;
    routeAstrometryLog();
    // simplexy keeps buffers of its own between calls: one extraction at a time.
    std::unique_lock<std::mutex> extracting(extractorMutex);
    simplexy_t s{};
    if (levels.empty()) {
        simplexy_set_u8_defaults(&s);
        s.image_u8 = gray.pixels.data();
    } else {
        simplexy_set_defaults(&s);
        s.image = levels.data();
    }
    s.nx = gray.width;
    s.ny = gray.height;
    // A sigma of 0 would have simplexy measure it its own way, blind to steps.
    if (stats.sigma > 0) s.sigma = static_cast<float>(stats.sigma * unit);
    if (bounds.peaksPerObject > 0) s.maxper = bounds.peaksPerObject;
    if (bounds.threshold > 0) s.plim = static_cast<float>(bounds.threshold);
    stats.threshold = s.plim;
    // simplexy fails only when no pixel stands out of the noise: a list of
    // no stars, which is the picture's answer.
    const bool anyStar = simplexy_run(&s) == 1;
    if (stats.sigma <= 0) stats.sigma = s.sigma / unit;
    simplexy_clean_cache(); // the extractor's own buffers
    extracting.unlock();
    s.image_u8 = nullptr;                   // ours: simplexy_free_contents must not free it
    if (!levels.empty()) s.image = nullptr; // ours too
    if (!anyStar) s.npeaks = 0;
    // Brightest first, spread over the field, as the solver tries them in order.
    std::vector<int> byFlux(static_cast<std::size_t>(s.npeaks));
    std::iota(byFlux.begin(), byFlux.end(), 0);
    std::stable_sort(byFlux.begin(), byFlux.end(),
                     [&](int a, int b) { return s.flux[a] > s.flux[b]; });
    if (bounds.keep > 0 && byFlux.size() > static_cast<std::size_t>(bounds.keep))
        byFlux.resize(static_cast<std::size_t>(bounds.keep));
    const std::vector<int> order = uniformOrder(byFlux, s.x, s.y, gray.width, gray.height, 10);
    // From the decoded pixels to the picture's, in FITS convention (the
    // centre of the first pixel is 1), as solve-field's own extraction does.
    const double sx = gray.scaleX, sy = gray.scaleY;
    stats.list.reserve(order.size());
    for (int i : order)
        stats.list.push_back(ListedStar{(s.x[i] + 0.5) * sx + 0.5, (s.y[i] + 0.5) * sy + 0.5,
                                        s.flux[i], s.background[i]});
    stats.found = s.npeaks;
    stats.stars = static_cast<int>(order.size());
    simplexy_free_contents(&s);
    stats.extractSeconds = since(start);
    return stats;
}

void writeStarList(const StarListStats& stats, const std::string& xylsPath) {
    xylist_t* ls = xylist_open_for_writing(xylsPath.c_str());
    if (!ls) throw StarListError("cannot create the star list");
    xylist_set_include_flux(ls, TRUE);
    xylist_set_include_background(ls, TRUE);
    qfits_header* primary = xylist_get_primary_header(ls);
    fits_header_add_int(primary, "IMAGEW", stats.width, "picture width");
    fits_header_add_int(primary, "IMAGEH", stats.height, "picture height");
    bool ok = xylist_write_primary_header(ls) == 0 && xylist_write_header(ls) == 0;
    for (const ListedStar& star : stats.list) {
        if (!ok) break;
        ok = xylist_write_one_row_data(ls, star.x, star.y, star.flux, star.background) == 0;
    }
    ok = ok && xylist_fix_header(ls) == 0 && xylist_fix_primary_header(ls) == 0;
    ok = (xylist_close(ls) == 0) && ok;
    if (!ok) throw StarListError("cannot write the star list");
}

StarListStats makeStarList(const std::string& picture, const std::string& xylsPath, int downsample,
                           double sigma, const StarListBounds& bounds) {
    StarListStats stats = findStars(picture, downsample, sigma, bounds);
    writeStarList(stats, xylsPath);
    return stats;
}

#else

bool starListAvailable() {
    return false;
}

StarListStats findStars(const std::string&, int, double, const StarListBounds&) {
    throw StarListError("star lists are not built in");
}

void writeStarList(const StarListStats&, const std::string&) {
    throw StarListError("star lists are not built in");
}

StarListStats makeStarList(const std::string&, const std::string&, int, double,
                           const StarListBounds&) {
    throw StarListError("star lists are not built in");
}

#endif
