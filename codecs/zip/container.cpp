// The ZIP container: end record, central directory, local headers. Every
// length and offset is checked against the buffer before it is used.
#include <algorithm>
#include <string>
#include <vector>

#include "codecs/zip/zip.h"

namespace zip {

namespace {

constexpr uint32_t kLocalSig = 0x04034b50;
constexpr uint32_t kCentralSig = 0x02014b50;
constexpr uint32_t kEndSig = 0x06054b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kDescriptorSig = 0x08074b50;
constexpr size_t kEndSize = 22;
constexpr size_t kCentralSize = 46;
constexpr size_t kLocalSize = 30;

uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return uint32_t(Le16(p)) | uint32_t(Le16(p + 2)) << 16; }
uint64_t Le64(const uint8_t* p) { return uint64_t(Le32(p)) | uint64_t(Le32(p + 4)) << 32; }

Status Fail(Result r, std::string message) { return Status{r, std::move(message)}; }

// A member name fit for a message: bytes outside printable ASCII become '?'.
std::string Printable(const std::vector<uint8_t>& name) {
    std::string s;
    for (uint8_t b : name) s += (b >= 0x20 && b < 0x7F) ? char(b) : '?';
    return s;
}

std::string EntryLabel(size_t index, const Member* m) {
    std::string s = "entry " + std::to_string(index + 1);
    if (m && !m->name.empty()) s += " (" + Printable(m->name) + ")";
    return s;
}

// Replaces the 32-bit fields marked 0xFFFFFFFF by their values from a zip64 extra field.
bool ApplyZip64Extra(const uint8_t* extra, size_t len, Member& m, uint32_t& disk) {
    bool need_u = m.uncompressed_size == 0xFFFFFFFFu, need_c = m.compressed_size == 0xFFFFFFFFu;
    bool need_o = m.local_header_offset == 0xFFFFFFFFu, need_d = disk == 0xFFFFu;
    if (!need_u && !need_c && !need_o && !need_d) return true;
    for (size_t i = 0; i + 4 <= len;) {
        uint16_t id = Le16(extra + i), n = Le16(extra + i + 2);
        if (i + 4 + n > len) break;
        if (id == 0x0001) {
            const uint8_t* p = extra + i + 4;
            size_t left = n;
            auto take64 = [&](uint64_t& v) {
                if (left < 8) return false;
                v = Le64(p);
                p += 8;
                left -= 8;
                return true;
            };
            if (need_u && !take64(m.uncompressed_size)) return false;
            if (need_c && !take64(m.compressed_size)) return false;
            if (need_o && !take64(m.local_header_offset)) return false;
            if (need_d) {
                if (left < 4) return false;
                disk = Le32(p);
            }
            return true;
        }
        i += 4 + n;
    }
    return false;
}

// The Unicode Path field, if the extra data holds one of version 1 (the one
// there is: the CRC-32 of the name it stands for, then the name in UTF-8).
void TakeUnicodePath(const uint8_t* extra, size_t len, Member& m) {
    for (size_t i = 0; i + 4 <= len;) {
        uint16_t id = Le16(extra + i), n = Le16(extra + i + 2);
        if (i + 4 + n > len) return;
        if (id == 0x7075 && n >= 5 && extra[i + 4] == 1) {
            m.has_unicode_path = true;
            m.unicode_path.assign(extra + i + 9, extra + i + 4 + n);
            return;
        }
        i += 4 + n;
    }
}

}  // namespace

const char* ResultName(Result r) {
    switch (r) {
    case Result::kOk: return "ok";
    case Result::kCrcMismatch: return "CRC error";
    case Result::kBadData: return "damaged compressed data";
    case Result::kTruncated: return "unexpected end of file";
    case Result::kBadArchive: return "damaged archive";
    case Result::kNotZip: return "not a ZIP archive";
    case Result::kAmbiguous: return "ambiguous archive";
    case Result::kMultiDisk: return "multi-disk archive";
    case Result::kEncrypted: return "encrypted member";
    case Result::kUnsupported: return "unsupported compression method";
    case Result::kWrongSize: return "the data does not decode to its recorded size";
    case Result::kReadError: return "read error on the archive";
    case Result::kWriteError: return "write error";
    }
    return "unknown";
}

