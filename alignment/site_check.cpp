/*
 * Tests a site by placing each picture's centre, and the axis when one is given, in the sky seen
 * from there, then looking at the altitudes and at the distance from the pole. When the typed site
 * fails, a short list of altered sites is tried, and the first that passes supplies the question
 * put to the user. siteDoubt and mountSiteDoubt share that list but judge it differently, one
 * against the pictures, the other against the mount's coordinates. Both return an empty string for
 * no doubt, and nothing is kept between calls.
 */
#include "alignment/site_check.h"

#include "platform/numbers.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>

namespace {
constexpr double PI = std::numbers::pi;
constexpr double DEG = PI / 180;

// The third component of the observed direction is the sine of its altitude, the frame's z axis
// being up. Rounding can push it just past 1, where asin gives NaN, hence the clamp.
double altitudeOf(const PictureSolution& p, const Site& site) {
    const Vec3 v = skyOf(site, p.utc).observed(p.ra, p.dec);
    return std::asin(std::clamp(v[2], -1.0, 1.0));
}

double axisFromPole(const SeenAxis& a, const Site& site) {
    const ObservedSky sky = skyOf(site, a.utc);
    return angleBetween(sky.observed(a.ra, a.dec), truePole({site.latitude, site.longitude}));
}

// The lowest picture (index and altitude); -1 when there is none.
std::pair<int, double> lowest(const std::vector<PictureSolution>& pictures, const Site& site) {
    // PI is above any altitude, so the first picture replaces it; with no pictures it is returned
    // as it is and passes the horizon test in fits. On a tie the earlier picture stays.
    std::pair<int, double> low{-1, PI};
    for (std::size_t i = 0; i < pictures.size(); ++i) {
        const double alt = altitudeOf(pictures[i], site);
        if (alt < low.second) low = {int(i), alt};
    }
    return low;
}

bool fits(const std::vector<PictureSolution>& pictures, const Site& site,
          const std::optional<SeenAxis>& axis) {
    if (lowest(pictures, site).second < kLowestFieldDegrees * DEG) return false;
    return !axis || axisFromPole(*axis, site) <= kFarAxisDegrees * DEG;
}

std::string degreesText(double radians) {
    return formatFixed(radians / DEG, 1) + "\xC2\xB0";
}

// The site with a likely typo mended, and the question that names it.
struct Mend {
    Site site;
    std::string question;
};
std::vector<Mend> mendsOf(const Site& s) {
    auto with = [&](double latitude, double longitude) {
        Site m = s;
        m.latitude = latitude, m.longitude = longitude;
        return m;
    };
    // Half a turn away, brought back within -180 to 180 degrees: 10 becomes 190, then -170.
    const double turned = std::remainder(s.longitude + PI, 2 * PI);
    // Order matters, since both callers stop at the first entry that fits: the single changes are
    // tried before both signs together.
    return {
        {with(-s.latitude, s.longitude), s.latitude >= 0 ? "Is your latitude south (negative)?"
                                                         : "Is your latitude north (positive)?"},
        {with(s.latitude, -s.longitude), s.longitude >= 0 ? "Is your longitude west (negative)?"
                                                          : "Is your longitude east (positive)?"},
        {with(s.latitude, turned),
         "Is your longitude 180\xC2\xB0 off, or the camera's clock 12 hours off?"},
        {with(-s.latitude, -s.longitude),
         "Are the signs of your latitude and longitude both reversed?"},
    };
}
} // namespace

std::string siteDoubt(const std::vector<PictureSolution>& pictures, const Site& site,
                      const std::optional<SeenAxis>& axis) {
    if (fits(pictures, site, axis)) return {};
    const std::string where =
        "latitude " + degreesText(site.latitude) + ", longitude " + degreesText(site.longitude);
    std::string said;
    const auto [index, altitude] = lowest(pictures, site);
    // When fits has failed and no picture is under the horizon, the axis must be present and too
    // far off, so the other branch may dereference it. The altitude is negative here and is
    // negated to read as a depth.
    if (index >= 0 && altitude < kLowestFieldDegrees * DEG)
        said = (pictures.size() == 1 ? std::string("The picture's centre")
                                     : "The centre of picture " + std::to_string(index + 1)) +
               " lies " + degreesText(-altitude) + " below the horizon of the site (" + where +
               ") at its shooting time.";
    else
        said = "The axis lies " + degreesText(axisFromPole(*axis, site)) +
               " from the pole of the site (" + where + ").";
    // Only a typo that explains the pictures is a doubt: pictures no site
    // mended fits are another part of the sky or another night, which the
    // stray reading's warning tells.
    for (const Mend& m : mendsOf(site))
        if (fits(pictures, m.site, axis))
            return said + " " + m.question +
                   " No advice until the site is mended, or confirmed as it stands.";
    return {};
}

namespace {
// Within a degree in latitude and in longitude: the same site for the sky's
// sake, however the two were rounded.
constexpr double kSameSiteDegrees = 1;

// Longitudes are compared round the circle: 179.8 and -179.9 differ by 359.7, which remainder
// turns into -0.3, so they agree.
bool sameSite(const Site& a, double latitude, double longitude) {
    return std::abs(a.latitude - latitude) <= kSameSiteDegrees * DEG &&
           std::abs(std::remainder(a.longitude - longitude, 2 * PI)) <= kSameSiteDegrees * DEG;
}
} // namespace

std::string mountSiteDoubt(const Site& typed, double mountLatitudeDeg, double mountLongitudeDeg) {
    const double latitude = mountLatitudeDeg * DEG, longitude = mountLongitudeDeg * DEG;
    if (sameSite(typed, latitude, longitude)) return {};
    std::string said = "The mount's site (latitude " + degreesText(latitude) + ", longitude " +
                       degreesText(longitude) + ") is not the one typed (latitude " +
                       degreesText(typed.latitude) + ", longitude " + degreesText(typed.longitude) +
                       ").";
    for (const Mend& m : mendsOf(typed))
        if (sameSite(m.site, latitude, longitude)) {
            said += " " + m.question;
            break;
        }
    // Unlike in siteDoubt, the doubt stands even when no mend matches; it then carries no
    // question.
    return said + " No advice until the site is mended, or confirmed as it stands.";
}
