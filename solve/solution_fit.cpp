#include "solve/solution_fit.h"

#ifdef AIMKIT_STARLIST

#include "platform/folders.h"

extern "C" {
#include <astrometry/anqfits.h>
#include <astrometry/fit-wcs.h>
#include <astrometry/qfits_header.h>
#include <astrometry/rdlist.h>
#include <astrometry/sip-utils.h>
#include <astrometry/sip.h>
#include <astrometry/sip_qfits.h>
#include <astrometry/starutil.h>
}

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <numeric>

namespace {

// Star pairs: a picture position (the solution's pixels) and a catalogue
// direction (unit vector), with the weight of the pair in the fit.
struct Pairs {
    std::vector<double> xy, xyz, weight;
    int size() const { return static_cast<int>(weight.size()); }
    void add(double x, double y, const double* direction, double w) {
        xy.insert(xy.end(), {x, y});
        xyz.insert(xyz.end(), direction, direction + 3);
        weight.push_back(w);
    }
};

using Direction = std::array<double, 3>;

// The fewest pairs a fit of `order` is made from: twice its terms.
int fewestPairs(int order) {
    return std::max(6, (order + 1) * (order + 2));
}

// The fit moves the reference point by a fraction of a pixel and turns the
// CD matrix by the change of right ascension times the sine of the
// declination; the library takes that change without wrapping it, so a move
// across 0h turns the picture by 360 degrees times the sine. Turns it back.
void undoWrappedTurn(double ra0, tan_t& wcs) {
    const double change = wcs.crval[0] - ra0;
    const double wrapped = change - 360.0 * std::round(change / 360.0);
    if (change == wrapped) return;
    const double theta = (change - wrapped) * std::numbers::pi / 180 *
                         std::sin(wcs.crval[1] * std::numbers::pi / 180);
    const double c = std::cos(theta), s = std::sin(theta);
    for (auto& row : wcs.cd) {
        const double a = row[0], b = row[1];
        row[0] = c * a - s * b;
        row[1] = s * a + c * b;
    }
}

// Fits `sip` to the pairs, as the engine's tweak does on each of its steps:
// the projection and the polynomials together, the reference pixel kept.
bool fitPairs(const Pairs& pairs, int order, sip_t& sip) {
    if (pairs.size() < fewestPairs(order)) return false;
    tan_t start = sip.wcstan;
    start.crval[0] = std::fmod(std::fmod(start.crval[0], 360.0) + 360.0, 360.0);
    sip_t out;
    std::memset(&out, 0, sizeof out);
    if (fit_sip_wcs(pairs.xyz.data(), pairs.xy.data(), pairs.weight.data(), pairs.size(), &start,
                    order, order, 1, &out) != 0)
        return false;
    undoWrappedTurn(start.crval[0], out.wcstan);
    out.wcstan.imagew = sip.wcstan.imagew;
    out.wcstan.imageh = sip.wcstan.imageh;
    const tan_t& t = out.wcstan;
    for (double v : {t.crval[0], t.crval[1], t.crpix[0], t.crpix[1], t.cd[0][0], t.cd[0][1],
                     t.cd[1][0], t.cd[1][1]})
        if (!std::isfinite(v)) return false;
    if (t.cd[0][0] * t.cd[1][1] - t.cd[0][1] * t.cd[1][0] == 0) return false;
    sip = out;
    return true;
}

// The pairs' distance from the solution, root mean square, in pixels.
double rmsDistance(const Pairs& pairs, const sip_t& sip) {
    double sum = 0;
    int n = 0;
    for (int i = 0; i < pairs.size(); ++i) {
        double x, y;
        if (!sip_xyzarr2pixelxy(&sip, &pairs.xyz[3 * i], &x, &y)) continue;
        sum += std::pow(x - pairs.xy[2 * i], 2) + std::pow(y - pairs.xy[2 * i + 1], 2);
        ++n;
    }
    return n ? std::sqrt(sum / n) : 0;
}

// Each picture star paired with the nearest catalogue star the solution
// puts within `radius` pixels of it, one catalogue star to one picture star
// (the nearer wins). Weighted as a normal spread of `sigma` pixels.
Pairs nearestPairs(const sip_t& sip, const std::vector<Direction>& catalogue,
                   const std::vector<ListedStar>& field, double radius, double sigma) {
    struct Projected {
        double x, y;
        int star;
    };
    std::vector<Projected> projected;
    projected.reserve(catalogue.size());
    const double w = sip.wcstan.imagew, h = sip.wcstan.imageh;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        double x, y;
        if (!sip_xyzarr2pixelxy(&sip, catalogue[i].data(), &x, &y)) continue;
        if (x < -radius || y < -radius || x > w + 1 + radius || y > h + 1 + radius) continue;
        projected.push_back({x, y, static_cast<int>(i)});
    }
    std::sort(projected.begin(), projected.end(),
              [](const Projected& a, const Projected& b) { return a.x < b.x; });
    // For each catalogue star, its nearest picture star and the distance.
    std::vector<int> nearestField(catalogue.size(), -1);
    std::vector<double> nearestDistance(catalogue.size(), radius * radius);
    for (std::size_t f = 0; f < field.size(); ++f) {
        const ListedStar& s = field[f];
        auto it = std::lower_bound(projected.begin(), projected.end(), s.x - radius,
                                   [](const Projected& p, double x) { return p.x < x; });
        int best = -1;
        double bestDistance = radius * radius;
        for (; it != projected.end() && it->x <= s.x + radius; ++it) {
            const double d = std::pow(it->x - s.x, 2) + std::pow(it->y - s.y, 2);
            if (d < bestDistance) bestDistance = d, best = it->star;
        }
        if (best >= 0 && bestDistance < nearestDistance[best]) {
            nearestDistance[best] = bestDistance;
            nearestField[best] = static_cast<int>(f);
        }
    }
    Pairs pairs;
    for (std::size_t i = 0; i < catalogue.size(); ++i) {
        if (nearestField[i] < 0) continue;
        const ListedStar& s = field[nearestField[i]];
        pairs.add(s.x, s.y, catalogue[i].data(),
                  std::exp(-nearestDistance[i] / (2 * sigma * sigma)));
    }
    return pairs;
}

