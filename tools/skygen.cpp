// skygen: renders a sky picture for a known pointing.
//   skygen --ra DEG --dec DEG [--roll DEG] [--scale ARCSEC] [--size WxH]
//          [--time "YYYY:MM:DD HH:MM:SS"] [--seed N] [--noise-only]
//          [--nebula STRENGTH] [--bitpix 16|-32] --out FILE.jpg|FILE.fits
#include "platform/numbers.h"
#include "simulate/sky_simulator.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    SkyPictureSpec shot;
    std::string out;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw NumberError(a + " needs a value");
                return argv[++i];
            };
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
            else if (a == "--out")
                out = value();
            else if (a == "--size") {
                std::string s = value();
                auto x = s.find('x');
                if (x == std::string::npos) throw NumberError("--size takes WxH");
                shot.width = static_cast<int>(parseInteger(s.substr(0, x)));
                shot.height = static_cast<int>(parseInteger(s.substr(x + 1)));
            } else
                throw NumberError("unknown option " + a);
        }
        if (out.empty()) throw NumberError("--out FILE.jpg is needed");
        renderSkyPicture(shot, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skygen: %s\n", e.what());
        return 2;
    }
    return 0;
}
