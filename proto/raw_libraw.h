// What proto/raw_picture.cpp asks of libraw, as one table of calls: linked
// in, or (Linux) the entry of the module aimkit-raw, loaded on first use.
// The calls are those of proto/raw_picture.h.
#pragma once

#include "platform/modules.h"
#include "proto/raw_picture.h"

struct RawCalls {
    GreyPicture (*readGrey)(const std::string& path, int downsample);
    GreyPicture (*readGreyData)(const std::vector<unsigned char>& data, int downsample,
                                const std::string& name);
    void (*checkHeader)(const std::string& path);
};

AIMKIT_MODULE_ENTRY const RawCalls* aimkit_raw_calls();