// How well the catalogue agrees with a solution: its stars' weights when
// paired with the listed stars within 3 pixels, as a spread of one.
double agreement(const sip_t& sip, const std::vector<Direction>& catalogue,
                 const std::vector<ListedStar>& field) {
    const Pairs pairs = nearestPairs(sip, catalogue, field, 3, 1);
    return std::accumulate(pairs.weight.begin(), pairs.weight.end(), 0.0);
}

std::vector<Direction> readCatalogue(const std::string& path) {
    std::vector<Direction> stars;
    rdlist_t* list = rdlist_open(path.c_str());
    if (!list) return stars;
    if (rd_t* rd = rdlist_read_field(list, nullptr)) {
        const int n = rd_n(rd);
        stars.resize(static_cast<std::size_t>(std::max(n, 0)));
        for (int i = 0; i < n; ++i) {
            double ra, dec;
            rd_getradec(rd, i, &ra, &dec);
            radecdeg2xyzarr(ra, dec, stars[static_cast<std::size_t>(i)].data());
        }
        rd_free(rd);
    }
    rdlist_close(list);
    return stars;
}

bool isCommentary(const char* key) {
    return std::strcmp(key, "COMMENT") == 0 || std::strcmp(key, "HISTORY") == 0;
}

// The solution file with `sip` for its WCS and the engine's commentary
// (what it matched, how sure it is), written whole or not at all.
bool rewriteSolution(const std::string& path, const sip_t& sip) {
    qfits_header* engines = anqfits_get_header2(path.c_str(), 0);
    if (!engines) return false;
    qfits_header* header = sip_create_header(&sip);
    char key[FITS_LINESZ + 1], value[FITS_LINESZ + 1], comment[FITS_LINESZ + 1],
        line[FITS_LINESZ + 1];
    for (int i = 0; i < qfits_header_n(engines); ++i) {
        if (qfits_header_getitem(engines, i, key, value, comment, line) != 0) continue;
        if (isCommentary(key)) qfits_header_add(header, key, value, comment, line);
    }
    qfits_header_destroy(engines);
    const std::string temporary = path + ".part";
    bool ok = false;
    if (std::FILE* f = platform::openFile(temporary, "wb")) {
        ok = qfits_header_dump(header, f) == 0;
        ok = std::fclose(f) == 0 && ok;
    }
    qfits_header_destroy(header);
    std::error_code ec;
    if (ok) std::filesystem::rename(platform::fsPath(temporary), platform::fsPath(path), ec);
    if (!ok || ec) std::filesystem::remove(platform::fsPath(temporary), ec);
    return ok && !ec;
}

} // namespace

SolutionFitResult fitSolutionToCatalogue(const SolutionFitFiles& files,
                                         const std::vector<ListedStar>& field, int order) {
    SolutionFitResult result;
    sip_t sip;
    std::memset(&sip, 0, sizeof sip);
    if (!sip_read_header_file_ext(files.solution.c_str(), 0, &sip)) return result;
    if (!platform::fileExists(files.catalogue)) return result;
    const std::vector<Direction> catalogue = readCatalogue(files.catalogue);
    order = std::clamp(order, 1, SIP_MAXORDER - 1);
    const sip_t engines = sip;

    // As the engine's annealing: pairs weighted as a normal spread that
    // narrows from a generous one (the solution is fitted to the quad's
    // four stars only) to the stars' own precision. The projection alone
    // first, then with the polynomials asked for; a pass that finds too few
    // pairs for them ends the fit.
    const double diagonal = std::hypot(sip.wcstan.imagew, sip.wcstan.imageh);
    double sigma = std::max(2.0, diagonal * 0.004);
    Pairs pairs;
    int fitted = 0; // the order fitted so far
    for (;;) {
        Pairs found = nearestPairs(sip, catalogue, field, 3 * sigma, sigma);
        const int next =
            fitted == 0 || (fitted == 1 && found.size() < fewestPairs(order)) ? 1 : order;
        sip_t candidate = sip;
        if (!fitPairs(found, next, candidate)) break;
        sip = candidate;
        fitted = next;
        pairs = std::move(found);
        if (sigma <= 1) break;
        sigma = std::max(1.0, sigma / 2);
    }
    // Kept unless the catalogue agrees with it far less than with the
    // engine's own solution (which, fitted to the quad alone, may agree
    // better near the quad, where a lens's distortion is not the fit's).
    if (fitted == 0 ||
        agreement(sip, catalogue, field) < 0.5 * agreement(engines, catalogue, field) ||
        !rewriteSolution(files.solution, sip))
        return result;
    result.fitted = true;
    result.pairs = pairs.size();
    result.rms = rmsDistance(pairs, sip);
    return result;
}

#else

SolutionFitResult fitSolutionToCatalogue(const SolutionFitFiles&, const std::vector<ListedStar>&,
                                         int) {
    return {};
}

#endif
