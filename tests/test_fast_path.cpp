// The pieces of the star-list path that need no solver: what the engine in
// the tool makes of the parameter text, the shooting time read from a
// JPEG's own EXIF block, and the noise of a picture's levels.
#include "pictures/exif_time.h"
#include "pointer/an_parameters.h"
#include "solve/solver_engine.h"
#include "solve/star_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace {

using Depths = std::vector<std::pair<int, int>>;

TEST(EngineParams, TheSuitesTextAndWhatOnlySolveFieldDoes) {
    struct Case {
        std::string text;
        bool understood;
        bool crpixCenter;
        EngineParams::Units units;
        Depths depths;
        int tweakOrder;
    };
    using U = EngineParams::Units;
    const Case cases[] = {
        {DEFAULT_PARAM, true, true, U::DegWidth, {{1, 10}, {11, 20}, {21, 30}, {31, 40}}, 2},
        {"-u arcsecperpix --depth 5-30 -t 3", true, false, U::ArcsecPerPixel, {{5, 30}}, 3},
        {"--scale-units arcminwidth -d 20,50", true, false, U::ArcminWidth, {{1, 20}, {21, 50}}, 2},
        {"", true, false, U::DegWidth, {}, 2},
        // Only solve-field knows these: the list goes to solve-field.
        {"--no-plots --guess-scale", false, false, U::DegWidth, {}, 2},
        {"-u furlongs", false, false, U::DegWidth, {}, 2},
        {"--depth 10,5", false, false, U::DegWidth, {}, 2},
        {"--depth", false, false, U::DegWidth, {}, 2},
        {"--cpulimit soon", false, false, U::DegWidth, {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = engineParams(c.text);
        ASSERT_EQ(p.has_value(), c.understood);
        if (!p) continue;
        EXPECT_EQ(p->crpixCenter, c.crpixCenter);
        EXPECT_EQ(p->units, c.units);
        EXPECT_EQ(p->depths, c.depths);
        EXPECT_EQ(p->tweakOrder, c.tweakOrder);
    }
}

// The strict first step of a blind search: the text's steps over the
// brightest 20 stars (at least its first step), half the code tolerance
// (never looser than the text's own); everything else as the text asks.
TEST(EngineParams, TheStrictFirstStepSearchesTheBrightestStarsMoreTightly) {
    struct Case {
        std::string text;
        Depths depths;
        double tolerance;
    };
    const Case cases[] = {
        {DEFAULT_PARAM, {{1, 10}, {11, 20}}, 0.005},
        {"-d 20,50", {{1, 20}}, 0.005},
        {"--depth 5-30", {{5, 30}}, 0.005}, // the first step, even past the 20th star
        {"", {{1, 20}}, 0.005},             // the engine's own depths: the brightest 20
        {"--depth 10,20 --code-tolerance 0.002", {{1, 10}, {11, 20}}, 0.002},
        {"-c 0.02 -d 40", {{1, 40}}, 0.005},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto p = engineParams(c.text);
        ASSERT_TRUE(p.has_value());
        const EngineParams strict = strictFirstStep(*p);
        EXPECT_EQ(strict.depths, c.depths);
        EXPECT_DOUBLE_EQ(strict.codeTolerance, c.tolerance);
        EXPECT_EQ(strict.crpixCenter, p->crpixCenter);
        EXPECT_EQ(strict.units, p->units);
        EXPECT_EQ(strict.tweakOrder, p->tweakOrder);
    }
    // The text's own tolerance reaches the engine as given.
    EXPECT_DOUBLE_EQ(engineParams("-c 0.02")->codeTolerance, 0.02);
    EXPECT_DOUBLE_EQ(engineParams(DEFAULT_PARAM)->codeTolerance, 0.0);
    EXPECT_FALSE(engineParams("--code-tolerance tight").has_value());
}

// A blind search's strict steps: the likely parity alone, then the other,
// unless the text fixes the parity or none is likely; each step strict.
TEST(EngineParams, TheStrictStepsSearchTheLikelyParityFirst) {
    using P = Parity;
    struct Case {
        std::string text;
        Parity likely;
        std::vector<Parity> steps;
    };
    const Case cases[] = {
        {DEFAULT_PARAM, P::Negative, {P::Negative, P::Positive}},
        {DEFAULT_PARAM, P::Positive, {P::Positive, P::Negative}},
        {DEFAULT_PARAM, P::Both, {P::Both}},
        {DEFAULT_PARAM + " --parity pos", P::Negative, {P::Positive}},
        {"--parity neg", P::Positive, {P::Negative}},
        {"--parity both", P::Negative, {P::Negative, P::Positive}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + " likely " + std::to_string(static_cast<int>(c.likely)));
        const auto p = engineParams(c.text);
        ASSERT_TRUE(p.has_value());
        std::vector<Parity> parities;
        for (const EngineParams& step : strictSteps(*p, c.likely)) {
            parities.push_back(step.parity);
            EXPECT_EQ(step.depths, strictFirstStep(*p).depths);
            EXPECT_DOUBLE_EQ(step.codeTolerance, strictFirstStep(*p).codeTolerance);
        }
        EXPECT_EQ(parities, c.steps);
    }
    EXPECT_EQ(engineParams("--parity pos")->parity, P::Positive);
    EXPECT_EQ(engineParams(DEFAULT_PARAM)->parity, P::Both);
    EXPECT_FALSE(engineParams("--parity sideways").has_value());
}

// A JPEG's start: SOI, a JFIF block, the given blocks, then the picture data's marker.
std::string jpegWith(const std::vector<std::string>& blocks) {
    std::string out = "\xFF\xD8";
    out += std::string("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
    for (const auto& b : blocks)
        out += b;
    out += "\xFF\xDA\x00\x02";
    return out;
}

std::string block(unsigned char marker, const std::string& body) {
    const std::size_t n = body.size() + 2;
    std::string out = {'\xFF', static_cast<char>(marker), static_cast<char>(n >> 8),
                       static_cast<char>(n & 0xFF)};
    return out + body;
}

// An Exif APP1 block as cameras write it: IFD0 pointing at the Exif IFD, which
// holds DateTimeOriginal (and OffsetTimeOriginal).
struct ExifSpec {
    bool little = true;
    bool exifPointer = true;
    std::string date = "2026:12:15 03:00:00";
    std::optional<std::string> offset;
    std::uint32_t exifIfdShift = 0; // moves the pointer off its IFD
};

std::string exifBlock(const ExifSpec& s) {
    std::string t;
    auto u16 = [&](std::uint16_t v) {
        if (s.little)
            t += {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)};
        else
            t += {static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)};
    };
    auto u32 = [&](std::uint32_t v) {
        if (s.little)
            u16(v & 0xFFFF), u16(v >> 16);
        else
            u16(v >> 16), u16(v & 0xFFFF);
    };
    t += s.little ? "II" : "MM";
    u16(42);
    u32(8);
    // IFD0: one entry.
    const std::uint32_t exifIfd = 8 + 2 + 12 + 4;
    u16(1);
    u16(s.exifPointer ? 0x8769 : 0x0110); // the Exif IFD, or the camera model
    u16(4);
    u32(1);
    u32(exifIfd + s.exifIfdShift);
    u32(0);
    const std::uint16_t n = s.offset ? 2 : 1;
    const std::uint32_t data = exifIfd + 2 + 12 * n + 4;
    u16(n);
    u16(0x9003);
    u16(2);
    u32(static_cast<std::uint32_t>(s.date.size() + 1));
    u32(data);
    if (s.offset) {
        u16(0x9011);
        u16(2);
        u32(7);
        u32(data + static_cast<std::uint32_t>(s.date.size() + 1));
    }
    u32(0);
    t += s.date + '\0';
    if (s.offset) t += *s.offset + '\0';
    return block(0xE1, std::string("Exif\0\0", 6) + t);
}

TEST(ExifTime, ReadFromTheJpegsOwnBlock) {
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> date, offset;
    };
    ExifSpec big;
    big.little = false;
    ExifSpec withOffset;
    withOffset.offset = "+02:00";
    ExifSpec noPointer;
    noPointer.exifPointer = false;
    ExifSpec astray;
    astray.exifIfdShift = 100000;
    const std::string xmp = block(0xE1, "http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>");
    const std::string whole = jpegWith({exifBlock(withOffset)});
    const Case cases[] = {
        {"little-endian, with offset", whole, "2026:12:15 03:00:00", "+02:00"},
        {"big-endian, no offset", jpegWith({exifBlock(big)}), "2026:12:15 03:00:00", std::nullopt},
        {"after an XMP block", jpegWith({xmp, exifBlock(ExifSpec{})}), "2026:12:15 03:00:00",
         std::nullopt},
        {"no Exif IFD", jpegWith({exifBlock(noPointer)}), std::nullopt, std::nullopt},
        {"Exif IFD beyond the block", jpegWith({exifBlock(astray)}), std::nullopt, std::nullopt},
        {"cut inside the block", whole.substr(0, whole.size() - 30), std::nullopt, std::nullopt},
        {"after the picture data", jpegWith({}) + exifBlock(ExifSpec{}), std::nullopt,
         std::nullopt},
        {"not a JPEG", "GIF89a" + exifBlock(ExifSpec{}), std::nullopt, std::nullopt},
        {"empty", "", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto tags = parseExifShootingTags(c.bytes);
        ASSERT_EQ(tags.has_value(), c.date.has_value());
        if (!tags) continue;
        EXPECT_EQ(tags->dateTimeOriginal, *c.date);
        EXPECT_EQ(tags->offsetTimeOriginal, c.offset);
    }
    // Every cut of a good block is refused or read whole (and, under the
    // sanitizers, never read past its end).
    for (std::size_t n = 0; n < whole.size(); ++n) {
        if (auto tags = parseExifShootingTags(whole.substr(0, n))) {
            EXPECT_EQ(tags->dateTimeOriginal, "2026:12:15 03:00:00") << n;
        }
    }
}

// Levels rounded onto a step, as a camera of fewer bits scales its data into
// 16 (x64, x256) or an 8-bit camera writes it (step 1): the noise is found
// between the steps, within a tenth, even where most differences are 0 or
// one step (the rounding's own, a twelfth of a step squared, with it), and
// the step is found. Levels on no step are measured as they are.
TEST(LevelNoise, FoundBetweenTheStepsOfScaledLevels) {
    struct Case {
        double step, sigma; // sigma in steps
    };
    const Case cases[] = {{1, 0.6}, {1, 1.2}, {1, 3}, {64, 0.6}, {64, 1.5}, {256, 0.8}, {0, 20}};
    const int w = 800, h = 600;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "step " << c.step << ", sigma " << c.sigma);
        std::mt19937 rng(7);
        const double unit = c.step > 0 ? c.step : 1;
        std::normal_distribution<double> noise(0, c.sigma * unit);
        std::vector<float> levels(static_cast<std::size_t>(w) * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // A sky that brightens across the picture, under the noise.
                double v = 30 * unit + x * 0.01 * unit + noise(rng);
                if (c.step > 0) v = std::round(v / c.step) * c.step;
                levels[static_cast<std::size_t>(y) * w + x] = static_cast<float>(v);
            }
        const double rounded = std::sqrt(c.sigma * c.sigma + (c.step > 0 ? 1.0 / 12 : 0.0));
        const LevelNoise n = measureNoise(levels.data(), w, h);
        EXPECT_DOUBLE_EQ(n.step, c.step);
        EXPECT_NEAR(n.sigma / unit, rounded, 0.1 * rounded);
        // White noise meets the extractor's threshold as its pixels show it.
        EXPECT_NEAR(n.detection / unit, rounded, 0.15 * rounded);
        if (c.step == 1) {
            std::vector<unsigned char> bytes(levels.begin(), levels.end());
            const LevelNoise b = measureNoise(bytes.data(), w, h);
            EXPECT_DOUBLE_EQ(b.step, 1);
            EXPECT_NEAR(b.sigma, rounded, 0.1 * rounded);
        }
    }
}

// Noise spread over neighbouring pixels (each the mean of four, as a JPEG's
// smoothing or a decoder's scaling spreads it) shows less in each pixel than
// it makes stand out once smoothed as the extractor smooths: the detection
// noise is the larger, where white noise gives both alike.
TEST(LevelNoise, NoiseSpreadOverNeighboursCountsForWhatItMakesStandOut) {
    const int w = 800, h = 600;
    std::mt19937 rng(3);
    std::normal_distribution<double> noise(0, 4);
    std::vector<double> white(static_cast<std::size_t>(w + 1) * (h + 1));
    for (double& v : white)
        v = noise(rng);
    std::vector<float> spread(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const std::size_t at = static_cast<std::size_t>(y) * (w + 1) + x;
            spread[static_cast<std::size_t>(y) * w + x] = static_cast<float>(
                100 + (white[at] + white[at + 1] + white[at + w + 1] + white[at + w + 2]) / 4);
        }
    const LevelNoise n = measureNoise(spread.data(), w, h);
    EXPECT_NEAR(n.sigma, 2.0, 0.2);
    EXPECT_GT(n.detection, 1.5 * n.sigma);
}

} // namespace
