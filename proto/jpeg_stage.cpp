/*
 * Cuts the centre region out of JPEG pictures and encodes it again, and also gives a picture's
 * size or all its pixels. cropRectangle sets the region for both crop paths. cropJpegFile runs
 * streamCrop, which feeds a decoder's rows straight into an encoder; cropJpegInPlace runs
 * cropJpegData, where decodeRegion fills a Decoded and encode compresses it. libjpeg's errors
 * arrive by longjmp, so the functions that drive it return false with a text in a char buffer, and
 * the public functions turn that into a JpegError.
 */
#include "proto/jpeg_stage.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "proto/jpeg_errors.h"

namespace {

using jpegerrors::ErrorManager;
using jpegerrors::onError;
using jpegerrors::onWarning;

// An unopenable and an empty file are told apart here, so callers get at least one byte.
std::vector<unsigned char> readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw JpegError("cannot open the file");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
    if (data.empty()) throw JpegError("the file is empty");
    return data;
}

// The decoder's memory is bounded: a progressive picture keeps all its
// coefficients, and past this libjpeg stops with an error instead.
void limitMemory(j_decompress_ptr cinfo) {
    // Valid only after jpeg_create_decompress, which sets up cinfo->mem.
    cinfo->mem->max_memory_to_use = kMaxDecoderBytes;
}

// Builds a std::string, so it serves checkJpegHeader; the functions with a setjmp format the same
// words with snprintf, since a longjmp must not pass over objects with destructors.
std::string tooLarge(JDIMENSION w, JDIMENSION h) {
    return "the picture is too large (" + std::to_string(w) + " x " + std::to_string(h) +
           " pixels)";
}

// What decodeRegion hands to encode. Rows are packed without padding, width * components bytes
// each, and components and colorSpace describe the decoder's output, not the file, so the encoder
// can be told exactly what it is fed.
struct Decoded {
    int width = 0, height = 0, components = 0;
    J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
    std::vector<unsigned char> pixels; // the region only
};

