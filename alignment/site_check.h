// Whether the solved pictures can have been shot from the site typed: a field
// below its horizon, or a Pole reading's axis far from its pole, says that the
// site is wrong, and a sign error reverses the advice. The doubt names the
// likely cause: the latitude's or the longitude's sign, or a longitude (or a
// clock) half a turn off.
#pragma once

#include "alignment/alignment.h"

#include <optional>
#include <string>
#include <vector>

// Lower than this, a picture's centre is taken as under the site's horizon.
inline constexpr double kLowestFieldDegrees = 0;

// An axis seen at a catalogue place (ICRS, radians) in a picture shot at `utc`.
struct SeenAxis {
    double ra = 0, dec = 0, utc = 0;
};

// The doubt in words, empty when the pictures fit the site: which picture
// lies how far below the horizon (or how far the axis lies from the pole),
// then the likely cause, then that no advice is given until the site is
// mended or confirmed. Empty too when no likely typo (the latitude's or the
// longitude's sign, the longitude half a turn off) makes them fit: those
// are pictures of another part of the sky or of another night.
std::string siteDoubt(const std::vector<PictureSolution>& pictures, const Site& site,
                      const std::optional<SeenAxis>& axis = std::nullopt);

// The site a mount keeps (INDI's GEOGRAPHIC_COORD, degrees, east positive)
// against the one typed: empty when they agree within a degree; else both,
// the question of the typo that makes them agree (when one does), and that
// no advice is given until one is mended or confirmed.
std::string mountSiteDoubt(const Site& typed, double mountLatitudeDeg, double mountLongitudeDeg);
