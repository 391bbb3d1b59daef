// Whether a JPEG file has been written to its end, told from its structure:
// the segments skipped by their lengths (an EXIF thumbnail's own end marker
// lies inside APP1 and ends nothing), the entropy-coded data of each scan
// read through to the next marker, and the end-of-image marker after the
// scans. Whatever follows that marker (padding, a maker's trailer) is not
// looked at.
#pragma once

#include <cstddef>
#include <string>

enum class JpegCompleteness {
    Complete,   // the end-of-image marker after the scans was reached
    Incomplete, // the data stops before it: still being written, or cut
    NotJpeg,    // no start marker, or bytes no JPEG holds between segments
};

JpegCompleteness jpegCompleteness(const unsigned char* data, std::size_t size);
// The same for a file, read in blocks (segments are skipped, not read);
// a file that cannot be opened counts as Incomplete.
JpegCompleteness jpegFileCompleteness(const std::string& path);
