// What skyaim shows of a field solution.
#pragma once

#include <string>

struct PointingTexts {
    std::string ra;        // hours, minutes, seconds
    std::string raDegrees; // whole degrees, halves to even, no wrap
    std::string dec;
    std::string rotation; // degrees with three decimals
};

// Texts of a solved centre and rotation (radians), precessed to `now`
// (a day-count date-time) when jnow is set.
PointingTexts pointingTexts(double ra, double dec, double rotation, bool jnow, double now);

// Where a solved picture points, as skyaim shows it: the centre (precessed
// to `now` when jnow is set, R.A. in [0, 2 pi)), the field's rotation, and
// their texts.
struct PointingReading {
    double ra = 0, dec = 0, rotation = 0; // radians
    PointingTexts texts;
};
PointingReading readPointing(double ra, double dec, double rotation, bool jnow, double now);
