/*
 * Serves reads from memory or as a run of 'x', with a stretch that fails, and takes writes that
 * are counted, compared or checksummed. The outputs carry their state from one write to the next,
 * so a test may pass its data in pieces.
 */
#include "support/streams.h"

#include <zlib.h>

#include <cstring>

namespace support {

bool FailingInput::ReadAt(uint64_t off, void* p, size_t n) {
    // Subtracting from size_ avoids the overflow that off + n could have.
    if (off > size_ || n > size_ - off) return false;
    if (n && off < to_ && from_ < off + n) return false;
    if (!n) return true;
    if (data_)
        std::memcpy(p, data_ + off, n);
    else
        std::memset(p, 'x', n);
    return true;
}

bool DiscardOutput::Write(const void*, size_t n) {
    if (n > room_ - written_) return false;
    written_ += n;
    return true;
}

bool CompareOutput::Write(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i, ++at_)
        if (at_ >= want_.size() || want_[at_] != b[i]) same_ = false;
    return true;
}

bool Crc32Output::Write(const void* p, size_t n) {
    crc = uint32_t(crc32(crc, static_cast<const Bytef*>(p), uInt(n)));
    size += n;
    return true;
}

}  // namespace support
