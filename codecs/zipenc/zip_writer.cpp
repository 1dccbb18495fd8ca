#include "codecs/zipenc/zip_writer.h"

#include <cstring>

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

namespace {

bool NotText(uint8_t c) { return c < 32 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != 0x1A; }

// Whether some byte of the eight is below 32: exact for the word as a whole.
bool HasControl(uint64_t x) {
    constexpr uint64_t kOnes = 0x0101010101010101u, kHigh = 0x8080808080808080u;
    return ((x - kOnes * 32) & ~x & kHigh) != 0;
}

}  // namespace

// Eight bytes at a time: most words of a text hold no control character.
bool LooksLikeText(const uint8_t* data, size_t size) {
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x;
        std::memcpy(&x, data + i, 8);
        if (HasControl(x))
            for (size_t k = 0; k < 8; k++)
                if (NotText(data[i + k])) return false;
    }
    for (; i < size; i++)
        if (NotText(data[i])) return false;
    return size > 0;
}

int ZipWriter::Begin(const MemberHeader& h) {
    if (inMember_ || entries_.size() >= 0xFFFF || h.name.size() > 0xFFFF ||
        offset_ + 30 + h.name.size() > 0xFFFFFFFFu)
        return kTooBig;
    open_ = Entry{h.name, h.dosTime, h.dosDate, 0, 0, 0, h.attr, false, 0, 0, 0, static_cast<uint32_t>(offset_)};
    // The fields that depend on the data are filled in by End.
    std::vector<uint8_t> b;
    Put32(b, 0x04034B50);
    PutSharedFields(b, open_);
    Put16(b, 0);
    b.insert(b.end(), h.name.begin(), h.name.end());
    if (int r = sink_.Write(b.data(), b.size())) return r;
    inMember_ = true;
    payload_ = 0;
    return 0;
}

int ZipWriter::Payload(const uint8_t* data, size_t size) {
    if (!size) return 0;
    if (int r = sink_.Write(data, size)) return r;
    payload_ += size;
    return 0;
}

int ZipWriter::Restart() {
    if (int r = sink_.Cut(offset_ + 30 + open_.name.size())) return r;
    payload_ = 0;
    return 0;
}

int ZipWriter::End(uint16_t method, uint32_t crc, uint32_t size, bool text) {
    uint64_t end = offset_ + 30 + open_.name.size() + payload_;
    if (payload_ > 0xFFFFFFFFu || end > 0xFFFFFFFFu) return kTooBig;
    Entry& e = open_;
    e.method = method;
    e.flags = static_cast<uint16_t>(method == 8 ? kFlagMaximum : 0);
    e.needed = static_cast<uint16_t>(method == 8 ? 20 : 10);
    e.text = text;
    e.crc = crc;
    e.csize = static_cast<uint32_t>(payload_);
    e.usize = size;
    std::vector<uint8_t> b;
    PutSharedFields(b, e);
    if (int r = sink_.Patch(offset_ + 4, b.data(), b.size())) return r;
    inMember_ = false;
    offset_ = end;
    entries_.push_back(std::move(e));
    return 0;
}

int ZipWriter::Add(const PackedMember& m) {
    if (m.payload.size() > 0xFFFFFFFFu) return kTooBig;
    if (int r = Begin(MemberHeader{m.name, m.dosTime, m.dosDate, m.attr})) return r;
    if (int r = Payload(m.payload.data(), m.payload.size())) return r;
    return End(m.method, m.crc, m.size, m.text);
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
