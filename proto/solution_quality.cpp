/*
 * Takes the match count and picture size from the header cards of a solution file.
 * readSolutionQuality loads the start of the file and solutionQualityOf walks through it in
 * 80-character steps until END.
 */
#include "proto/solution_quality.h"

#include "platform/folders.h"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr std::size_t kCard = 80;
constexpr std::size_t kMaxHeader = 2880 * 40; // far more cards than a solution has

// The number after `key` in a card, or 0 when the card has none.
double numberAfter(const std::string& card, std::size_t from) {
    const char* start = card.c_str() + from;
    char* end = nullptr;
    const double v = std::strtod(start, &end);
    // strtod leaves end at start when it finds no number.
    return end == start ? 0 : v;
}

} // namespace

SolveQuality solutionQualityOf(const std::string& header) {
    SolveQuality q;
    for (std::size_t at = 0; at + 8 <= header.size(); at += kCard) {
        const std::string card = header.substr(at, kCard);
        if (card.compare(0, 8, "END     ") == 0 || card == "END") break;
        const std::size_t eq = card.find('=');
        // The = must stand right after the 8-character keyword, at index 8.
        if (card.compare(0, 8, "IMAGEW  ") == 0 && eq == 8)
            q.width = numberAfter(card, eq + 1);
        else if (card.compare(0, 8, "IMAGEH  ") == 0 && eq == 8)
            q.height = numberAfter(card, eq + 1);
        else if (card.compare(0, 16, "COMMENT nmatch: ") == 0)
            q.matchedStars = static_cast<int>(numberAfter(card, 16));
    }
    if (q.matchedStars < 0) q.matchedStars = 0;
    // The size counts only as a pair, and the negated tests also catch NaN.
    if (!(q.width > 0) || !(q.height > 0)) q.width = q.height = 0;
    return q;
}

SolveQuality readSolutionQuality(const std::string& solutionFile) {
    std::FILE* f = platform::openFile(solutionFile, "rb");
    if (!f) return {};
    std::string header(kMaxHeader, '\0');
    // Cut to the bytes really read, so a shorter file leaves no padding to be parsed as cards.
    header.resize(std::fread(header.data(), 1, header.size(), f));
    std::fclose(f);
    return solutionQualityOf(header);
}
