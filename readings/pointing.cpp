/*
 * Turns a solved centre and rotation in radians into display texts and plain numbers, working out
 * texts and numbers separately from the same input.
 */
#include "readings/pointing.h"

#include "platform/numbers.h"
#include "polar/astro_calcul.h"

#include <cfenv>
#include <cmath>
#include <numbers>

PointingTexts pointingTexts(double ra, double dec, double rotation, bool jnow, double now) {
    constexpr double PI = std::numbers::pi;
    if (jnow) J2000TOJNOW(ra, dec, now, ra, dec);
    ra = normalizedRa(ra);
    PointingTexts t;
    t.ra = RATOSTR(ra);
    // nearbyint follows this mode: halves go to even, 10.5 to "10", and 359.6 gives "360", not
    // "0".
    std::fesetround(FE_TONEAREST);
    t.raDegrees =
        std::to_string(static_cast<long long>(std::nearbyint(ra / PI * 180))) + "\xC2\xB0";
    t.dec = DECTOSTR(dec);
    t.rotation = formatFixed(rotation / PI * 180, 3) + "\xC2\xB0";
    return t;
}

PointingReading readPointing(double ra, double dec, double rotation, bool jnow, double now) {
    PointingReading r;
    r.texts = pointingTexts(ra, dec, rotation, jnow, now);
    // pointingTexts precessed its own copies, so this is the first precession here.
    if (jnow) J2000TOJNOW(ra, dec, now, ra, dec);
    r.ra = normalizedRa(ra);
    r.dec = dec;
    r.rotation = rotation;
    return r;
}