uint8_t Member::DosAttributes() const {
    unsigned host = version_made_by >> 8;
    uint8_t low = uint8_t(external_attr & 0xFF);
    // FAT, HPFS, NTFS and VFAT hosts keep DOS attributes; elsewhere a low byte
    // of all ones is filler, not a volume label that is a directory.
    bool dos_host = host == 0 || host == 6 || host == 11 || host == 14;
    uint8_t attr = !dos_host && low == 0xFF ? 0 : uint8_t(low & 0x3F);
    uint32_t mode = external_attr >> 16;
    // Unix and macOS packers keep the permission bits in the high half.
    if ((host == 3 || host == 19) && mode != 0) {
        if (!(mode & 0200)) attr |= 0x01;
        if ((mode & 0170000) == 0040000) attr |= 0x10;
    }
    return attr;
}

namespace {

constexpr const char* kEncryptedDirectory = "the central directory is encrypted";

// Signs of an encrypted central directory where a plain one was looked for:
// local headers whose values are masked (flag bit 13) at the start of the file.
bool MaskedLocalHeaders(codec::Input& in) {
    uint8_t l[kLocalSize];
    return in.Size() >= kLocalSize && in.ReadAt(0, l, kLocalSize) && Le32(l) == kLocalSig &&
           (Le16(l + 6) & 0x2000) != 0;
}

Status ReadFailure() { return Fail(Result::kReadError, "the archive cannot be read"); }

}  // namespace

