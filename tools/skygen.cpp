// skygen: renders a sky picture for a known pointing.
//   skygen --ra DEG --dec DEG [--roll DEG] [--scale ARCSEC] [--size WxH]
//          [--time "YYYY:MM:DD HH:MM:SS"] [--seed N] [--noise-only]
//          [--nebula STRENGTH] [--bitpix 16|-32|8] [--levels STEP]
//          [--level-noise N] [--exposure F] --out FILE.jpg|FILE.fits
//   skygen --help
#include "platform/numbers.h"
#include "simulate/sky_simulator.h"

#include <cstdio>
#include <exception>
#include <string>

namespace {
// The options and their defaults, as `skygen --help` prints them.
std::string usage() {
    // The defaults come from the same practicePicture() that main starts from, so the figures
    // shown here follow it when it changes. Those written out in the text, such as nebula 0 and
    // exposure 1, have to be kept in step by hand.
    const SkyPictureSpec d = practicePicture();
    return "Usage: skygen --ra DEG --dec DEG [OPTION...] --out FILE.jpg|FILE.fits\n"
           "Renders the stars of the installed index files around a position, J2000.\n"
           "  --ra DEG, --dec DEG    the picture's centre, in degrees\n"
           "  --roll DEG             position angle of the top, north through east (default " +
           formatFixed(d.roll, 0) + ")\n" +
           "  --scale ARCSEC         arc-seconds per pixel (default " + formatFixed(d.scale, 0) +
           ")\n" + "  --size WxH             pixels (default " + std::to_string(d.width) + "x" +
           std::to_string(d.height) + ")\n" +
           "  --time \"YYYY:MM:DD HH:MM:SS\"  the EXIF shooting time (none without it)\n"
           "  --seed N               the noise's seed (default " +
           std::to_string(d.seed) + ")\n" +
           "  --noise-only           no stars: a picture that cannot be solved\n"
           "  --nebula STRENGTH      a nebulous glow, 0 (none, the default) to 1 (bright)\n"
           "  --bitpix 16|-32|8      a FITS picture's sample format (default " +
           std::to_string(d.fitsBitpix) + ")\n" +
           "  --levels STEP          a FITS picture of the JPEG's grey levels times STEP\n"
           "                         (64: 10-bit data in 16 bits; 1 with --bitpix 8)\n"
           "  --level-noise N        the JPEG's noise in grey levels (default " +
           formatFixed(d.levelNoise, 1) + ")\n" +
           "  --exposure F           the light's scale (default 1)\n" +
           "  --out FILE             the picture to write: JPEG, or FITS for .fits, .fit, .fts\n"
           "  --help                 this text\n";
}
} // namespace

int main(int argc, char** argv) {
    // An option that is not given keeps the value practicePicture() set.
    SkyPictureSpec shot = practicePicture();
    std::string out;
    try {
        // Options are taken from left to right in any order; when one is repeated, the last value
        // wins.
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            // Help ends the run at once with status 0, and nothing after it is looked at. An
            // unknown option before it is still reported as an error first.
            if (a == "--help" || a == "-h") {
                std::fputs(usage().c_str(), stdout);
                return 0;
            }
            // Takes the argument after the option and moves the loop's own i past it: with --ra at
            // i = 1 it returns argv[2] and leaves i at 2, so the loop goes on at 3. The text is
            // not checked for a leading dash, which is what lets "--dec -5.4" through. An option
            // standing last throws instead of reading beyond argv.
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw NumberError(a + " needs a value");
                return argv[++i];
            };
            // value() is called only in the branch that matches, so a plain switch such as
            // --noise-only does not swallow the argument after it.
            if (a == "--ra")
                shot.ra = parseNumber(value());
            else if (a == "--dec")
                shot.dec = parseNumber(value());
            else if (a == "--roll")
                shot.roll = parseNumber(value());
            else if (a == "--scale")
                shot.scale = parseNumber(value());
            else if (a == "--time")
                shot.time = value();
            else if (a == "--seed")
                shot.seed = static_cast<unsigned>(parseInteger(value()));
            else if (a == "--noise-only")
                shot.noiseOnly = true;
            else if (a == "--nebula")
                shot.nebula = parseNumber(value());
            else if (a == "--bitpix")
                shot.fitsBitpix = static_cast<int>(parseInteger(value()));
            else if (a == "--levels")
                shot.fitsLevelStep = static_cast<int>(parseInteger(value()));
            else if (a == "--level-noise")
                shot.levelNoise = parseNumber(value());
            else if (a == "--exposure")
                shot.exposure = parseNumber(value());
            else if (a == "--out")
                out = value();
            else if (a == "--size") {
                std::string s = value();
                // Split at the first small x: in "3000x2000" it is at 4, so the width is the 4
                // characters before it and the height starts at 5. A capital X is not found and is
                // refused.
                auto x = s.find('x');
                if (x == std::string::npos) throw NumberError("--size takes WxH");
                shot.width = static_cast<int>(parseInteger(s.substr(0, x)));
                shot.height = static_cast<int>(parseInteger(s.substr(x + 1)));
            } else
                throw NumberError("unknown option " + a);
        }
        // Checked once all options are read, since --out may stand anywhere, and before any
        // rendering is done. An empty name counts as none.
        if (out.empty()) throw NumberError("--out FILE.jpg is needed");
        // Kept inside the try, so a failed rendering that throws is reported in the same way as a
        // wrong option.
        renderSkyPicture(shot, out);
    } catch (const std::exception& e) {
        // One line on stderr and status 2: "--foo" gives "skygen: unknown option --foo", followed
        // by the hint.
        std::fprintf(stderr, "skygen: %s (skygen --help lists the options)\n", e.what());
        return 2;
    }
    return 0;
}
