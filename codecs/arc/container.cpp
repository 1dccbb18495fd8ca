// Member headers, the CRC and the choice of decoder for each method.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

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
    case Status::ReadError: return "read error";
    case Status::WriteError: return "cannot write";
    }
    return "?";
}

namespace {

constexpr uint8_t kMarker = 0x1A;
constexpr size_t kNameField = 13;
constexpr size_t kOldHeader = 25;  // method 1: no original-size field
constexpr size_t kHeader = 29;
constexpr size_t kScanLimit = 64 * 1024;

// Decodes the header held in h[0..avail), which sits at `pos` of an archive
// of `size` bytes. Returns Ok and sets `end` for the end marker, leaving `m`
// untouched.
Status ParseHeader(const uint8_t* h, size_t avail, uint64_t pos, uint64_t size, Member& m,
                   bool& end) {
    end = false;
    if (avail < 2) return Status::Truncated;
    uint8_t method = h[1];
    if (method == 0) {
        end = true;
        return Status::Ok;
    }
    size_t header = method == 1 ? kOldHeader : kHeader;
    if (avail < header) return Status::Truncated;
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
bool Plausible(const uint8_t* h, size_t avail, uint64_t pos, uint64_t size) {
    Member m;
    bool end;
    if (ParseHeader(h, avail, pos, size, m, end) != Status::Ok || end) return false;
    if (m.method > kLastPakMethod || m.name.empty() || m.name.size() > 12) return false;
    for (unsigned char c : m.name)
        if (c <= 0x20) return false;
    return true;
}

bool HasRepeatCode(uint8_t method) {
    return method == 3 || method == 4 || method == 6 || method == 7 || method == 8 || method == 10;
}

}  // namespace

Directory::Directory(codec::Input& in) : in_(in) {}

Status Directory::Start() {
    uint64_t size = in_.Size();
    if (size == 0) return Status::NotArchive;
    uint8_t first;
    if (!in_.ReadAt(0, &first, 1)) return Status::ReadError;
    if (first == kMarker) return Status::Ok;
    // The scan reads what it may look at once: 64 KiB and one header.
    std::vector<uint8_t> head(size_t(std::min<uint64_t>(size, kScanLimit + kHeader)));
    if (!in_.ReadAt(0, head.data(), head.size())) return Status::ReadError;
    size_t limit = std::min(head.size(), kScanLimit);
    for (size_t at = 1; at < limit; ++at)
        if (head[at] == kMarker && Plausible(&head[at], head.size() - at, at, size)) {
            start_ = pos_ = at;
            return Status::Ok;
        }
    return Status::NotArchive;
}

Status Directory::Next(Member& m, bool& end) {
    end = done_;
    if (done_ || status_ != Status::Ok) return status_;
    if (!started_) {
        started_ = true;
        if ((status_ = Start()) != Status::Ok) return status_;
    }
    uint64_t size = in_.Size();
    // An archive that stops right after a member, without its end marker,
    // is read as ending there.
    if (pos_ == size && count_ > 0) {
        end = done_ = true;
        return Status::Ok;
    }
    if (pos_ >= size) return status_ = Status::Truncated;
    uint8_t h[kHeader];
    size_t avail = size_t(std::min<uint64_t>(size - pos_, kHeader));
    if (!in_.ReadAt(pos_, h, avail)) return status_ = Status::ReadError;
    if (h[0] != kMarker) return status_ = Status::NotArchive;
    Status s = ParseHeader(h, avail, pos_, size, m, end);
    if (s == Status::Ok && end) {
        done_ = true;  // whatever follows the end marker is not read
        pos_ += 2;
        return Status::Ok;
    }
    if (s == Status::Ok || s == Status::UnknownMethod) {
        ++count_;
        pos_ = m.data_offset + m.packed_size;
    }
    if (s != Status::Ok) status_ = s;
    return s;
}

Status ReadDirectory(codec::Input& in, std::vector<Member>& members, Extent* extent) {
    members.clear();
    Directory dir(in);
    for (;;) {
        Member m;
        bool end;
        Status s = dir.Next(m, end);
        if (s == Status::Ok && end) {
            if (extent) *extent = Extent{dir.start(), dir.end()};
            return Status::Ok;
        }
        // An unknown method's header is kept, so that the caller can name it.
        if (s == Status::Ok || s == Status::UnknownMethod) members.push_back(std::move(m));
        if (s != Status::Ok) return s;
    }
}

Status ReadDirectory(const uint8_t* data, size_t size, std::vector<Member>& members,
                     Extent* extent) {
    codec::MemoryInput in(data, size);
    return ReadDirectory(in, members, extent);
}

Status Expand(uint8_t method, codec::Reader& packed, uint32_t size, codec::Output& out,
              Expanded* got) {
    if (got) *got = Expanded{};
    if (method == 0 || method > kLastPakMethod) return Status::UnknownMethod;
    if (size == 0) return Status::Ok;
    detail::Sink sink(out, size, HasRepeatCode(method));
    Status s = Status::UnknownMethod;
    switch (method) {
    case 1:
    case 2:
    case 3:
        for (int c; (c = packed.Byte()) >= 0;)
            if (!sink.Put(uint8_t(c))) break;
        s = Status::Ok;
        break;
    case 4: s = detail::Unsqueeze(packed, sink); break;
    case 5:
    case 6: s = detail::UncrunchOld(packed, false, sink); break;
    case 7: s = detail::UncrunchOld(packed, true, sink); break;
    case 8:
        // The stream names its largest code width; ARC only ever wrote 12.
        s = packed.Byte() == 12 ? detail::UncrunchDynamic(packed, 12, sink) : Status::BadData;
        break;
    case 9: s = detail::UncrunchDynamic(packed, 13, sink); break;
    case 10: s = detail::Uncrush(packed, sink); break;
    case 11: s = detail::Undistill(packed, sink); break;
    }
    // A device failure reads as the data ending; it is named for what it is.
    if (packed.failed()) return Status::ReadError;
    if (!sink.Finish()) return Status::WriteError;
    if (got) *got = Expanded{sink.count(), sink.crc()};
    return s;
}

Status Expand(uint8_t method, const uint8_t* in, size_t n, uint32_t size, std::vector<uint8_t>& out) {
    out.clear();
    codec::MemoryInput input(in, n);
    codec::Reader packed(input, 0, n);
    codec::VectorOutput output(out);
    return Expand(method, packed, size, output);
}

Status Extract(codec::Input& archive, const Member& m, uint8_t last_method, codec::Output& out) {
    if (m.method == 0 || m.method > last_method) return Status::UnknownMethod;
    uint64_t size = archive.Size();
    if (m.data_offset > size || m.packed_size > size - m.data_offset) return Status::Truncated;
    codec::Reader packed(archive, m.data_offset, m.packed_size);
    Expanded got;
    Status s = Expand(m.method, packed, m.size, out, &got);
    if (s != Status::Ok) return s;
    if (got.size != m.size) return Status::BadSize;
    if (got.crc != m.crc) return Status::BadCrc;
    return Status::Ok;
}

Status Extract(const uint8_t* archive, size_t archive_size, const Member& m, uint8_t last_method,
               std::vector<uint8_t>& out) {
    out.clear();
    codec::MemoryInput in(archive, archive_size);
    codec::VectorOutput output(out);
    return Extract(in, m, last_method, output);
}

}  // namespace arc
