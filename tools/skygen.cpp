// skygen: renders a sky picture for a known pointing.
//   skygen --ra DEG --dec DEG [--roll DEG] [--scale ARCSEC] [--size WxH]
//          [--time "YYYY:MM:DD HH:MM:SS"] [--seed N] [--noise-only] --out FILE.jpg
#include "proto/numbers.h"
#include "tools/sky_simulator.h"

#include <cstdio>
#include <exception>
#include <string>

int main(int argc, char** argv) {
    SkyPictureSpec spec;
    std::string out;
    try {
        for (int i = 1; i < argc; ++i) {
            std::string a = argv[i];
            auto value = [&]() -> std::string {
                if (i + 1 >= argc) throw NumberError(a + " needs a value");
                return argv[++i];
            };
            if (a == "--ra")
                spec.ra = parseNumber(value());
            else if (a == "--dec")
                spec.dec = parseNumber(value());
            else if (a == "--roll")
                spec.roll = parseNumber(value());
            else if (a == "--scale")
                spec.scale = parseNumber(value());
            else if (a == "--time")
                spec.time = value();
            else if (a == "--seed")
                spec.seed = static_cast<unsigned>(parseInteger(value()));
            else if (a == "--noise-only")
                spec.noiseOnly = true;
            else if (a == "--out")
                out = value();
            else if (a == "--size") {
                std::string s = value();
                auto x = s.find('x');
                if (x == std::string::npos) throw NumberError("--size takes WxH");
                spec.width = static_cast<int>(parseInteger(s.substr(0, x)));
                spec.height = static_cast<int>(parseInteger(s.substr(x + 1)));
            } else
                throw NumberError("unknown option " + a);
        }
        if (out.empty()) throw NumberError("--out FILE.jpg is needed");
        renderSkyPicture(spec, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "skygen: %s\n", e.what());
        return 2;
    }
    return 0;
}