// Decodes the region of a picture; the crop rectangle is computed from the
// header. The longjmp target holds no C++ objects with destructors.
bool decodeRegion(const std::vector<unsigned char>& data, int cropIndex, Decoded& out,
                  CropRect& rect, char* error) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    err.pub.emit_message = onWarning;
    // Volatile because it changes after setjmp: without it the value seen after a longjmp would be
    // indeterminate and the free below could get a wrong pointer.
    unsigned char* volatile row = nullptr;
    // libjpeg errors raised below land here. free accepts the null that row holds until its
    // malloc.
    if (setjmp(err.jump)) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", err.message);
        std::free(row);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    limitMemory(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&cinfo, TRUE);
    // Checked from the header alone, before jpeg_start_decompress allocates its working memory.
    // The product is taken in 64 bits.
    if (static_cast<long long>(cinfo.image_width) * cinfo.image_height > kMaxJpegPixels) {
        std::snprintf(error, JMSG_LENGTH_MAX, "the picture is too large (%u x %u pixels)",
                      static_cast<unsigned>(cinfo.image_width),
                      static_cast<unsigned>(cinfo.image_height));
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    rect = cropRectangle(static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                         cropIndex);
    // Happens when a side is shorter than the divisor: a picture 3 pixels wide gives 3 / 4 = 0 and
    // so a width of 0.
    if (rect.width <= 0 || rect.height <= 0) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", "the picture is too small to crop");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_start_decompress(&cinfo);
    out.width = rect.width;
    out.height = rect.height;
    // Known only after jpeg_start_decompress: 1 for grey, 3 for the usual colour picture.
    out.components = cinfo.output_components;
    out.colorSpace = cinfo.out_color_space;
    out.pixels.assign(static_cast<std::size_t>(rect.width) * rect.height * out.components, 0);
    if (rect.width > 0 && rect.height > 0) {
        // Decode only the columns around the region (aligned to whole blocks).
        JDIMENSION xoffset = static_cast<JDIMENSION>(rect.left);
        JDIMENSION cropWidth = static_cast<JDIMENSION>(rect.width);
        // Must come after jpeg_start_decompress and before the first row is read. It moves xoffset
        // left to a block boundary, widens cropWidth to match and sets output_width to the result.
        jpeg_crop_scanline(&cinfo, &xoffset, &cropWidth);
        // Bytes between the aligned start and the wanted column. With 16 pixel blocks and left =
        // 1000, xoffset becomes 992, so shift is 8 * 3 = 24 bytes in a colour picture.
        std::size_t shift = (static_cast<std::size_t>(rect.left) - xoffset) * out.components;
        // Sized from output_width after the crop call, so it holds the widened row and not just
        // rect.width pixels.
        row = static_cast<unsigned char*>(std::malloc(cinfo.output_width * out.components));
        if (!row) {
            jpeg_destroy_decompress(&cinfo);
            std::snprintf(error, JMSG_LENGTH_MAX, "%s", "Out of memory");
            return false;
        }
        // Skipped rows still count in output_scanline, which the calculation of the remaining rows
        // below relies on.
        if (rect.top > 0) jpeg_skip_scanlines(&cinfo, static_cast<JDIMENSION>(rect.top));
        for (int y = 0; y < rect.height; ++y) {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(&cinfo, rows, 1);
            std::copy_n(row + shift, static_cast<std::size_t>(rect.width) * out.components,
                        out.pixels.data() +
                            static_cast<std::size_t>(y) * rect.width * out.components);
        }
        // The rows below the region are not needed, but a truncated file must
        // still be reported: skip all but the last row (which decodes no pixels)
        // and read that one, so the data is read to its end.
        JDIMENSION rest = cinfo.output_height - cinfo.output_scanline;
        if (rest > 1) jpeg_skip_scanlines(&cinfo, rest - 1);
        if (rest > 0) {
            JSAMPROW rows[1] = {row};
            jpeg_read_scanlines(&cinfo, rows, 1);
        }
        std::free(row);
        // Cleared so that an error in jpeg_finish_decompress, which jumps to the handler above,
        // does not free the row twice.
        row = nullptr;
    }
    // Raises an error if rows are still unread, so it depends on the last row having been read
    // above.
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// Compresses the packed rows into memory and copies the result to jpeg, which is left untouched on
// failure.
bool encode(const Decoded& picture, std::vector<unsigned char>& jpeg, char* error) {
    jpeg_compress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    // Null makes jpeg_mem_dest allocate the buffer itself and enlarge it as needed; freeing it
    // stays with this function, on both ways out.
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    if (setjmp(err.jump)) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", err.message);
        jpeg_destroy_compress(&cinfo);
        std::free(buffer);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = picture.components;
    // Must be set before jpeg_set_defaults, which chooses the file's colour space from it.
    cinfo.in_color_space = picture.colorSpace;
    jpeg_set_defaults(&cinfo);
    // Comes after jpeg_set_defaults, which would reset the quality. TRUE keeps the quantization
    // values within the baseline range.
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::size_t stride = static_cast<std::size_t>(picture.width) * picture.components;
    // jpeg_write_scanlines advances next_scanline, so the loop needs no counter of its own.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW rows[1] = {const_cast<unsigned char*>(picture.pixels.data()) +
                            cinfo.next_scanline * stride};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    // buffer and size are final only once jpeg_finish_compress has flushed the last bytes, and the
    // copy must precede the free.
    jpeg.assign(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return true;
}

// Streams the centre region of the picture in `in` to `out`: rows decoded
// one at a time (only the columns of the region), each encoded at once, so
// memory stays a few rows whatever the picture. The rows below the region
// are never decoded: they cannot change the result. The longjmp target
// holds no C++ objects with destructors.
// The encoder's errors jump to the decoder's handler, so one setjmp serves both.
struct LinkedError {
    // Must stay the first member: onLinkedError casts the jpeg_error_mgr pointer back to the whole
    // struct.
    jpeg_error_mgr pub;
    ErrorManager* target;
};

// Formats the encoder's message into the decoder's ErrorManager, where the handler in streamCrop
// looks for it whichever side failed.
void onLinkedError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<LinkedError*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, err->target->message);
    std::longjmp(err->target->jump, 1);
}

