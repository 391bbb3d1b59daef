/*
 * Measures, checks, crops and decodes JPEG pictures through libjpeg. The two crop entry points,
 * one for files and one for memory, describe their ends in a CropEnds and share one routine that
 * pipes decoded rows straight into an encoder. A fatal libjpeg error must not return to the
 * library, so each function that drives it sets a longjmp target, copies the message into the
 * caller's buffer and returns false; the callers turn that into a JpegError once their files are
 * closed. The header check builds on the two header-only queries, so it opens the file more than
 * once.
 */
#include "pictures/jpeg_stage.h"

#include "platform/folders.h"

#include <algorithm>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "pictures/jpeg_errors.h"

namespace {

using jpegerrors::acceptHeader;
using jpegerrors::ErrorManager;
using jpegerrors::useErrorManager;

std::vector<unsigned char> readWholeFile(const std::string& path) {
    std::ifstream in(platform::fsPath(path), std::ios::binary);
    if (!in) throw JpegError("cannot open the file");
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (data.empty()) throw JpegError("the file is empty");
    return data;
}

struct Decoded {
    int width = 0, height = 0, components = 0;
    std::vector<unsigned char> pixels;
};

// Decodes a whole picture (for checks and measurements). The longjmp target
// holds no C++ objects with destructors.
bool decodeWhole(const std::vector<unsigned char>& data, Decoded& out, char* error) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    useErrorManager(cinfo, err);
    // A fatal error in a libjpeg call below lands here with a non-zero value; the message is
    // copied out because err dies with this frame.
    if (setjmp(err.jump)) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    if (!acceptHeader(cinfo, error)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    out.width = static_cast<int>(cinfo.output_width);
    out.height = static_cast<int>(cinfo.output_height);
    out.components = cinfo.output_components;
    // Rows are packed without padding: 640 pixels of 3 components make a stride of 1920 bytes, so
    // row 10 starts at byte 19200.
    const std::size_t stride = static_cast<std::size_t>(out.width) * out.components;
    out.pixels.assign(stride * out.height, 0);
    while (cinfo.output_scanline < cinfo.output_height) {
        // jpeg_read_scanlines advances output_scanline itself, so the target address has to be
        // worked out again before each call; that counter is also what ends the loop.
        JSAMPROW rows[1] = {out.pixels.data() + cinfo.output_scanline * stride};
        jpeg_read_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Streams the centre region of the picture in `in` to `out`: rows decoded
// one at a time (only the columns of the region), each encoded at once, so
// memory stays a few rows whatever the picture. The rows below the region
// are never decoded: they cannot change the result. The longjmp target
// holds no C++ objects with destructors.
// The encoder's errors jump to the decoder's handler, so one setjmp serves both.
struct LinkedError {
    // Must stay the first member: libjpeg only knows the address of pub, and onLinkedError casts
    // that address back to the whole LinkedError.
    jpeg_error_mgr pub;
    ErrorManager* target;
};

// Replaces the encoder's error_exit. It formats the text into the decoder's ErrorManager and jumps
// to its target, so the handler in streamCrop finds the message in one place whichever side
// failed. It must not return, since libjpeg does not expect to go on after error_exit.
void onLinkedError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<LinkedError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->target->message);
    std::longjmp(err->target->jump, 1);
}

// Where a crop reads and writes: files, or memory (a buffer libjpeg allocates
// for the output, which the caller frees).
struct CropEnds {
    // A non-null in selects file input, otherwise data and size are used; out chooses between file
    // and buffer in the same way. Nothing here is owned: streamCrop leaves the files open for its
    // caller.
    std::FILE* in = nullptr;
    const unsigned char* data = nullptr;
    unsigned long size = 0;
    std::FILE* out = nullptr;
    unsigned char** buffer = nullptr;
    unsigned long* bufferSize = nullptr;
};

// Returns false with the reason in error, which must hold JMSG_LENGTH_MAX characters. Every exit
// releases the row and the codecs created so far, but output already written stays behind for the
// caller to discard.
bool streamCrop(const CropEnds& ends, int cropIndex, char* error) {
    jpeg_decompress_struct dinfo;
    jpeg_compress_struct cinfo;
    ErrorManager derr;
    LinkedError cerr;
    cerr.target = &derr;
    useErrorManager(dinfo, derr);
    cinfo.err = jpeg_std_error(&cerr.pub);
    cerr.pub.error_exit = onLinkedError;
    // Both variables change after setjmp and are read after a longjmp; without volatile their
    // values in the handler would be indeterminate. It is the pointer that is volatile, not the
    // bytes it points to.
    unsigned char* volatile row = nullptr;
    volatile bool compressing = false;
    if (setjmp(derr.jump)) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", derr.message);
        // The row is still null if the error came before its allocation, and free accepts that.
        // The encoder is destroyed only when the flag says it was created, as its struct is
        // uninitialised until then.
        std::free(row);
        if (compressing) jpeg_destroy_compress(&cinfo);
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    jpeg_create_decompress(&dinfo);
    if (ends.in)
        jpeg_stdio_src(&dinfo, ends.in);
    else
        jpeg_mem_src(&dinfo, ends.data, ends.size);
    jpeg_read_header(&dinfo, TRUE);
    // Judged between reading the header and jpeg_start_decompress, because starting is what
    // allocates the working buffers and, for a multi-scan picture, reads in the coefficients.
    if (!acceptHeader(dinfo, error)) {
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    const CropRect rect = cropRectangle(static_cast<int>(dinfo.image_width),
                                        static_cast<int>(dinfo.image_height), cropIndex);
    if (rect.width <= 0 || rect.height <= 0) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", "the picture is too small to crop");
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    jpeg_start_decompress(&dinfo);
    const int components = dinfo.output_components;
    // jpeg_crop_scanline can only start on a block boundary, so it may move xoffset left and widen
    // cropWidth to match. With 16-pixel blocks and rect.left 100, xoffset becomes 96 and, at 3
    // components, shift is 4 * 3 = 12 bytes to pass over in each decoded row.
    JDIMENSION xoffset = static_cast<JDIMENSION>(rect.left);
    JDIMENSION cropWidth = static_cast<JDIMENSION>(rect.width);
    jpeg_crop_scanline(&dinfo, &xoffset, &cropWidth);
    const std::size_t shift = (static_cast<std::size_t>(rect.left) - xoffset) * components;
    // output_width is by now the widened width set by jpeg_crop_scanline, not the picture's, so
    // the row has room for the extra columns on the left.
    row = static_cast<unsigned char*>(std::malloc(dinfo.output_width * components));
    if (!row) {
        jpeg_destroy_decompress(&dinfo);
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", "out of memory");
        return false;
    }
    jpeg_create_compress(&cinfo);
    compressing = true;
    if (ends.out)
        jpeg_stdio_dest(&cinfo, ends.out);
    else
        jpeg_mem_dest(&cinfo, ends.buffer, ends.bufferSize);
    // The encoder gets the exact region, not the widened one; the surplus columns are dropped by
    // the shift when rows are written.
    cinfo.image_width = static_cast<JDIMENSION>(rect.width);
    cinfo.image_height = static_cast<JDIMENSION>(rect.height);
    cinfo.input_components = components;
    // The colour space has to be set before jpeg_set_defaults, which derives the JPEG's own colour
    // space and sampling from it.
    cinfo.in_color_space = dinfo.out_color_space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    // Skipping is allowed only after jpeg_start_decompress, and the column crop must already be
    // set by then.
    if (rect.top > 0) jpeg_skip_scanlines(&dinfo, static_cast<JDIMENSION>(rect.top));
    for (int y = 0; y < rect.height; ++y) {
        JSAMPROW in_rows[1] = {row};
        jpeg_read_scanlines(&dinfo, in_rows, 1);
        JSAMPROW out_rows[1] = {row + shift};
        jpeg_write_scanlines(&cinfo, out_rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    compressing = false;
    std::free(row);
    row = nullptr;
    // jpeg_finish_decompress would raise an error while rows remain unread; aborting drops them.
    jpeg_abort_decompress(&dinfo); // the rows below the region are not needed
    jpeg_destroy_decompress(&dinfo);
    return true;
}

} // namespace

void cropJpegFile(const std::string& source, const std::string& destination, int cropIndex) {
    std::FILE* in = platform::openFile(source, "rb");
    if (!in) throw JpegError("cannot open the file");
    // Reading one byte tells an empty file from a corrupt one. The rewind below is needed because
    // the decoder starts at the stream's current position.
    if (std::fgetc(in) == EOF) {
        std::fclose(in);
        throw JpegError("the file is empty");
    }
    std::rewind(in);
    // The output grows under this name and takes the destination's name only once it is complete,
    // so a failed crop never leaves a cut picture at the destination.
    const std::string partial = destination + ".partial";
    std::FILE* out = platform::openFile(partial, "wb");
    if (!out) {
        std::fclose(in);
        throw JpegError("cannot create the cropped picture");
    }
    char reason[JMSG_LENGTH_MAX] = "";
    CropEnds ends;
    ends.in = in;
    ends.out = out;
    // Cleared before each step that may write, so an old errno is not reported as the cause; if it
    // is still 0, writeError falls back to EIO.
    errno = 0;
    bool ok = streamCrop(ends, cropIndex, reason);
    std::string error = reason;
    // A failed write says the system's reason ("No space left on device").
    auto writeError = [&](int err) {
        return "cannot write the cropped picture: " + std::string(std::strerror(err ? err : EIO));
    };
    // When the output stream itself failed, the system's reason replaces the codec's message.
    if (!ok && std::ferror(out)) error = writeError(errno);
    std::fclose(in);
    errno = 0;
    // Small outputs may still sit in the stdio buffer, so a full disk can show up only here or in
    // fclose. An error already found is kept, as it came first.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        if (ok) error = writeError(errno);
        ok = false;
    }
    errno = 0;
    if (std::fclose(out) != 0 && ok) {
        error = writeError(errno);
        ok = false;
    }
    std::error_code ec;
    if (ok) std::filesystem::rename(platform::fsPath(partial), platform::fsPath(destination), ec);
    if (!ok || ec) {
        std::filesystem::remove(platform::fsPath(partial), ec);
        throw JpegError(ec ? "cannot write the cropped picture: " + ec.message() : error);
    }
}

CropRect cropRectangle(int width, int height, int cropIndex) {
    if (cropIndex < 0) return CropRect{0, 0, width, height}; // the whole picture
    // Index 2 keeps a quarter of each side and any other non-negative index a half. For 4000 x
    // 3000, index 1 gives fh 1000 and fv 750, so the region is 2000 x 1500 at (1000, 750); index 2
    // gives 1000 x 750 at (1500, 1125). A side shorter than the divisor gives 0, which callers
    // must refuse.
    int divisor = cropIndex == 2 ? 8 : 4;
    int fh = width / divisor, fv = height / divisor;
    return CropRect{width / 2 - fh, height / 2 - fv, 2 * fh, 2 * fv};
}

std::vector<unsigned char> cropJpegData(const std::vector<unsigned char>& data, int cropIndex) {
    if (data.empty()) throw JpegError("the file is empty");
    // A null buffer with size 0 makes jpeg_mem_dest allocate one itself; finishing the picture
    // stores the final address and length here.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    CropEnds ends;
    ends.data = data.data();
    ends.size = static_cast<unsigned long>(data.size());
    ends.buffer = &buffer;
    ends.bufferSize = &size;
    char error[JMSG_LENGTH_MAX] = "";
    const bool ok = streamCrop(ends, cropIndex, error);
    std::vector<unsigned char> jpeg;
    if (ok) jpeg.assign(buffer, buffer + size);
    std::free(buffer);
    if (!ok) throw JpegError(error);
    return jpeg;
}

namespace {
// Reads only as far as the first scan's header. `wholeBytes`: what the
// decoder must keep for the whole picture at once (all its coefficients, for
// a progressive or multi-scan picture), 0 for one decoded row by row.
bool readHeader(std::FILE* f, int& width, int& height, char* error,
                long long* wholeBytes = nullptr) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    useErrorManager(cinfo, err, false); // the header only: a cut body is not its concern
    if (setjmp(err.jump)) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    width = static_cast<int>(cinfo.image_width);
    height = static_cast<int>(cinfo.image_height);
    if (wholeBytes) {
        *wholeBytes = 0;
        // Sequential pictures with all components in the first scan are decoded row by row and
        // stay at 0. Otherwise every component counts 64 coefficients per block. A 1000 x 1000
        // progressive picture with halved chroma has 125 luma blocks a side, rounded up to 126,
        // and 63 for each chroma: (126 * 126 + 2 * 63 * 63) * 128 = 3,048,192 bytes at 2 bytes a
        // coefficient.
        if (cinfo.progressive_mode || cinfo.comps_in_scan < cinfo.num_components)
            for (int c = 0; c < cinfo.num_components; ++c) {
                const jpeg_component_info& k = cinfo.comp_info[c];
                // Block rows and columns rounded up to whole MCUs.
                const long long cols =
                    (k.width_in_blocks + k.h_samp_factor - 1) / k.h_samp_factor * k.h_samp_factor;
                const long long rows =
                    (k.height_in_blocks + k.v_samp_factor - 1) / k.v_samp_factor * k.v_samp_factor;
                *wholeBytes += cols * rows * DCTSIZE2 * static_cast<long long>(sizeof(JCOEF));
            }
    }
    jpeg_destroy_decompress(&cinfo);
    return true;
}
} // namespace

void jpegSize(const std::string& path, int& width, int& height) {
    std::FILE* f = platform::openFile(path, "rb");
    if (!f) throw JpegError("cannot open the file");
    // Preset for the case where the first read finds nothing; readHeader overwrites it when
    // libjpeg reports an error.
    char error[JMSG_LENGTH_MAX] = "the file is empty";
    bool ok = std::fgetc(f) != EOF && std::fseek(f, 0, SEEK_SET) == 0;
    ok = ok && readHeader(f, width, height, error);
    std::fclose(f);
    if (!ok) throw JpegError(std::string("not a readable JPEG picture: ") + error);
}

long long jpegDecodeBytes(const std::string& path) {
    std::FILE* f = platform::openFile(path, "rb");
    if (!f) throw JpegError("cannot open the file");
    char error[JMSG_LENGTH_MAX] = "the file is empty";
    int width = 0, height = 0;
    long long bytes = 0;
    bool ok = std::fgetc(f) != EOF && std::fseek(f, 0, SEEK_SET) == 0;
    ok = ok && readHeader(f, width, height, error, &bytes);
    std::fclose(f);
    if (!ok) throw JpegError(std::string("not a readable JPEG picture: ") + error);
    return bytes;
}

void checkJpegHeader(const std::string& path) {
    int width = 0, height = 0;
    jpegSize(path, width, height);
    // Widened before multiplying, as the product of two JPEG sides can exceed an int. Exactly
    // kMaxJpegPixels, such as 20000 x 20000, still passes.
    if (static_cast<long long>(width) * height > kMaxJpegPixels)
        throw JpegError(jpegerrors::tooLargeText(static_cast<JDIMENSION>(width),
                                                 static_cast<JDIMENSION>(height)));
    // Beyond the decoder's bound no path may read it: the star list would be
    // refused and solve-field's own path would take it whole, several times over.
    const long long whole = jpegDecodeBytes(path);
    // The pixel limit alone is not enough: a 12000 x 12000 progressive picture with full chroma
    // has only 144 million pixels, but 1500 * 1500 * 3 blocks of 128 bytes need 864,000,000 bytes,
    // reported as 823 MB.
    if (whole > kMaxDecoderBytes)
        throw JpegError("the picture is too large to read within " +
                        std::to_string(kMaxDecoderBytes >> 20) + " MB (" + std::to_string(width) +
                        " x " + std::to_string(height) + " pixels, progressive: about " +
                        std::to_string(whole >> 20) +
                        " MB to decode); save it as a baseline JPEG "
                        "or a smaller picture");
}

std::vector<unsigned char> decodeJpegFile(const std::string& path, int& width, int& height,
                                          int& components) {
    Decoded all;
    char error[JMSG_LENGTH_MAX] = "";
    // On failure this throws before width, height and components are touched.
    if (!decodeWhole(readWholeFile(path), all, error)) throw JpegError(error);
    width = all.width;
    height = all.height;
    components = all.components;
    return all.pixels;
}
