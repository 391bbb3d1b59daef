/*
 * Walks a JPEG's marker structure to tell whether the data reaches its end marker, without
 * decoding anything. One template holds the walk and runs over either of two readers, one on
 * memory and one on a file, which offer the same get, skip and passNextFF. Running out of bytes at
 * any point gives Incomplete, while bytes that break the structure give NotJpeg.
 */
#include "pictures/jpeg_structure.h"

#include "platform/folders.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

// Bytes from memory.
class MemoryReader {
  public:
    // Keeps pointers into the caller's bytes without copying, so they must outlive the reader.
    MemoryReader(const unsigned char* data, std::size_t size) : at_(data), end_(data + size) {}
    int get() { return at_ < end_ ? *at_++ : -1; }
    bool skip(std::uint64_t n) {
        // Compared with what is left before moving, so at_ never passes end_ whatever length a
        // segment claims.
        if (n > static_cast<std::uint64_t>(end_ - at_)) return false;
        at_ += n;
        return true;
    }
    // Moves just past the next 0xFF; false at the end.
    bool passNextFF() {
        const void* ff = std::memchr(at_, 0xFF, static_cast<std::size_t>(end_ - at_));
        if (!ff) return false;
        at_ = static_cast<const unsigned char*>(ff) + 1;
        return true;
    }

  private:
    const unsigned char* at_;
    const unsigned char* end_;
};

// Bytes from a file, a block at a time; long segments are sought over.
class FileReader {
  public:
    explicit FileReader(const std::string& path)
        : in_(platform::fsPath(path), std::ios::binary), buffer_(1 << 20) {
        if (!in_) return;
        in_.seekg(0, std::ios::end);
        // The size is taken once, here, and skip measures against it; a failed tellg gives -1,
        // which counts as 0.
        size_ = static_cast<std::uint64_t>(std::max<std::streamoff>(0, in_.tellg()));
        in_.seekg(0, std::ios::beg);
    }
    bool open() const { return static_cast<bool>(in_); }
    int get() {
        if (at_ == filled_ && !fill()) return -1;
        return buffer_[at_++];
    }
    bool skip(std::uint64_t n) {
        const std::uint64_t buffered = filled_ - at_;
        if (n <= buffered) {
            at_ += static_cast<std::size_t>(n);
            return true;
        }
        // The rest of the buffer is used up first, then the stream seeks past the remainder. With
        // 10 bytes buffered, read_ at 1,048,576 and n 65,533, the new position is 1,048,576 +
        // 65,523 = 1,114,099.
        n -= buffered;
        // Needed because seeking past the end of a file succeeds, which would hide a cut segment.
        // The min keeps the subtraction from wrapping if the file has grown since size_ was taken.
        if (n > size_ - std::min(size_, read_)) return false;
        read_ += n;
        // Marks the buffer as empty, so the next get refills from the new position.
        at_ = filled_ = 0;
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(read_), std::ios::beg);
        return static_cast<bool>(in_);
    }
    bool passNextFF() {
        for (;;) {
            if (at_ == filled_ && !fill()) return false;
            const unsigned char* from = buffer_.data() + at_;
            const void* ff = std::memchr(from, 0xFF, filled_ - at_);
            if (ff) {
                // A 0xFF may be the block's last byte; at_ then equals filled_ and the next get
                // loads the following block, so a marker split across blocks is still seen.
                at_ += static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - from) + 1;
                return true;
            }
            at_ = filled_;
        }
    }

  private:
    bool fill() {
        in_.read(reinterpret_cast<char*>(buffer_.data()),
                 static_cast<std::streamsize>(buffer_.size()));
        filled_ = static_cast<std::size_t>(in_.gcount());
        read_ += filled_;
        at_ = 0;
        in_.clear(); // a short read sets eof; the next one just finds nothing
        return filled_ > 0;
    }
    std::ifstream in_;
    std::vector<unsigned char> buffer_;
    std::size_t at_ = 0, filled_ = 0;
    std::uint64_t size_ = 0, read_ = 0; // read_: bytes taken from the stream so far
};

template <class Reader> JpegCompleteness walk(Reader& r) {
    const int a = r.get(), b = r.get();
    // Nothing, or a lone FF, may yet become a JPEG; a single byte of another value cannot, and
    // falls through to NotJpeg.
    if (a < 0 || (a == 0xFF && b < 0)) return JpegCompleteness::Incomplete;
    if (a != 0xFF || b != 0xD8) return JpegCompleteness::NotJpeg;
    int pending = -1; // a marker met at the end of a scan
    for (;;) {
        int m = pending;
        pending = -1;
        if (m < 0) {
            const int c = r.get();
            if (c < 0) return JpegCompleteness::Incomplete;
            if (c != 0xFF) return JpegCompleteness::NotJpeg;
            do
                m = r.get();
            while (m == 0xFF); // fill bytes
            if (m < 0) return JpegCompleteness::Incomplete;
        }
        if (m == 0xD9) return JpegCompleteness::Complete;
        // TEM and the restart markers stand alone; reading a length after them would swallow the
        // next marker.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD7)) continue; // no length
        if (m == 0x00 || m == 0xD8) return JpegCompleteness::NotJpeg;
        const int hi = r.get(), lo = r.get();
        if (hi < 0 || lo < 0) return JpegCompleteness::Incomplete;
        // The length counts its own two bytes: 00 10 means 16, so 14 more are skipped. Below 2 the
        // subtraction would go negative and turn into a huge skip.
        const int length = hi << 8 | lo;
        if (length < 2) return JpegCompleteness::NotJpeg;
        if (!r.skip(static_cast<std::uint64_t>(length - 2))) return JpegCompleteness::Incomplete;
        if (m != 0xDA) continue;
        // Entropy-coded data: a 0xFF is stuffed (FF 00), a restart marker,
        // or the marker that ends the scan.
        for (;;) {
            if (!r.passNextFF()) return JpegCompleteness::Incomplete;
            int n;
            do
                n = r.get();
            while (n == 0xFF);
            if (n < 0) return JpegCompleteness::Incomplete;
            if (n == 0x00 || (n >= 0xD0 && n <= 0xD7)) continue;
            // The scan loop has already consumed this marker's FF and code, so the code is handed
            // to the outer loop instead of being read again. In a progressive picture it is often
            // a Huffman table or the next scan.
            pending = n;
            break;
        }
    }
}

} // namespace

JpegCompleteness jpegCompleteness(const unsigned char* data, std::size_t size) {
    MemoryReader r(data, size);
    return walk(r);
}

JpegCompleteness jpegFileCompleteness(const std::string& path) {
    FileReader r(path);
    if (!r.open()) return JpegCompleteness::Incomplete;
    return walk(r);
}