// Borrows both files: the caller opens and closes them, and must discard what was written to out
// when this returns false.
bool streamCrop(std::FILE* in, std::FILE* out, int cropIndex, char* error) {
    jpeg_decompress_struct dinfo;
    jpeg_compress_struct cinfo;
    ErrorManager derr;
    LinkedError cerr;
    cerr.target = &derr;
    dinfo.err = jpeg_std_error(&derr.pub);
    derr.pub.error_exit = onError;
    derr.pub.emit_message = onWarning;
    cinfo.err = jpeg_std_error(&cerr.pub);
    cerr.pub.error_exit = onLinkedError;
    unsigned char* volatile row = nullptr;
    // Tells the handler whether cinfo has been created; destroying it earlier would follow
    // uninitialized pointers. Volatile for the same reason as row.
    volatile bool compressing = false;
    if (setjmp(derr.jump)) {
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", derr.message);
        std::free(row);
        if (compressing) jpeg_destroy_compress(&cinfo);
        jpeg_destroy_decompress(&dinfo);
        return false;
    }
    jpeg_create_decompress(&dinfo);
    limitMemory(&dinfo);
    // Reads from the current position, so in must stand at its first byte.
    jpeg_stdio_src(&dinfo, in);
    jpeg_read_header(&dinfo, TRUE);
    if (static_cast<long long>(dinfo.image_width) * dinfo.image_height > kMaxJpegPixels) {
        std::snprintf(error, JMSG_LENGTH_MAX, "the picture is too large (%u x %u pixels)",
                      static_cast<unsigned>(dinfo.image_width),
                      static_cast<unsigned>(dinfo.image_height));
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
    // The encoder is created only after this point, since its settings come from the rectangle and
    // from the decoder's output format.
    jpeg_start_decompress(&dinfo);
    const int components = dinfo.output_components;
    JDIMENSION xoffset = static_cast<JDIMENSION>(rect.left);
    JDIMENSION cropWidth = static_cast<JDIMENSION>(rect.width);
    jpeg_crop_scanline(&dinfo, &xoffset, &cropWidth);
    const std::size_t shift = (static_cast<std::size_t>(rect.left) - xoffset) * components;
    row = static_cast<unsigned char*>(std::malloc(dinfo.output_width * components));
    if (!row) {
        jpeg_destroy_decompress(&dinfo);
        std::snprintf(error, JMSG_LENGTH_MAX, "%s", "out of memory");
        return false;
    }
    jpeg_create_compress(&cinfo);
    compressing = true;
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = static_cast<JDIMENSION>(rect.width);
    cinfo.image_height = static_cast<JDIMENSION>(rect.height);
    cinfo.input_components = components;
    // The rows go over unconverted, so the encoder must take them in the colour space the decoder
    // delivers.
    cinfo.in_color_space = dinfo.out_color_space;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 75, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    if (rect.top > 0) jpeg_skip_scanlines(&dinfo, static_cast<JDIMENSION>(rect.top));
    for (int y = 0; y < rect.height; ++y) {
        JSAMPROW in_rows[1] = {row};
        jpeg_read_scanlines(&dinfo, in_rows, 1);
        // Points past the extra columns on the left; the encoder reads only rect.width pixels from
        // there, which leaves out any on the right, so no copy is needed.
        JSAMPROW out_rows[1] = {row + shift};
        jpeg_write_scanlines(&cinfo, out_rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // From here on an error in the decoder must not make the handler destroy the encoder again.
    compressing = false;
    std::free(row);
    row = nullptr;
    // jpeg_finish_decompress would raise an error while rows are unread; aborting drops them.
    jpeg_abort_decompress(&dinfo); // the rows below the region are not needed
    jpeg_destroy_decompress(&dinfo);
    return true;
}

} // namespace

// Writes to a .partial file beside the destination and renames it only when complete, so a failure
// leaves an existing destination as it was. Both files are closed before the rename or the
// removal.
void cropJpegFile(const std::string& source, const std::string& destination, int cropIndex) {
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in) throw JpegError("cannot open the file");
    // Probes one byte so that an empty file gets its own message; the rewind below gives the byte
    // back to the decoder.
    if (std::fgetc(in) == EOF) {
        std::fclose(in);
        throw JpegError("the file is empty");
    }
    std::rewind(in);
    const std::string partial = destination + ".partial";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        throw JpegError("cannot create the cropped picture");
    }
    char reason[JMSG_LENGTH_MAX] = "";
    bool ok = streamCrop(in, out, cropIndex, reason);
    std::string error = reason;
    std::fclose(in);
    // Output still in the stdio buffer may fail only now, for example on a full disk. An error
    // already given by streamCrop is kept, as it came first.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        if (ok) error = "cannot write the cropped picture (disk full?)";
        ok = false;
    }
    // fclose stands on the left so that it runs even when ok is already false.
    ok = (std::fclose(out) == 0) && ok;
    std::error_code ec;
    // Both names are in the same folder, so this is a plain rename that replaces an existing
    // destination.
    if (ok) std::filesystem::rename(partial, destination, ec);
    if (!ok || ec) {
        std::remove(partial.c_str());
        throw JpegError(ec ? "cannot write the cropped picture: " + ec.message() : error);
    }
}

