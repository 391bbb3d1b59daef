// libjpeg's error handling for the units that decode pictures: its default
// handler ends the process; this one jumps back to the caller's setjmp, and
// corrupt or truncated data (which libjpeg only warns about, going on with
// grey) counts as an error, since a picture that is not whole is refused.
#pragma once

#include <csetjmp>
#include <cstdio>
#include <string>

#include <jerror.h>
#include <jpeglib.h>

#include "pictures/jpeg_stage.h"

namespace jpegerrors {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

[[noreturn]] inline void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

inline void onWarning(j_common_ptr cinfo, int level) {
    if (level >= 0) return;
    int code = cinfo->err->msg_code;
    if (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC ||
        code == JWRN_HUFF_BAD_CODE)
        onError(cinfo);
}

// Points a decoder's errors at `err`; the caller's setjmp on err.jump comes
// before the first libjpeg call. `strict` also stops on corrupt data.
inline void useErrorManager(jpeg_decompress_struct& cinfo, ErrorManager& err, bool strict = true) {
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    if (strict) err.pub.emit_message = onWarning;
}

inline std::string tooLargeText(JDIMENSION w, JDIMENSION h) {
    return "the picture is too large (" + std::to_string(w) + " x " + std::to_string(h) +
           " pixels)";
}

// After jpeg_read_header: false, with the reason in `error`, for a picture
// larger than can be handled. The decoder's memory is bounded too: a
// progressive picture keeps all its coefficients, and past the bound libjpeg
// stops with an error instead.
inline bool acceptHeader(jpeg_decompress_struct& cinfo, char* error) {
    cinfo.mem->max_memory_to_use = kMaxDecoderBytes;
    if (static_cast<long long>(cinfo.image_width) * cinfo.image_height <= kMaxJpegPixels)
        return true;
    std::snprintf(error, JMSG_LENGTH_MAX, "%s",
                  tooLargeText(cinfo.image_width, cinfo.image_height).c_str());
    return false;
}

} // namespace jpegerrors
