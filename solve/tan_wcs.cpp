/*
 * Turns FITS header text into a tangent-plane solution and projects sky positions through it to
 * picture pixels. Reading a file hands its leading bytes to the parser, which yields a solution
 * only if the eight needed cards are numeric and the CD matrix can be inverted. The projection
 * relies on that, since it divides by the determinant without testing it.
 */
#include "solve/tan_wcs.h"

#include "platform/folders.h"
#include "platform/numbers.h"

#include <cmath>
#include <map>
#include <numbers>

std::optional<TanWcs> parseTanWcs(const std::string& header) {
    std::map<std::string, double> cards;
    for (std::size_t at = 0; at + 80 <= header.size(); at += 80) {
        const std::string card = header.substr(at, 80);
        // The rest must be blank, so a keyword that merely begins with END does not stop the scan.
        if (card.compare(0, 3, "END") == 0 && card.find_first_not_of(' ', 3) == std::string::npos)
            break;
        if (card.size() < 10 || card[8] != '=') continue;
        std::string key = card.substr(0, 8);
        key.erase(key.find_last_not_of(' ') + 1);
        std::string value = card.substr(10);
        value = value.substr(0, value.find('/'));
        try {
            // A repeated keyword keeps its last numeric value; text values are skipped.
            cards[key] = parseNumber(value);
        } catch (const NumberError&) {
        }
    }
    TanWcs w;
    struct Key {
        const char* name;
        double* value;
    } keys[] = {{"CRVAL1", &w.crval1}, {"CRVAL2", &w.crval2}, {"CRPIX1", &w.crpix1},
                {"CRPIX2", &w.crpix2}, {"CD1_1", &w.cd11},    {"CD1_2", &w.cd12},
                {"CD2_1", &w.cd21},    {"CD2_2", &w.cd22}};
    for (const auto& k : keys) {
        auto it = cards.find(k.name);
        if (it == cards.end()) return std::nullopt;
        *k.value = it->second;
    }
    if (w.cd11 * w.cd22 - w.cd12 * w.cd21 == 0) return std::nullopt;
    return w;
}

std::optional<TanWcs> readTanWcs(const std::string& path) {
    std::string text;
    if (!platform::readRegularFile(path, text)) return std::nullopt;
    // At most 20 FITS blocks of 2880 bytes, or 720 cards, are parsed.
    return parseTanWcs(text.substr(0, 2880 * 20));
}

bool skyToPixel(const TanWcs& w, double ra, double dec, double& x, double& y) {
    constexpr double DEG = std::numbers::pi / 180;
    const double ra0 = w.crval1 * DEG, dec0 = w.crval2 * DEG;
    const double cosc =
        std::sin(dec0) * std::sin(dec) + std::cos(dec0) * std::cos(dec) * std::cos(ra - ra0);
    // cosc is the cosine of the distance from the tangent point; at 90 degrees or more nothing
    // projects, and x and y stay unset.
    if (cosc <= 1e-6) return false;
    // Standard coordinates, degrees.
    const double xi = std::cos(dec) * std::sin(ra - ra0) / cosc / DEG;
    const double eta =
        (std::cos(dec0) * std::sin(dec) - std::sin(dec0) * std::cos(dec) * std::cos(ra - ra0)) /
        cosc / DEG;
    const double det = w.cd11 * w.cd22 - w.cd12 * w.cd21;
    // Inverts the CD matrix: with cd11 -0.001, cd22 0.001 and no cross terms, xi 0.1 gives dx
    // -100.
    const double dx = (w.cd22 * xi - w.cd12 * eta) / det;
    const double dy = (-w.cd21 * xi + w.cd11 * eta) / det;
    x = w.crpix1 + dx - 1;
    y = w.crpix2 + dy - 1;
    return true;
}
