// aimkit simulate: a sky picture rendered for a known pointing.
#include "console/commands.h"
#include "polar/exiftool.h"
#include "simulate/sky_simulator.h"

namespace {

int simulate(CommandContext&, const Arguments& args) {
    if (!args.has("--ra") || !args.has("--dec") || !args.has("--out"))
        throw UsageError("simulate needs --ra, --dec and --out");
    SkyPictureSpec shot;
    shot.ra = *args.number("--ra");
    shot.dec = *args.number("--dec");
    if (auto v = args.number("--roll")) shot.roll = *v;
    if (auto v = args.number("--scale")) shot.scale = *v;
    if (auto v = args.number("--seed")) shot.seed = static_cast<unsigned>(*v);
    if (auto v = args.number("--bitpix")) {
        if (*v != 16 && *v != -32) throw UsageError("--bitpix takes 16 or -32");
        shot.fitsBitpix = static_cast<int>(*v);
    }
    if (auto size = args.value("--size")) {
        auto x = size->find('x');
        if (x == std::string::npos) throw UsageError("--size takes WxH");
        shot.width = static_cast<int>(*Arguments::numberOf("--size", size->substr(0, x)));
        shot.height = static_cast<int>(*Arguments::numberOf("--size", size->substr(x + 1)));
    }
    if (auto time = args.value("--time")) {
        DATETIMEEXIF(*time); // a shooting time that exists
        shot.time = *time;
    }
    renderSkyPicture(shot, *args.value("--out"));
    return kSolved;
}

} // namespace

Command simulateCommand() {
    return {"simulate",
            "",
            "renders a sky picture for a known pointing, to practise without a clear night",
            "  Renders a sky picture (J2000 centre, roll from north through east) from the\n"
            "  installed star catalogue, with the EXIF shooting time and size. A FILE whose\n"
            "  name ends in .fits, .fit or .fts is written as a FITS picture (16-bit, or\n"
            "  float with --bitpix -32) whose DATE-OBS is the shooting time, in UTC; one\n"
            "  ending in .dng as a camera RAW file (a DNG of an RGGB sensor).",
            {{"--ra", "DEG", "the centre's right ascension, J2000", "", true},
             {"--dec", "DEG", "the centre's declination, J2000", "", true},
             {"--roll", "DEG", "the field's rotation, from north through east"},
             {"--scale", "ARCSEC", "arc-seconds per pixel"},
             {"--size", "WxH", "the picture's size in pixels"},
             {"--time", "\"YYYY:MM:DD HH:MM:SS\"", "the EXIF shooting time"},
             {"--out", "FILE.jpg", "the picture to write (.jpg, or .fits for FITS)", "", true},
             {"--bitpix", "16|-32", "a FITS picture's pixels: 16-bit or float"},
             {"--seed", "N", "the noise's seed"}},
            {}, // no --json
            simulate};
}