// Gives left, top, width and height of a centred region. For 4000 x 3000, index 2 divides by 8: fh
// = 500 and fv = 375, giving 1500, 1125, 1000, 750. Other indexes from 0 up divide by 4 and give
// 1000, 750, 2000, 1500.
CropRect cropRectangle(int width, int height, int cropIndex) {
    if (cropIndex < 0) return CropRect{0, 0, width, height}; // the whole picture
    int divisor = cropIndex == 2 ? 8 : 4;
    // Half the region's size, rounded down, so the width and height of a crop are even, and 0 when
    // a side is shorter than the divisor.
    int fh = width / divisor, fv = height / divisor;
    return CropRect{width / 2 - fh, height / 2 - fv, 2 * fh, 2 * fv};
}

// The in-memory path. Unlike streamCrop it goes through the data to the end, so damage below the
// region can still be noticed.
std::vector<unsigned char> cropJpegData(const std::vector<unsigned char>& data, int cropIndex) {
    if (data.empty()) throw JpegError("the file is empty");
    Decoded region;
    CropRect rect{};
    char error[JMSG_LENGTH_MAX] = "";
    if (!decodeRegion(data, cropIndex, region, rect, error)) throw JpegError(error);
    if (region.width == 0 || region.height == 0)
        throw JpegError("the picture is too small to crop");
    std::vector<unsigned char> jpeg;
    if (!encode(region, jpeg, error))
        throw JpegError(std::string("cannot encode the cropped picture: ") + error);
    return jpeg;
}

// The source is read completely and closed before anything is written, and it is replaced only by
// the rename at the end.
void cropJpegInPlace(const std::string& path, int cropIndex) {
    std::vector<unsigned char> jpeg = cropJpegData(readWholeFile(path), cropIndex);
    std::string partial = path + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(jpeg.data()),
                  static_cast<std::streamsize>(jpeg.size()));
        out.close();
        // Tested after close, which flushes: this one check covers a failed open, write or flush.
        if (!out) {
            std::remove(partial.c_str());
            throw JpegError("cannot write the cropped picture (disk full?)");
        }
    }
    std::error_code ec;
    // The error_code form does not throw, so the partial file can be removed before the JpegError.
    std::filesystem::rename(partial, path, ec);
    if (ec) {
        std::remove(partial.c_str());
        throw JpegError("cannot write the cropped picture: " + ec.message());
    }
}

namespace {
// Reads only as far as the frame header.
bool readHeader(std::FILE* f, int& width, int& height, char* error) {
    jpeg_decompress_struct cinfo;
    ErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = onError;
    // width and height are written only after the header was read, so a failure leaves the
    // caller's values alone.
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
    jpeg_destroy_decompress(&cinfo);
    return true;
}
} // namespace

void jpegSize(const std::string& path, int& width, int& height) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) throw JpegError("cannot open the file");
    // This text stands when the first read meets the end of the file; readHeader overwrites it
    // with libjpeg's message when it fails.
    char error[JMSG_LENGTH_MAX] = "the file is empty";
    bool ok = std::fgetc(f) != EOF && std::fseek(f, 0, SEEK_SET) == 0;
    ok = ok && readHeader(f, width, height, error);
    std::fclose(f);
    if (!ok) throw JpegError(std::string("not a readable JPEG picture: ") + error);
}

void checkJpegHeader(const std::string& path) {
    int width = 0, height = 0;
    jpegSize(path, width, height);
    // The cast comes before the multiplication: 65000 x 65000 is 4,225,000,000, more than a 32-bit
    // int holds.
    if (static_cast<long long>(width) * height > kMaxJpegPixels)
        throw JpegError(tooLarge(static_cast<JDIMENSION>(width), static_cast<JDIMENSION>(height)));
}

std::vector<unsigned char> decodeJpegFile(const std::string& path, int& width, int& height,
                                          int& components) {
    int w = 0, h = 0;
    // Rejects a file without a readable JPEG header before all of it is loaded into memory.
    jpegSize(path, w, h);
    std::vector<unsigned char> data = readWholeFile(path);
    Decoded all;
    CropRect rect{};
    char error[JMSG_LENGTH_MAX] = "";
    // Index -1 makes cropRectangle return the whole picture, so the crop code serves as a plain
    // decoder.
    if (!decodeRegion(data, -1, all, rect, error)) throw JpegError(error);
    width = all.width;
    height = all.height;
    components = all.components;
    return all.pixels;
}