namespace {

// One end record found in the tail, and what its fields say of the file.
struct Candidate {
    uint64_t at = 0;             // the end record
    uint64_t recorded_end = 0;   // where its comment says the file ends
    bool zip64 = false;
    uint64_t zip64_at = 0;       // the zip64 end record, when zip64
    uint64_t cd_limit = 0;       // the directory ends where the end records begin
    uint64_t cd_offset = 0, cd_size = 0, entries = 0;
    uint64_t cd_start = 0;       // where the directory was found
    enum Fit { kNone, kExact, kShifted, kLoose } fit = kNone;
    Status fault;                // why it does not fit, with kNone
};

bool CentralAt(codec::Input& in, uint64_t at) {
    uint8_t sig[4];
    return in.ReadAt(at, sig, 4) && Le32(sig) == kCentralSig;
}

// Takes an end record's fields and looks for the directory they describe,
// cheaply: only the first entry's signature is read. e: the record's 22 bytes.
Candidate Describe(codec::Input& in, uint64_t at, const uint8_t* e) {
    Candidate c;
    c.at = at;
    c.recorded_end = at + kEndSize + Le16(e + 20);
    uint32_t disk = Le16(e + 4), cd_disk = Le16(e + 6);
    uint64_t entries_here = Le16(e + 8);
    c.entries = Le16(e + 10);
    c.cd_size = Le32(e + 12);
    c.cd_offset = Le32(e + 16);
    c.cd_limit = at;
    bool exact_zip64 = true;

    // Some packers write zip64 end records for any archive, marked or not; a
    // locator's signature with no record behind it is chance, unless marked.
    const bool marked = c.entries == 0xFFFF || c.cd_size == 0xFFFFFFFFu || c.cd_offset == 0xFFFFFFFFu;
    uint8_t loc[20], z[56];
    if (at >= 20 && in.ReadAt(at - 20, loc, 20) && Le32(loc) == kZip64LocatorSig) {
        // The locator's offset ignores any prefix; the record normally sits right before it.
        uint64_t z_at = Le64(loc + 8);
        bool found = z_at <= at - 20 && at - 20 - z_at >= 56 && in.ReadAt(z_at, z, 56) &&
                     Le32(z) == kZip64EndSig;
        if (!found) {
            exact_zip64 = false;
            z_at = at - 20 - 56;
            found = at >= 20 + 56 && in.ReadAt(z_at, z, 56) && Le32(z) == kZip64EndSig;
        }
        if (found) {
            c.zip64 = true;
            c.zip64_at = z_at;
        } else if (marked) {
            if (MaskedLocalHeaders(in)) c.fault = Fail(Result::kEncrypted, kEncryptedDirectory);
            else if (Le32(loc + 16) > 1) c.fault = Fail(Result::kMultiDisk, "multi-disk archives are not supported");
            else c.fault = Fail(Result::kBadArchive, "the zip64 end record is missing");
            return c;
        }
        exact_zip64 = exact_zip64 || !found;
    }
    if (c.zip64) {
        // Version 2 of the record (62 needed) describes an encrypted directory.
        if (Le64(z + 4) >= 44 + 28 && (Le16(z + 14) & 0xFF) >= 62) {
            c.fault = Fail(Result::kEncrypted, kEncryptedDirectory);
            return c;
        }
        if (Le32(loc + 16) > 1) {
            c.fault = Fail(Result::kMultiDisk, "multi-disk archives are not supported");
            return c;
        }
        disk = Le32(z + 16);
        cd_disk = Le32(z + 20);
        entries_here = Le64(z + 24);
        c.entries = Le64(z + 32);
        c.cd_size = Le64(z + 40);
        c.cd_offset = Le64(z + 48);
        c.cd_limit = c.zip64_at;
    }
    if (disk != 0 || cd_disk != 0 || entries_here != c.entries) {
        if (MaskedLocalHeaders(in)) c.fault = Fail(Result::kEncrypted, kEncryptedDirectory);
        else c.fault = Fail(Result::kMultiDisk, "multi-disk archives are not supported");
        return c;
    }
    if (c.cd_size > c.cd_limit) {
        c.fault = Fail(Result::kBadArchive, "the central directory is larger than the file");
        return c;
    }
    if (c.cd_offset <= c.cd_limit - c.cd_size && (c.cd_size == 0 || CentralAt(in, c.cd_offset))) {
        c.cd_start = c.cd_offset;
        c.fit = c.cd_offset + c.cd_size == c.cd_limit && exact_zip64 ? Candidate::kExact : Candidate::kLoose;
        return c;
    }
    // A program in front of an archive that was made without it shifts every
    // offset by its size: the directory still ends where the end records begin.
    c.cd_start = c.cd_limit - c.cd_size;
    if (c.cd_offset <= c.cd_start && (c.cd_size == 0 || CentralAt(in, c.cd_start))) {
        c.fit = Candidate::kShifted;
        return c;
    }
    if (MaskedLocalHeaders(in)) c.fault = Fail(Result::kEncrypted, kEncryptedDirectory);
    else c.fault = Fail(Result::kBadArchive, "the central directory offset points outside the file");
    return c;
}

// The candidate that is the archive, by the rules in zip.h; null, with the
// status to return, when none is. damage is set for a damaged reading.
const Candidate* Choose(const std::vector<Candidate>& found, uint64_t size, Status& st, std::string& damage) {
    const Candidate* exact = nullptr;
    const Candidate* nearest = nullptr;  // found runs from the end of the file back
    size_t exact_count = 0, consistent = 0;
    for (const Candidate& c : found) {
        if (c.fit == Candidate::kNone) continue;
        ++consistent;
        if (!nearest) nearest = &c;
        if (c.fit == Candidate::kExact && c.recorded_end == size && !exact_count++) exact = &c;
    }
    if (exact_count > 1) {
        st = Fail(Result::kAmbiguous, "more than one end record fits the file: it reads as more than one archive");
        return nullptr;
    }
    if (exact) return exact;
    if (!nearest) {
        st = found.front().fault;
        return nullptr;
    }
    if (consistent == 1 && nearest->fit == Candidate::kShifted && nearest->recorded_end == size) return nearest;
    if (nearest->recorded_end > size) damage = "the comment of its end record is cut short";
    else if (nearest->recorded_end < size) damage = "bytes follow its end record";
    else if (nearest->fit == Candidate::kLoose) damage = "its central directory does not end where its end record begins";
    else damage = "more than one end record fits it, none exactly";
    return nearest;
}

// The bytes that no span covers, in order.
std::vector<Range> Uncovered(std::vector<Range> spans, uint64_t size) {
    std::sort(spans.begin(), spans.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
    std::vector<Range> gaps;
    uint64_t covered = 0;
    for (const Range& r : spans) {
        if (r.start > covered) gaps.push_back({covered, r.start});
        covered = std::max(covered, r.end);
    }
    if (covered < size) gaps.push_back({covered, size});
    return gaps;
}

// The length of a data descriptor at at, after a member's data (flag bit 3):
// its signature is optional, its sizes 8 bytes each for a zip64 member.
uint64_t DescriptorSize(codec::Input& in, uint64_t at, bool zip64) {
    uint8_t sig[4];
    uint64_t n = zip64 ? 20 : 12;
    if (in.ReadAt(at, sig, 4) && Le32(sig) == kDescriptorSig) n += 4;
    return n;
}

}  // namespace

namespace {

// Notes a read within the file that failed: a device error, which no look for
// a record may take for the record's absence.
class WatchedInput : public codec::Input {
public:
    explicit WatchedInput(codec::Input& in) : in_(in) {}
    uint64_t Size() const override { return in_.Size(); }
    bool ReadAt(uint64_t off, void* p, size_t n) override {
        if (in_.ReadAt(off, p, n)) return true;
        if (off <= in_.Size() && n <= in_.Size() - off) failed_ = true;
        return false;
    }
    bool failed() const { return failed_; }

private:
    codec::Input& in_;
    bool failed_ = false;
};

Status ReadWatched(codec::Input& in, Archive& out);

}  // namespace

Status ReadArchive(codec::Input& in, Archive& out) {
    WatchedInput watched(in);
    Status st = ReadWatched(watched, out);
    if (watched.failed()) {
        out = Archive{};
        return ReadFailure();
    }
    return st;
}

namespace {

Status ReadWatched(codec::Input& in, Archive& out) {
    out = Archive{};
    const uint64_t size = in.Size();
    out.file_size = size;
    // The end record lies in the last 22 bytes plus at most a maximal comment.
    const size_t tail_len = size_t(size < kEndSize + 0xFFFF ? size : kEndSize + 0xFFFF);
    const uint64_t tail_at = size - tail_len;
    std::vector<uint8_t> tail(tail_len);
    if (!in.ReadAt(tail_at, tail.data(), tail_len)) return ReadFailure();
    std::vector<Candidate> found;
    for (size_t pos = tail_len < kEndSize ? 0 : tail_len - kEndSize + 1; pos-- > 0;)
        if (Le32(tail.data() + pos) == kEndSig) found.push_back(Describe(in, tail_at + pos, tail.data() + pos));
    if (found.empty()) {
        uint8_t head[4];
        if (size >= 4 && in.ReadAt(0, head, 4) && Le32(head) == kLocalSig)
            return Fail(Result::kTruncated, "the archive ends before its central directory");
        return Fail(Result::kNotZip, "no ZIP end-of-central-directory record");
    }
    Status chosen_st;
    const Candidate* chosen = Choose(found, size, chosen_st, out.damage);
    if (!chosen) return chosen_st;
    out.damaged = !out.damage.empty();
    const uint64_t end_at = chosen->at;
    out.end_at = end_at;
    const uint64_t comment_end = std::min(chosen->recorded_end, size);
    {
        size_t from = size_t(end_at - tail_at) + kEndSize, to = size_t(comment_end - tail_at);
        out.comment.assign(tail.begin() + long(from), tail.begin() + long(to));
    }
    const bool zip64 = chosen->zip64;
    const uint64_t entries = chosen->entries, cd_offset = chosen->cd_offset;
    const uint64_t cd_start = chosen->cd_start, cd_end = cd_start + chosen->cd_size;
    const uint64_t shift = cd_start - cd_offset;
    out.prefix_size = shift;

    // Each entry's local record, [start, end of data), to find shared bytes.
    struct Span {
        uint64_t start, end;
        size_t index;
    };
    std::vector<Span> spans;
    // What the records account for, descriptors and end records included.
    std::vector<Range> covered = {{cd_start, cd_end}, {zip64 ? chosen->zip64_at : end_at, comment_end}};
    codec::Reader cd(in, cd_start, chosen->cd_size);
    std::vector<uint8_t> var;
    uint64_t p = cd_start;
    while (p < cd_end) {
        size_t index = out.members.size();
        uint8_t c[kCentralSize];
        if (cd_end - p < kCentralSize || cd.Read(c, kCentralSize) != kCentralSize || Le32(c) != kCentralSig) {
            if (cd.failed()) return ReadFailure();
            if (index == 0 && MaskedLocalHeaders(in)) return Fail(Result::kEncrypted, kEncryptedDirectory);
            return Fail(Result::kBadArchive, "central directory " + EntryLabel(index, nullptr) + " is damaged");
        }
        size_t name_len = Le16(c + 28), extra_len = Le16(c + 30), comment_len = Le16(c + 32);
        size_t var_len = name_len + extra_len + comment_len;
        if (cd_end - p - kCentralSize < var_len)
            return Fail(Result::kBadArchive, "central directory " + EntryLabel(index, nullptr) + " is cut short");
        var.resize(var_len);
        if (cd.Read(var.data(), var_len) != var_len) return ReadFailure();
        Member m;
        m.version_made_by = Le16(c + 4);
        m.version_needed = Le16(c + 6);
        m.flags = Le16(c + 8);
        m.method = Le16(c + 10);
        m.dos_time = Le16(c + 12);
        m.dos_date = Le16(c + 14);
        m.crc32 = Le32(c + 16);
        m.compressed_size = Le32(c + 20);
        m.uncompressed_size = Le32(c + 24);
        uint32_t start_disk = Le16(c + 34);
        m.internal_attr = Le16(c + 36);
        m.external_attr = Le32(c + 38);
        m.local_header_offset = Le32(c + 42);
        m.name.assign(var.begin(), var.begin() + long(name_len));
        m.comment.assign(var.begin() + long(name_len + extra_len), var.end());
        m.name_is_utf8 = (m.flags & 0x0800) != 0;
        const bool big = m.compressed_size == 0xFFFFFFFFu || m.uncompressed_size == 0xFFFFFFFFu;
        if (!ApplyZip64Extra(var.data() + name_len, extra_len, m, start_disk))
            return Fail(Result::kBadArchive, EntryLabel(index, &m) + " has a damaged zip64 field");
        if (start_disk != 0) return Fail(Result::kMultiDisk, "multi-disk archives are not supported");
        TakeUnicodePath(var.data() + name_len, extra_len, m);

        uint64_t local = m.local_header_offset + shift;
        uint8_t l[kLocalSize];
        if (m.local_header_offset > cd_start || local > cd_start || cd_start - local < kLocalSize ||
            !in.ReadAt(local, l, kLocalSize) || Le32(l) != kLocalSig)
            return Fail(Result::kBadArchive, EntryLabel(index, &m) + ": no local header where the directory says");
        uint64_t data_at = local + kLocalSize + Le16(l + 26) + Le16(l + 28);
        if (data_at > size || m.compressed_size > size - data_at)
            return Fail(Result::kTruncated, EntryLabel(index, &m) + ": the data runs past the end of the file");
        if (data_at + m.compressed_size > cd_start)
            return Fail(Result::kBadArchive, EntryLabel(index, &m) + ": the data runs into the central directory");
        m.data_offset = data_at;
        const uint64_t data_end = data_at + m.compressed_size;
        spans.push_back({local, data_end, index});
        uint64_t record_end = data_end;
        if (m.flags & 0x0008) record_end += DescriptorSize(in, data_end, big || Le32(l + 18) == 0xFFFFFFFFu);
        covered.push_back({local, std::min(record_end, cd_start)});
        out.members.push_back(std::move(m));
        p += kCentralSize + var_len;
    }
    // Writers without zip64 let the 16-bit count wrap.
    uint64_t count = out.members.size();
    if (zip64 ? count != entries : (count & 0xFFFF) != entries)
        return Fail(Result::kBadArchive, "the central directory holds " + std::to_string(count) +
                                             " entries, the end record says " + std::to_string(entries));
    // Each byte belongs to one member at most: entries that share a local
    // record or data would write the same bytes again and again.
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.start < b.start; });
    for (size_t i = 1; i < spans.size(); ++i)
        if (spans[i].start < spans[i - 1].end) {
            size_t a = std::min(spans[i].index, spans[i - 1].index);
            size_t b = std::max(spans[i].index, spans[i - 1].index);
            return Fail(Result::kBadArchive, EntryLabel(b, &out.members[b]) + " shares its data with " +
                                                 EntryLabel(a, &out.members[a]));
        }
    out.outside = Uncovered(std::move(covered), size);
    return Status{};
}

}  // namespace

Status ReadArchive(const uint8_t* data, size_t size, Archive& out) {
    codec::MemoryInput in(data, size);
    return ReadArchive(in, out);
}

}  // namespace zip
