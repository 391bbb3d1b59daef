// aimkit simulate: a sky picture rendered for a known pointing.
#include "alignment/alignment.h"
#include "console/commands.h"
#include "polar/exiftool.h"
#include "simulate/sky_simulator.h"

#include <cmath>
#include <numbers>

namespace {
constexpr double DEG = std::numbers::pi / 180;

// The camera on the ground that points at the catalogue centre (ra, dec,
// degrees) and whose picture a solver reports at that roll: its boresight
// where the sky shows the centre, its top towards where the sky shows a
// point a degree up the picture.
GroundCamera cameraShowing(double ra, double dec, double roll, const Site& site, double utc) {
    // Place, time and air are set here; the two empty members, boresight and top, are filled in
    // below, so c is complete only at the return.
    GroundCamera c{{site.latitude, site.longitude, site.elevation}, utc, site.air, {}, {}};
    // Both directions below go through this one sky, so the centre and the point above it are seen
    // from the same place, at the same time and through the same air.
    const ObservedSky sky(c.place, utc, c.air);
    c.boresight = sky.observed(ra * DEG, dec * DEG);
    const Vec3 centre = equatorialVector(ra * DEG, dec * DEG);
    // East is square to the pole and to the centre, and north completes the set. For ra 0 and dec
    // 0 the centre is (1,0,0), east (0,1,0) and north (0,0,1).
    const Vec3 east = normalized(cross({0, 0, 1}, centre)), north = cross(centre, east);
    const double step = DEG, pa = roll * DEG;
    // Walks one degree along the great circle that leaves the centre at position angle pa: 0 goes
    // north, 90 east, 180 south. As centre, north and east are unit vectors at right angles, the
    // result is a unit vector too.
    const Vec3 up = {std::cos(step) * centre[0] +
                         std::sin(step) * (std::cos(pa) * north[0] + std::sin(pa) * east[0]),
                     std::cos(step) * centre[1] +
                         std::sin(step) * (std::cos(pa) * north[1] + std::sin(pa) * east[1]),
                     std::cos(step) * centre[2] +
                         std::sin(step) * (std::cos(pa) * north[2] + std::sin(pa) * east[2])};
    double upRa, upDec;
    // Back to angles, since the observed place is asked for by right ascension and declination, in
    // radians.
    equatorialAngles(up, upRa, upDec);
    const Vec3 seen = sky.observed(upRa, upDec);
    // The chord from one observed direction to the other, about 0.0175 long for a degree; it is
    // not scaled to unit length here.
    c.top = {seen[0] - c.boresight[0], seen[1] - c.boresight[1], seen[2] - c.boresight[2]};
    return c;
}

int simulate(CommandContext&, const Arguments& args) {
    // All three are read through * further down without another test, so a missing one has to be
    // refused here.
    if (!args.has("--ra") || !args.has("--dec") || !args.has("--out"))
        throw UsageError("simulate needs --ra, --dec and --out");
    // Options that are not given keep the values of practicePicture.
    SkyPictureSpec shot = practicePicture();
    shot.ra = *args.number("--ra");
    shot.dec = *args.number("--dec");
    // The roll as the readings give a picture's rotation: its top lies half a
    // turn from it.
    shot.roll = args.number("--roll").value_or(0) + 180;
    if (auto v = args.number("--scale")) shot.scale = *v;
    if (auto v = args.number("--seed")) shot.seed = static_cast<unsigned>(*v);
    if (auto v = args.number("--bitpix")) {
        // The number is compared before the cast, so 16.5 is refused and not cut to 16.
        if (*v != 16 && *v != -32) throw UsageError("--bitpix takes 16 or -32");
        shot.fitsBitpix = static_cast<int>(*v);
    }
    if (auto size = args.value("--size")) {
        // Splits at the first lower-case x: 1200x800 gives 1200 and 800, while 1200X800 is
        // refused. The casts drop any fraction.
        auto x = size->find('x');
        if (x == std::string::npos) throw UsageError("--size takes WxH");
        shot.width = static_cast<int>(*Arguments::numberOf("--size", size->substr(0, x)));
        shot.height = static_cast<int>(*Arguments::numberOf("--size", size->substr(x + 1)));
    }
    if (auto time = args.value("--time")) {
        DATETIMEEXIF(*time); // a shooting time that exists
        shot.time = *time;
    }
    // Either option alone enters the block, so that half a site is refused below and not silently
    // ignored.
    if (args.has("--lat") || args.has("--lon")) {
        if (shot.time.empty()) throw UsageError("simulate --lat and --lon need --time");
        const auto lat = args.number("--lat"), lon = args.number("--lon");
        if (!lat || !lon) throw UsageError("simulate needs both --lat DEG and --lon DEG");
        Site site;
        // A site that checkedSite turns down is reported as a usage error, like any other wrong
        // option.
        try {
            site = checkedSite(*lat, *lon);
        } catch (const SiteError& e) {
            throw UsageError(e.what());
        }
        site.air.temperatureC = args.number("--temperature").value_or(site.air.temperatureC);
        site.air.pressureHpa = args.number("--pressure").value_or(site.air.pressureHpa);
        // The comparisons are negated so that a NaN, for which they are false, is refused as well.
        // A pressure of exactly 0 passes.
        if (!(std::fabs(site.air.temperatureC) <= 60) ||
            !(site.air.pressureHpa >= 0 && site.air.pressureHpa <= 1100))
            throw UsageError("--temperature takes -60 to 60, --pressure 0 to 1100");
        // The time is the shooting time in UTC, as the picture's EXIF gives it.
        shot.ground = cameraShowing(shot.ra, shot.dec, shot.roll, site, DATETIMEEXIF(shot.time));
    }
    // shot.ground has been set only if a site was given.
    renderSkyPicture(shot, *args.value("--out"));
    return kSolved;
}

} // namespace

