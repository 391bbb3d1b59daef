// Camera RAW pictures, through libraw: the sensor's values binned over the
// colour pattern (2 x 2 for a Bayer sensor, 3 x 3 for X-Trans), so no
// demosaicing: a star's light is summed over every colour, which is what
// the star list needs, at a fraction of a full development's cost.
#pragma once

#include "pictures/picture_format.h"

#include <string>
#include <vector>

// The binned grey levels (at least the colour pattern's block; more when
// `downsample` asks for it). Throws PictureError naming the file: not a RAW
// picture libraw reads, a cut file ("not a complete camera RAW file"), a
// sensor over kMaxPicturePixels (refused before its data is read).
GreyPicture readRawGrey(const std::string& path, int downsample);
// The same from bytes in memory.
GreyPicture readRawGreyData(const std::vector<unsigned char>& data, int downsample,
                            const std::string& name);
// Opens the file and checks its sizes without decoding its data.
void checkRawHeader(const std::string& path);
// True when this build reads camera RAW pictures.
bool rawAvailable();
