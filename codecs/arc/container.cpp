// Member headers, the CRC and the choice of decoder for each method.
#include <algorithm>
#include <cstring>

#include "codecs/arc/arc.h"
#include "codecs/arc/internal.h"

namespace arc {

using detail::Get16;
using detail::Get32;

const char* StatusText(Status s) {
    switch (s) {
    case Status::Ok: return "ok";
    case Status::NotArchive: return "not an archive";
    case Status::Truncated: return "archive is cut short";
    case Status::UnknownMethod: return "unknown method";
    case Status::BadData: return "packed data is damaged";
    case Status::BadSize: return "wrong length";
    case Status::BadCrc: return "bad CRC";
    }
    return "?";
}

uint16_t Crc16(const uint8_t* data, size_t size, uint16_t crc) {
    static const auto table = [] {
        struct T { uint16_t v[256]; } t{};
        for (int i = 0; i < 256; ++i) {
            uint16_t c = uint16_t(i);
            for (int k = 0; k < 8; ++k) c = (c & 1) ? uint16_t((c >> 1) ^ 0xA001) : uint16_t(c >> 1);
            t.v[i] = c;
        }
        return t;
    }();
    for (size_t i = 0; i < size; ++i) crc = uint16_t((crc >> 8) ^ table.v[(crc ^ data[i]) & 0xFF]);
    return crc;
}

namespace {

constexpr uint8_t kMarker = 0x1A;
constexpr size_t kNameField = 13;
constexpr size_t kOldHeader = 25;  // method 1: no original-size field
constexpr size_t kHeader = 29;
constexpr size_t kScanLimit = 64 * 1024;

// Decodes the header at `pos` (which holds the marker). Returns Ok and sets
// `end` for the end marker, leaving `m` untouched.
Status ParseHeader(const uint8_t* data, size_t size, size_t pos, Member& m, bool& end) {
    end = false;
    if (size - pos < 2) return Status::Truncated;
    uint8_t method = data[pos + 1];
    if (method == 0) {
        end = true;
        return Status::Ok;
    }
    size_t header = method == 1 ? kOldHeader : kHeader;
    if (size - pos < header) return Status::Truncated;
    const uint8_t* h = data + pos;
    m = Member{};
    m.method = method;
    const uint8_t* name = h + 2;
    size_t len = std::find(name, name + kNameField, 0) - name;
    m.name.assign(reinterpret_cast<const char*>(name), len);
    m.packed_size = Get32(h + 15);
    m.date = Get16(h + 19);
    m.time = Get16(h + 21);
    m.crc = Get16(h + 23);
    m.size = method == 1 ? m.packed_size : Get32(h + 25);
    m.header_offset = pos;
    m.data_offset = pos + header;
    // Spark headers (method bit 7) are longer and carry no DOS member.
    if (method & 0x80) return Status::UnknownMethod;
    if (m.packed_size > size - m.data_offset) return Status::Truncated;
    return Status::Ok;
}

// A header found by scanning must look like one: otherwise any 1A byte in a
// file that is no archive would start a listing.
bool Plausible(const uint8_t* data, size_t size, size_t pos) {
    Member m;
    bool end;
    if (ParseHeader(data, size, pos, m, end) != Status::Ok || end) return false;
    if (m.method > kLastPakMethod || m.name.empty() || m.name.size() > 12) return false;
    for (unsigned char c : m.name)
        if (c <= 0x20) return false;
    return true;
}

}  // namespace

Status ReadDirectory(const uint8_t* data, size_t size, std::vector<Member>& members) {
    members.clear();
    if (size == 0) return Status::NotArchive;
    size_t pos = 0;
    if (data[0] != kMarker) {
        size_t limit = std::min(size, kScanLimit);
        for (pos = 1; pos < limit; ++pos)
            if (data[pos] == kMarker && Plausible(data, size, pos)) break;
        if (pos >= limit) return Status::NotArchive;
    }
    for (;;) {
        // An archive that stops right after a member, without its end
        // marker, is read as ending there.
        if (pos == size && !members.empty()) return Status::Ok;
        if (pos >= size) return Status::Truncated;
        if (data[pos] != kMarker) return Status::NotArchive;
        Member m;
        bool end;
        Status s = ParseHeader(data, size, pos, m, end);
        if (end) return Status::Ok;
        if (s != Status::Ok && s != Status::UnknownMethod) return s;
        members.push_back(m);
        if (s != Status::Ok) return s;
        pos = m.data_offset + m.packed_size;
    }
}

Status Expand(uint8_t method, const uint8_t* in, size_t n, uint32_t size, std::vector<uint8_t>& out) {
    out.clear();
    if (method == 0 || method > kLastPakMethod) return Status::UnknownMethod;
    if (size == 0) return Status::Ok;
    out.reserve(std::min<size_t>(size, size_t(16) << 20));
    const bool repeat = method == 3 || method == 4 || method == 6 || method == 7 || method == 8 ||
                        method == 10;
    detail::Output o(out, size, repeat);
    switch (method) {
    case 1:
    case 2:
    case 3:
        for (size_t i = 0; i < n; ++i)
            if (!o.Put(in[i])) break;
        return Status::Ok;
    case 4: return detail::Unsqueeze(in, n, o);
    case 5:
    case 6: return detail::UncrunchOld(in, n, false, o);
    case 7: return detail::UncrunchOld(in, n, true, o);
    case 8:
        // The stream names its largest code width; ARC only ever wrote 12.
        if (n == 0 || in[0] != 12) return Status::BadData;
        return detail::UncrunchDynamic(in + 1, n - 1, 12, o);
    case 9: return detail::UncrunchDynamic(in, n, 13, o);
    case 10: return detail::Uncrush(in, n, o);
    case 11: return detail::Undistill(in, n, o);
    }
    return Status::UnknownMethod;
}

Status Extract(const uint8_t* archive, size_t archive_size, const Member& m, uint8_t last_method,
               std::vector<uint8_t>& out) {
    out.clear();
    if (m.method == 0 || m.method > last_method) return Status::UnknownMethod;
    if (m.data_offset > archive_size || m.packed_size > archive_size - m.data_offset)
        return Status::Truncated;
    Status s = Expand(m.method, archive + m.data_offset, m.packed_size, m.size, out);
    if (s != Status::Ok) return s;
    if (out.size() != m.size) return Status::BadSize;
    if (Crc16(out.data(), out.size()) != m.crc) return Status::BadCrc;
    return Status::Ok;
}

}  // namespace arc
