/*
 * Turns a JPEG into a star list file for the solver. makeStarList decodes the picture as reduced
 * grey through decodeGray, lets simplexy find the stars, sorts them by brightness and writes them
 * with positions scaled back to the full picture. libjpeg errors jump back into decodeGray and
 * come out as text, which makeStarList throws as StarListError. Without AIMKIT_STARLIST,
 * starListAvailable returns false and makeStarList just throws.
 */
#include "proto/star_list.h"

#include "proto/jpeg_stage.h"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <numeric>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>

#ifdef AIMKIT_STARLIST
extern "C" {
#include <astrometry/simplexy.h>
#include <astrometry/xylist.h>
#include <astrometry/fitsioutils.h>
}
#endif

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct ErrorManager {
    // Must stay first, since onError casts the jpeg_error_mgr pointer back to this struct.
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that error_exit does not return, hence the longjmp; the message is formatted
// first, while cinfo is still intact.
void onError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->message);
    std::longjmp(err->jump, 1);
}

struct Gray {
    int width = 0, height = 0;         // decoded
    int fullWidth = 0, fullHeight = 0; // the picture's own
    std::vector<unsigned char> pixels;
};

// Decodes as grey, scaled down in the decoder by about 1/downsample (libjpeg
// scales by M/8, so 1/3 and 1/5 come out near, and the true factor is kept).
bool decodeGray(std::FILE* f, int downsample, Gray& out, std::string& error) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    if (setjmp(err.jump)) {
        error = err.message;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderBytes;
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    if (static_cast<long long>(cinfo.image_width) * cinfo.image_height > kMaxJpegPixels) {
        error = "the picture is too large";
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The output settings count only between jpeg_read_header and jpeg_start_decompress, which
    // fixes the output size from them.
    cinfo.out_color_space = JCS_GRAYSCALE;
    const int ds = std::clamp(downsample, 1, 8);
    // Rounds 8 / ds to the nearest eighth: 2 gives 9 / 2 = 4, so 4/8; 3 gives 9 / 3 = 3, so 3/8; 5
    // gives 10 / 5 = 2, so 2/8.
    cinfo.scale_num = static_cast<unsigned>(std::max(1, (8 + ds / 2) / ds));
    cinfo.scale_denom = 8;
    cinfo.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&cinfo);
    out.fullWidth = static_cast<int>(cinfo.image_width);
    out.fullHeight = static_cast<int>(cinfo.image_height);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // Each row is decoded straight into its place; output_scanline moves on with every row
        // read.
        JSAMPROW row[1] = {out.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) *
                                                   static_cast<std::size_t>(out.width)};
        jpeg_read_scanlines(&cinfo, row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

} // namespace

#ifdef AIMKIT_STARLIST

bool starListAvailable() {
    return true;
}

StarListStats makeStarList(const std::string& picture, const std::string& xylsPath, int downsample,
                           int sigma) {
    StarListStats stats;
    auto start = Clock::now();
    Gray gray;
    std::string error;
    std::FILE* f = std::fopen(picture.c_str(), "rb");
    if (!f) throw StarListError("cannot open the staged picture");
    bool decoded = decodeGray(f, downsample, gray, error);
    std::fclose(f);
    if (!decoded) throw StarListError("cannot decode the picture: " + error);
    if (gray.width < 8 || gray.height < 8) throw StarListError("the picture is too small");
    stats.width = gray.fullWidth;
    stats.height = gray.fullHeight;
    stats.decodeSeconds = since(start);

    start = Clock::now();
    simplexy_t s{};
    simplexy_set_u8_defaults(&s);
    // Only borrowed, so gray must outlive the run.
    s.image_u8 = gray.pixels.data();
    s.nx = gray.width;
    s.ny = gray.height;
    // With 0 the field keeps what the defaults gave it.
    if (sigma > 0) s.sigma = static_cast<float>(sigma);
    const bool extracted = simplexy_run(&s) == 1; // 1 is success
    s.image_u8 = nullptr; // ours: simplexy_free_contents must not free it
    if (!extracted) {
        simplexy_free_contents(&s);
        throw StarListError("the star extraction failed");
    }
    // Brightest first, as the solver tries them in order.
    std::vector<int> order(static_cast<std::size_t>(s.npeaks));
    std::iota(order.begin(), order.end(), 0);
    // Sorts indexes, not the arrays, so x, y, flux and background stay matched; stars of equal
    // flux keep the extractor's order.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return s.flux[a] > s.flux[b]; });
    // From the decoded pixels to the picture's, in FITS convention (the
    // centre of the first pixel is 1), as solve-field's own extraction does.
    const double sx = static_cast<double>(gray.fullWidth) / gray.width;
    // Taken from the real sizes for each axis, because the decoder rounds the scaled width and
    // height separately.
    const double sy = static_cast<double>(gray.fullHeight) / gray.height;
    stats.extractSeconds = since(start);

    xylist_t* ls = xylist_open_for_writing(xylsPath.c_str());
    if (!ls) {
        simplexy_free_contents(&s);
        throw StarListError("cannot create the star list");
    }
    // The optional columns are chosen before the header is written, as it describes the table's
    // layout.
    xylist_set_include_flux(ls, TRUE);
    xylist_set_include_background(ls, TRUE);
    qfits_header* primary = xylist_get_primary_header(ls);
    // The full size, not the decoded one, to agree with the scaled star positions.
    fits_header_add_int(primary, "IMAGEW", gray.fullWidth, "picture width");
    fits_header_add_int(primary, "IMAGEH", gray.fullHeight, "picture height");
    bool ok = xylist_write_primary_header(ls) == 0 && xylist_write_header(ls) == 0;
    for (int i : order) {
        if (!ok) break;
        // The first 0.5 moves from pixel centres to pixel edges, the last one to centres counted
        // from 1. With 4000 pixels decoded to 2000, sx is 2 and a star at x = 0 gets 0.5 * 2 + 0.5
        // = 1.5, midway between the full picture's pixels 1 and 2.
        ok = xylist_write_one_row_data(ls, (s.x[i] + 0.5) * sx + 0.5, (s.y[i] + 0.5) * sy + 0.5,
                                       s.flux[i], s.background[i]) == 0;
    }
    // The headers are corrected after the rows, when their number is known.
    ok = ok && xylist_fix_header(ls) == 0 && xylist_fix_primary_header(ls) == 0;
    // The close stands first so that it happens after a failed write too.
    ok = (xylist_close(ls) == 0) && ok;
    stats.stars = s.npeaks;
    // Only now, since the rows and the star count above were read from s.
    simplexy_free_contents(&s);
    if (!ok) throw StarListError("cannot write the star list");
    return stats;
}

#else

bool starListAvailable() {
    return false;
}

StarListStats makeStarList(const std::string&, const std::string&, int, int) {
    throw StarListError("star lists are not built in");
}

#endif
