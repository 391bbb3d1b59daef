// What pictures/raw_picture.cpp asks of libraw, as one table of calls: linked
// in, or (Linux) the entry of the module aimkit-raw, loaded on first use.
// The calls are those of pictures/raw_picture.h.
#pragma once

#include "pictures/raw_picture.h"
#include "platform/modules.h"

struct RawCalls {
    GreyPicture (*readGrey)(const std::string& path, int downsample);
    GreyPicture (*readGreyData)(const std::vector<unsigned char>& data, int downsample,
                                const std::string& name);
    void (*checkHeader)(const std::string& path);
};

AIMKIT_MODULE_ENTRY const RawCalls* aimkit_raw_calls();
