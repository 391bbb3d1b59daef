#include "readings/lens_choice.h"

#include "pictures/picture_kind.h"
#include "platform/numbers.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double kPi = 3.14159265358979323846;
// 35 mm film: 36 x 24 mm, the diagonal an equivalent focal length keeps.
constexpr double kFilmDiagonalMm = 43.2666;
// The widths a search of every width allows: the index files match fields
// from about a degree (their smallest quads) to the whole sky.
constexpr double kNarrowestDeg = 1, kWidestDeg = 180;
// A new preset's limits around the width that solved: a crop, a zoom lens
// turned a little or another camera body still fall inside.
constexpr double kPresetBelow = 0.8, kPresetAbove = 1.25;

double fieldDegrees(double sensorMm, double focalMm) {
    return 2 * std::atan(sensorMm / (2 * focalMm)) * 180 / kPi;
}

// "50 mm", "23.6 mm": whole millimetres without a decimal.
std::string millimetres(double mm) {
    const bool whole = std::abs(mm - std::round(mm)) < 0.05;
    return formatFixed(mm, whole ? 0 : 1) + " mm";
}

std::string degreesText(double deg) {
    return formatFixed(deg, 1) + "\xC2\xB0";
}
} // namespace

std::optional<LensEstimate> lensEstimateFrom(const ExifOptics& optics,
                                             std::optional<double> sensorWidthMm, double aspect) {
    const std::optional<double> sensor =
        optics.sensorWidthMm ? optics.sensorWidthMm : sensorWidthMm;
    if (optics.focalLengthMm && sensor && *sensor > 0)
        return LensEstimate{fieldDegrees(*sensor, *optics.focalLengthMm),
                            millimetres(*optics.focalLengthMm) + " on a " + millimetres(*sensor) +
                                " wide sensor"};
    if (optics.focalLength35mm && aspect > 0) {
        const double filmWidth = kFilmDiagonalMm * aspect / std::sqrt(aspect * aspect + 1);
        std::string basis = millimetres(*optics.focalLength35mm) + " on 35 mm film";
        if (optics.focalLengthMm) basis = millimetres(*optics.focalLengthMm) + " (" + basis + ")";
        return LensEstimate{fieldDegrees(filmWidth, *optics.focalLength35mm), basis};
    }
    return std::nullopt;
}

std::optional<LensEstimate> lensEstimateOf(const std::string& picture,
                                           std::optional<double> sensorWidthMm) {
    const auto optics = readExifOptics(picture);
    if (!optics) return std::nullopt;
    double aspect = 1.5;
    try {
        int width = 0, height = 0;
        pictureKind(picture).size(picture, width, height);
        if (width > 0 && height > 0) aspect = static_cast<double>(width) / height;
    } catch (const std::exception&) {
        // its shape unknown: a camera's usual 3:2
    }
    return lensEstimateFrom(*optics, sensorWidthMm, aspect);
}

std::optional<std::size_t> presetHolding(double widthDeg, const std::vector<TLens>& lenses) {
    for (std::size_t i = 0; i < lenses.size(); ++i)
        try {
            if (parseNumber(lenses[i].LOWERFOV) <= widthDeg &&
                widthDeg <= parseNumber(lenses[i].UPPERFOV))
                return i;
        } catch (const NumberError&) {
            // a preset whose widths are no numbers holds no width
        }
    return std::nullopt;
}

TLens presetForWidth(double widthDeg, const TLens& like, const std::vector<TLens>& existing) {
    TLens lens = like;
    const std::string base = "Field " + degreesText(widthDeg);
    lens.NAME = base;
    auto taken = [&](const std::string& name) {
        return std::any_of(existing.begin(), existing.end(),
                           [&](const TLens& l) { return l.NAME == name; });
    };
    for (int n = 2; taken(lens.NAME); ++n)
        lens.NAME = base + " (" + std::to_string(n) + ")";
    lens.LOWERFOV = formatFixed(std::floor(widthDeg * kPresetBelow * 10) / 10, 1);
    lens.UPPERFOV = formatFixed(std::ceil(widthDeg * kPresetAbove * 10) / 10, 1);
    return lens;
}

WidthSearch searchEveryWidth(Solver& solver, const std::string& picture, const TLens& like,
                             TStrings* memo) {
    TLens every = like;
    every.LOWERFOV = formatFixed(kNarrowestDeg, 0);
    every.UPPERFOV = formatFixed(kWidestDeg, 0);
    WidthSearch search;
    search.outcome = solver.solve(picture, solveOptionsFor(solver.workspace(), every), false, memo,
                                  search.solved);
    if (!search.solvedOk()) return search;
    int width = 0, height = 0;
    stagingKind(search.solved.chosen).size(search.solved.staged, width, height);
    search.widthDeg = search.solved.field.scale * width / 3600;
    return search;
}