// The options marked true are the three that simulate() insists on. The field width quoted for
// --scale follows from the default size: 1200 pixels of 100 arc-seconds make 120000 arc-seconds,
// about 33.3 degrees.
Command simulateCommand() {
    return {"simulate",
            "",
            "renders a sky picture for a known pointing, to practise without a clear night",
            "  Renders a sky picture (J2000 centre, roll from north through east, as aimkit\n"
            "  point reports it) from the installed star catalogue, with the EXIF shooting\n"
            "  time and size. With --lat and --lon the stars lie where the real sky shows\n"
            "  them from that site at the shooting time (UTC): at their observed places,\n"
            "  refraction through --temperature and --pressure included. A FILE whose\n"
            "  name ends in .fits, .fit or .fts is written as a FITS picture (16-bit, or\n"
            "  float with --bitpix -32) whose DATE-OBS is the shooting time, in UTC; one\n"
            "  ending in .dng as a camera RAW file (a DNG of an RGGB sensor).",
            {{"--ra", "DEG", "the centre's right ascension, J2000", "", true},
             {"--dec", "DEG", "the centre's declination, J2000", "", true},
             {"--roll", "DEG", "the field's rotation, from north through east"},
             {"--lat", "DEG", "the site's latitude: the real sky seen from there"},
             {"--lon", "DEG", "the site's longitude, east positive"},
             {"--temperature", "C", "the air's temperature, for refraction (10)"},
             {"--pressure", "HPA", "the air's pressure, for refraction (1010; 0: none)"},
             {"--scale", "ARCSEC", "arc-seconds per pixel (default: 100, a field 33\xC2\xB0 wide)"},
             {"--size", "WxH", "the picture's size in pixels (default: 1200x800)"},
             {"--time", "\"YYYY:MM:DD HH:MM:SS\"", "the EXIF shooting time"},
             {"--out", "FILE.jpg", "the picture to write (.jpg, or .fits for FITS)", "", true},
             {"--bitpix", "16|-32", "a FITS picture's pixels: 16-bit or float"},
             {"--seed", "N", "the noise's seed"}},
            {}, // no --json
            simulate};
}
