#include "alignment/axis_uncertainty.h"

#include "alignment/alignment.h"
#include "platform/numbers.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>

namespace {

constexpr double PI = std::numbers::pi;
constexpr double ARCSEC = PI / 648000;
constexpr double SECOND = 1.0 / 86400; // of a day
// The sky turns by this much more than a turn per civil day.
constexpr double SIDEREAL_EXCESS = 0.00273790935;

struct V3 {
    double x = 0, y = 0, z = 0;
};
V3 operator+(V3 a, V3 b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
V3 operator-(V3 a, V3 b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
V3 operator*(double k, V3 a) {
    return {k * a.x, k * a.y, k * a.z};
}
double dot(V3 a, V3 b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
V3 cross(V3 a, V3 b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
V3 unit(V3 a) {
    return (1 / std::sqrt(dot(a, a))) * a;
}
V3 vectorOf(double ra, double dec) {
    return {std::cos(dec) * std::cos(ra), std::cos(dec) * std::sin(ra), std::sin(dec)};
}
void raDecOf(V3 v, double& ra, double& dec) {
    ra = std::atan2(v.y, v.x);
    dec = std::atan2(v.z, std::hypot(v.x, v.y));
}

// The plane square to a direction: east and north of it, or, at a pole,
// the first two axes of the frame. Both ends of the covariance use this one
// rule, so a carried covariance stays in step with its axis.
struct Basis {
    V3 e1, e2;
};
Basis basisAt(V3 a) {
    const V3 east = cross({0, 0, 1}, a);
    const V3 e1 = dot(east, east) > 1e-20 ? unit(east) : V3{1, 0, 0};
    return {e1, cross(a, e1)};
}

// A direction moved by (u, v) radians in its plane.
void moved(double ra, double dec, double u, double v, double& raOut, double& decOut) {
    const V3 a = vectorOf(ra, dec);
    const Basis b = basisAt(a);
    raDecOf(unit(a + u * b.e1 + v * b.e2), raOut, decOut);
}

// One input of a computation: how to move it by a step, and its error.
struct Input {
    std::function<void(double step)> move; // moves the input; step 0 puts it back
    double sigma = 0;
};

// The covariance of `axis()` (a direction, as R.A. and Dec.) from the inputs'
// errors by central differences, plus what `carried` adds through
// `carriedInputs` (two inputs: the moves along e1 and e2 of an axis whose
// covariance is `carried`).
AxisCovariance propagate(const std::function<void(double& ra, double& dec)>& axis,
                         const std::vector<Input>& inputs, const Input* carriedInputs = nullptr,
                         const AxisCovariance& carried = {}) {
    double ra0, dec0;
    axis(ra0, dec0);
    const V3 a0 = vectorOf(ra0, dec0);
    const Basis b = basisAt(a0);
    auto column = [&](const Input& in, double h) {
        double ra, dec;
        in.move(h);
        axis(ra, dec);
        V3 plus = vectorOf(ra, dec);
        in.move(-h);
        axis(ra, dec);
        V3 minus = vectorOf(ra, dec);
        in.move(0);
        // The reading gives one end of the axis: keep it on the same end.
        if (dot(plus, a0) < 0) plus = -1 * plus;
        if (dot(minus, a0) < 0) minus = -1 * minus;
        const V3 d = (1 / (2 * h)) * (plus - minus);
        return std::array<double, 2>{dot(d, b.e1), dot(d, b.e2)};
    };
    AxisCovariance c;
    for (const Input& in : inputs) {
        if (!(in.sigma > 0)) continue;
        const auto j = column(in, std::min(in.sigma, 1e-6));
        c.xx += in.sigma * in.sigma * j[0] * j[0];
        c.xy += in.sigma * in.sigma * j[0] * j[1];
        c.yy += in.sigma * in.sigma * j[1] * j[1];
    }
    if (carriedInputs) {
        const auto j1 = column(carriedInputs[0], 1e-6), j2 = column(carriedInputs[1], 1e-6);
        // J C J^T, J's columns j1 and j2.
        const double a = j1[0], bb = j2[0], cc = j1[1], d = j2[1];
        const double p = carried.xx, q = carried.xy, r = carried.yy;
        c.xx += a * a * p + 2 * a * bb * q + bb * bb * r;
        c.xy += a * cc * p + (a * d + bb * cc) * q + bb * d * r;
        c.yy += cc * cc * p + 2 * cc * d * q + d * d * r;
    }
    return c;
}

// The inputs of one orientation (centre along e1 and e2, rotation), moving
// ra, dec and rot about their present values.
void orientationInputs(double& ra, double& dec, double& rot, const PlacementError& e,
                       std::vector<Input>& inputs) {
    const double ra0 = ra, dec0 = dec, rot0 = rot;
    double* pra = &ra;
    double* pdec = &dec;
    double* prot = &rot;
    inputs.push_back({[=](double h) { moved(ra0, dec0, h, 0, *pra, *pdec); }, e.centre});
    inputs.push_back({[=](double h) { moved(ra0, dec0, 0, h, *pra, *pdec); }, e.centre});
    inputs.push_back({[=](double h) { *prot = rot0 + h; }, e.rotation});
}

// The probability that a 2-D normal error of deviations s1, s2 along its
// principal directions lies within radius r.
double probabilityWithin(double r, double s1, double s2) {
    if (s2 <= 1e-9 * s1) return std::erf(r / (s1 * std::sqrt(2.0)));
    // x = r sin t, the other coordinate within sqrt(r^2 - x^2) = r cos t.
    const int n = 400; // even, Simpson's rule over t in [-pi/2, pi/2]
    const double h = PI / n;
    double sum = 0;
    for (int i = 0; i <= n; ++i) {
        const double t = -PI / 2 + i * h;
        const double x = r * std::sin(t), c = r * std::cos(t);
        const double f = std::exp(-x * x / (2 * s1 * s1)) / (s1 * std::sqrt(2 * PI)) *
                         std::erf(c / (s2 * std::sqrt(2.0))) * c;
        sum += f * (i == 0 || i == n ? 1 : (i % 2 ? 4 : 2));
    }
    return sum * h / 3;
}

} // namespace

namespace {

// What the solve says, or what is assumed where it says nothing.
struct Stars {
    int n;
    double pixels, width, height; // error per coordinate; the picture's size
};
Stars starsOf(const SolveQuality& q, double scaleArcsec) {
    Stars s;
    s.n = q.matchedStars > 0 ? std::max(q.matchedStars, 4) : kAssumedMatchedStars;
    s.pixels = kAssumedStarErrorPixels;
    if (q.residualArcsec > 0 && scaleArcsec > 0) {
        // An RMS distance is two coordinates; the fit took kFitTerms of each.
        s.pixels = q.residualArcsec / std::sqrt(2.0) / scaleArcsec;
        if (s.n > kFitTerms) s.pixels *= std::sqrt(double(s.n) / (s.n - kFitTerms));
    }
    s.width = q.width > 0 ? q.width : kAssumedPictureSize;
    s.height = q.height > 0 ? q.height : kAssumedPictureSize;
    return s;
}

// Stars fall where they fall: a few stars leave the fit less well held than
// evenly spread ones would. The variance grows about as n / (n - k), k found
// by fitting randomly placed stars (5 at the centre, 9 for the rotation).
double spreadFactor(int n, int k) {
    return n / std::max(double(n - k), n / 4.0);
}

} // namespace

double positionError(const SolveQuality& q, double scaleArcsec, double offsetX, double offsetY) {
    const Stars s = starsOf(q, scaleArcsec);
    // The variance of a quadratic fit's value at (u, v), the picture spanning
    // -1..1 both ways with stars spread evenly: sigma^2 / n a^T G^-1 a, with
    // a = (1, u, v, u^2, uv, v^2) and G the mean of a a^T over the picture.
    // Odd terms stand alone (E u^2 = 1/3, E u^2 v^2 = 1/9); 1, u^2 and v^2
    // share the 3 x 3 block below (E u^4 = 1/5).
    const double u = 2 * offsetX / s.width, v = 2 * offsetY / s.height;
    const double g[3][3] = {
        {1, 1.0 / 3, 1.0 / 3}, {1.0 / 3, 1.0 / 5, 1.0 / 9}, {1.0 / 3, 1.0 / 9, 1.0 / 5}};
    const double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) -
                       g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
                       g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
    double inv[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            inv[i][j] = (g[r0][c0] * g[r1][c1] - g[r0][c1] * g[r1][c0]) / det;
        }
    const double even[3] = {1, u * u, v * v};
    double quad = 3 * u * u + 3 * v * v + 9 * u * u * v * v;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            quad += even[i] * inv[i][j] * even[j];
    const double pixels = s.pixels * std::sqrt(quad / s.n * spreadFactor(s.n, 5));
    return pixels * std::max(scaleArcsec, 0.0) * ARCSEC;
}

PlacementError pictureError(const SolveQuality& q, double scaleArcsec) {
    const Stars s = starsOf(q, scaleArcsec);
    PlacementError e;
    e.centre = positionError(q, scaleArcsec, 0, 0);
    e.rotation = s.pixels * std::sqrt(3 * (1 / (s.width * s.width) + 1 / (s.height * s.height)) /
                                      s.n * spreadFactor(s.n, 9));
    e.time = kTimeErrorSeconds * SECOND;
    return e;
}

double coverageRadius(const AxisCovariance& c, double coverage) {
    // Principal deviations of the 2 x 2 covariance.
    const double mean = (c.xx + c.yy) / 2;
    const double spread = std::hypot((c.xx - c.yy) / 2, c.xy);
    const double s1 = std::sqrt(std::max(0.0, mean + spread));
    const double s2 = std::sqrt(std::max(0.0, mean - spread));
    if (!(s1 > 0)) return 0;
    double lo = 0, hi = 4 * s1;
    while (probabilityWithin(hi, s1, s2) < coverage)
        hi *= 2;
    for (int i = 0; i < 60; ++i) {
        const double mid = (lo + hi) / 2;
        (probabilityWithin(mid, s1, s2) < coverage ? lo : hi) = mid;
    }
    return (lo + hi) / 2;
}

double coverageArcmin(const AxisCovariance& c, double coverage) {
    return coverageRadius(c, coverage) / PI * 180 * 60;
}

AxisCovariance withModelErrors(AxisCovariance c, double refraction, double poleDistance) {
    constexpr double siderealTurnPerSecond = 2 * PI * 1.00273790935 / 86400;
    const double air = kRefractionUncertainty * refraction;
    const double clock = siderealTurnPerSecond * kClockErrorSeconds * std::sin(poleDistance);
    const double flex = kMountFlexArcmin / 60 / 180 * PI;
    // One-directional terms spread over both coordinates: their variance halved each.
    const double added = (air * air + clock * clock) / 2 + flex * flex;
    c.xx += added;
    c.yy += added;
    return c;
}

double withModelErrorsArcmin(double solvesArcmin, double refraction, double poleDistance) {
    // The solve's part is round: its radius is its deviation times
    // sqrt(-2 ln(1 - coverage)).
    const double sigma = solvesArcmin / 60 / 180 * PI / std::sqrt(-2 * std::log(1 - kAxisCoverage));
    return coverageArcmin(
        withModelErrors({sigma * sigma, 0, sigma * sigma}, refraction, poleDistance));
}

AxisCovariance twoPictureCovariance(const PictureSolution& first, const PictureSolution& second) {
    PictureSolution p1 = first, p2 = second;
    std::vector<Input> inputs;
    orientationInputs(p1.ra, p1.dec, p1.rotation, first.error, inputs);
    orientationInputs(p2.ra, p2.dec, p2.rotation, second.error, inputs);
    // The turn of the sky between the two shooting times: both times' errors,
    // and the civil day the reading counts for a turn of the sky.
    const double elapsed = std::fabs(second.time - first.time);
    const double timeError =
        std::sqrt(first.error.time * first.error.time + second.error.time * second.error.time +
                  std::pow(elapsed * SIDEREAL_EXCESS, 2));
    const double t2 = second.time;
    inputs.push_back({[&p2, t2](double h) { p2.time = t2 + h; }, timeError});
    auto axis = [&](double& ra, double& dec) {
        const AxisReading r = readAxis(p1, p2);
        ra = r.raAxe, dec = r.decAxe;
    };
    return propagate(axis, inputs);
}

AxisCovariance carriedCovariance(const AxisCovariance& carried, double raAxe, double decAxe,
                                 const PictureSolution& current, const PictureSolution& adjusted) {
    PictureSolution c = current, n = adjusted;
    double ra = raAxe, dec = decAxe;
    std::vector<Input> inputs;
    orientationInputs(c.ra, c.dec, c.rotation, current.error, inputs);
    orientationInputs(n.ra, n.dec, n.rotation, adjusted.error, inputs);
    const Input axisMoves[2] = {
        {[&, raAxe, decAxe](double h) { moved(raAxe, decAxe, h, 0, ra, dec); }, 0},
        {[&, raAxe, decAxe](double h) { moved(raAxe, decAxe, 0, h, ra, dec); }, 0}};
    auto axis = [&](double& raOut, double& decOut) {
        const AdjustedAxis a = readAdjustedAxis(c.ra, c.dec, c.rotation, ra, dec, n);
        raOut = a.raAxe, decOut = a.decAxe;
    };
    return propagate(axis, inputs, axisMoves, carried);
}

double poleUncertaintyArcmin(const SolveQuality& q, double scaleArcsec, double offsetX,
                             double offsetY, double coverage) {
    const double e = positionError(q, scaleArcsec, offsetX, offsetY);
    return coverageArcmin({e * e, 0, e * e}, coverage);
}

void addUncertainty(Advice& advice, double arcmin) {
    const std::size_t at = advice.total.find('\'');
    const std::string text = " " + uncertaintyText(arcmin);
    if (at == std::string::npos)
        advice.total += text;
    else
        advice.total.insert(at + 1, text);
}

std::string uncertaintyText(double arcmin) {
    if (!(arcmin >= 0)) return "\xC2\xB1 ?";
    // Rounded up: an uncertainty is never stated smaller than it is.
    return "\xC2\xB1 " + formatFixed(std::max(0.0, std::ceil(arcmin * 10 - 1e-9)) / 10, 1) + "'";
}
