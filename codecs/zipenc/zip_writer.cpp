#include "codecs/zipenc/zip_writer.h"

#include <libdeflate.h>

namespace zipenc {

namespace {

constexpr uint16_t kMadeByDos20 = 0x0014;  // host 0 (MS-DOS), version 2.0
constexpr uint16_t kFlagMaximum = 0x0002;  // deflate option "maximum"

void Put16(std::vector<uint8_t>& b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
    Put16(b, v & 0xFFFF);
    Put16(b, v >> 16);
}

// The fields the local header and the central directory record share, from
// "version needed" to the name length.
template <typename E>
void PutSharedFields(std::vector<uint8_t>& b, const E& e) {
    Put16(b, e.needed);
    Put16(b, e.flags);
    Put16(b, e.method);
    Put16(b, e.dosTime);
    Put16(b, e.dosDate);
    Put32(b, e.crc);
    Put32(b, e.csize);
    Put32(b, e.usize);
    Put16(b, static_cast<uint32_t>(e.name.size()));
}

}  // namespace

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
    return libdeflate_crc32(crc, data, size);
}

bool LooksLikeText(const uint8_t* data, size_t size) {
    for (size_t i = 0; i < size; i++) {
        uint8_t c = data[i];
        if (c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A) return false;
    }
    return size > 0;
}

int ZipWriter::Add(const PackedMember& m) {
    if (entries_.size() >= 0xFFFF || m.name.size() > 0xFFFF) return kTooBig;
    uint64_t end = offset_ + 30 + m.name.size() + m.payload.size();
    if (m.payload.size() > 0xFFFFFFFFu || end > 0xFFFFFFFFu) return kTooBig;
    Entry e{m.name, m.dosTime, m.dosDate, m.method,
            static_cast<uint16_t>(m.method == 8 ? kFlagMaximum : 0),
            static_cast<uint16_t>(m.method == 8 ? 20 : 10),
            m.attr, m.text, m.crc, static_cast<uint32_t>(m.payload.size()), m.size,
            static_cast<uint32_t>(offset_)};
    std::vector<uint8_t> h;
    Put32(h, 0x04034B50);
    PutSharedFields(h, e);
    Put16(h, 0);
    h.insert(h.end(), e.name.begin(), e.name.end());
    if (int r = sink_.Write(h.data(), h.size())) return r;
    if (!m.payload.empty())
        if (int r = sink_.Write(m.payload.data(), m.payload.size())) return r;
    offset_ = end;
    entries_.push_back(std::move(e));
    return 0;
}

int ZipWriter::Finish() {
    std::vector<uint8_t> cd;
    for (const Entry& e : entries_) {
        Put32(cd, 0x02014B50);
        Put16(cd, kMadeByDos20);
        PutSharedFields(cd, e);
        Put16(cd, 0);  // extra
        Put16(cd, 0);  // comment
        Put16(cd, 0);  // disk
        Put16(cd, e.text ? 1 : 0);
        Put32(cd, e.attr);
        Put32(cd, e.offset);
        cd.insert(cd.end(), e.name.begin(), e.name.end());
    }
    if (offset_ + cd.size() > 0xFFFFFFFFu) return kTooBig;
    std::vector<uint8_t> eocd;
    Put32(eocd, 0x06054B50);
    Put16(eocd, 0);
    Put16(eocd, 0);
    Put16(eocd, static_cast<uint32_t>(entries_.size()));
    Put16(eocd, static_cast<uint32_t>(entries_.size()));
    Put32(eocd, static_cast<uint32_t>(cd.size()));
    Put32(eocd, static_cast<uint32_t>(offset_));
    Put16(eocd, 0);
    cd.insert(cd.end(), eocd.begin(), eocd.end());
    return sink_.Write(cd.data(), cd.size());
}

}  // namespace zipenc
