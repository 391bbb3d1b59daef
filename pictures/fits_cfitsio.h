// What pictures/fits_picture.cpp asks of cfitsio, as one table of calls: linked
// in, or (Linux) the entry of the module aimkit-fits, loaded on first use.
// Each call reads the part the layout (pictures/fits_picture.h) found, and
// throws PictureError naming the file.
#pragma once

#include "pictures/fits_picture.h"
#include "platform/modules.h"

#include <optional>

// DATE-OBS, TIME-OBS and TIMESYS as written ("" when there is no TIME-OBS
// or TIMESYS).
struct FitsDateKeys {
    std::string date, time, timesys;
};

struct FitsCalls {
    GreyPicture (*readGrey)(const std::string& path, const FitsLayout& layout, int downsample);
    GreyPicture (*readGreyData)(const std::vector<unsigned char>& data, const FitsLayout& layout,
                                int downsample, const std::string& name);
    void (*writeRegion)(const std::string& source, const FitsLayout& layout,
                        const std::string& destination, int left, int top, int width, int height);
    void (*writePlane)(const std::string& path, int width, int height, int bitpix,
                       const std::function<const float*(int)>& row,
                       const std::vector<FitsCard>& cards);
    // Of the picture's part, else (INHERIT = T) of the primary part; nullopt
    // when neither counts.
    std::optional<FitsDateKeys> (*dateKeys)(const std::string& path, const FitsLayout& layout);
};

AIMKIT_MODULE_ENTRY const FitsCalls* aimkit_fits_calls();
