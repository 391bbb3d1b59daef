// JPEG work of the picture staging, with libjpeg-turbo.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

struct JpegError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct CropRect {
    int left, top, width, height;
};

// The kept region of a crop index (1: half, 2: quarter of each side).
CropRect cropRectangle(int width, int height, int cropIndex);

// Writes the centre region of the picture at source to destination, encoded
// as a baseline JPEG of quality 75 without the original's tags, whole or not
// at all. The picture is read once, a row at a time, and only the rows and
// columns the region needs are decoded. Throws JpegError for a missing,
// empty, corrupt or truncated picture.
void cropJpegFile(const std::string& source, const std::string& destination, int cropIndex);

// The same for a JPEG held in memory (the same streaming crop).
// Throws JpegError for a picture that is not whole or is too small to crop.
std::vector<unsigned char> cropJpegData(const std::vector<unsigned char>& data, int cropIndex);

// Width and height from a JPEG's frame header (only the header is read).
void jpegSize(const std::string& path, int& width, int& height);
// Throws JpegError unless the file starts as a JPEG whose size can be handled:
// at most kMaxJpegPixels, and a progressive picture's coefficients within
// kMaxDecoderBytes (the solver's own path would decode it whole too).
void checkJpegHeader(const std::string& path);
// What decoding keeps in memory for the whole picture at once: all the
// coefficients of a progressive (or multi-scan) picture, 0 for a picture
// decoded row by row. Only the headers are read; throws JpegError.
long long jpegDecodeBytes(const std::string& path);

// Decodes a whole JPEG (for checks and measurements): pixels row by row.
std::vector<unsigned char> decodeJpegFile(const std::string& path, int& width, int& height,
                                          int& components);

// Largest picture accepted, in pixels.
inline constexpr long long kMaxJpegPixels = 400'000'000;
// Most memory the decoder may take for one picture.
inline constexpr long kMaxDecoderBytes = 512L * 1024 * 1024;
