// Headers and members read from a codec::Input where they lie: a header
// is read into a buffer that grows only as far as the header does, and a
// member's data passes through a window and two fixed buffers.
#include <algorithm>
#include <memory>

#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"

namespace lzh {
namespace {

// Most headers fit the first read; a bigger one is read again, larger.
constexpr size_t kFirstRead = 4096;
// Just above the 1 << 20 cap that parse_header puts on a header, so a read of this length holds
// any header it accepts and the growing reads in read_header come to an end.
constexpr size_t kMaxRead = (size_t(1) << 20) + 64;

// Counts and checks the bytes on their way to the caller's output.
struct CheckedOutput {
    codec::Output& out;
    uint16_t crc = 0;
    uint64_t count = 0;
    // Stays set after one failed write, so decode_member can tell a refusing output from bad data
    // once the decoder has returned.
    bool refused = false;
    bool put(const uint8_t* p, size_t n) {
        crc = crc16(p, n, crc);
        count += n;
        if (!out.Write(p, n)) refused = true;
        return !refused;
    }
};

// Read's count cannot express failure, so failed() is asked after each call and turned into the
// negative value that lh_io expects; bytes got in a failing call are dropped.
long pull(void* ctx, uint8_t* buf, size_t cap) {
    codec::Reader* r = static_cast<codec::Reader*>(ctx);
    size_t got = r->Read(buf, cap);
    return r->failed() ? -1 : long(got);
}

// lh_io carries one ctx for both callbacks, so source and sink travel together here. The sink is
// borrowed and must outlive the decode.
struct DecodeIo {
    codec::Reader reader;
    CheckedOutput* sink;
    DecodeIo(codec::Input& in, uint64_t at, uint64_t n, CheckedOutput* s) : reader(in, at, n), sink(s) {}
};

// The sense flips here: put gives true for success, while lh_io's write stops the decoder on
// nonzero.
int push(void* ctx, const uint8_t* p, size_t n) {
    return static_cast<DecodeIo*>(ctx)->sink->put(p, n) ? 0 : 1;
}

long pull_io(void* ctx, uint8_t* buf, size_t cap) {
    return pull(&static_cast<DecodeIo*>(ctx)->reader, buf, cap);
}

unsigned window_bits(const std::string& method) {
    if (method == "-lh4-") return 12;
    if (method == "-lh5-") return 13;
    if (method == "-lh6-") return 15;
    if (method == "-lh7-") return 16;
    return 0;
}

}  // namespace

// Parses a growing prefix of the input at `at`. *total, header plus data, is set on Ok alone and
// is the step to the next header.
Status read_header(codec::Input& in, uint64_t at, Member& m, uint64_t* total) {
    m = Member();
    uint64_t size = in.Size();
    if (at >= size) return Status::End;
    uint64_t left = size - at;
    std::vector<uint8_t> buf;
    size_t want = size_t(std::min<uint64_t>(left, kFirstRead));
    for (;;) {
        buf.resize(want);
        if (!in.ReadAt(at, buf.data(), want)) return Status::IoError;
        size_t h = 0;
        Status st = parse_header(buf.data(), want, m, &h);
        // Truncated means a real cut once the buffer reaches the end of input; before that it just
        // asks for more. The reads start over at `at` with 4096, 16384, 65536, 262144, 1048576 and
        // last 1048640 bytes, each cut to what is left.
        if (st == Status::Truncated && want < left && want < kMaxRead) {
            want = size_t(std::min<uint64_t>({left, uint64_t(want) * 4, kMaxRead}));
            continue;
        }
        if (st != Status::Ok) return st;
        // h is at most want, and want at most left, so the subtraction cannot wrap.
        if (left - h < m.csize) return Status::Truncated;
        // parse_header counts from the start of the buffer; these make the offsets absolute in the
        // input.
        m.header_offset = size_t(at);
        m.data_offset = size_t(at + h);
        *total = h + m.csize;
        return Status::Ok;
    }
}

Status list_members(codec::Input& in, std::vector<Member>& out, uint64_t start, Extent* extent) {
    out.clear();
    uint64_t size = in.Size();
    if (start >= size) return Status::NotArchive;
    uint64_t pos = start;
    for (;;) {
        Extent found{start, pos, false};
        // Reached after at least one member, since start is below size. pos cannot jump past size,
        // because read_header has checked that the data fits.
        if (pos == size) {
            if (extent) *extent = found;
            return Status::Ok;
        }
        Member m;
        uint64_t total = 0;
        Status st = read_header(in, pos, m, &total);
        if (st == Status::End) {
            found.end = pos + 1;
            found.end_mark = true;
            // A 0 byte with more behind it is where many a program starts.
            if (out.empty() && found.end < size) return Status::NotArchive;
            if (extent) *extent = found;
            return found.end == size ? Status::Ok : Status::BytesAfterEnd;
        }
        // Members read before the damage stay in out, and extent is left untouched.
        if (st != Status::Ok) return st;
        out.push_back(std::move(m));
        pos += total;
    }
}

uint64_t find_archive(codec::Input& in, uint64_t limit) {
    uint64_t size = in.Size();
    // The 22 extra bytes let a candidate at limit - 1 still show the shortest prefix parse_header
    // will look at.
    std::vector<uint8_t> head(size_t(std::min<uint64_t>(size, limit + 22)));
    if (!in.ReadAt(0, head.data(), head.size())) return size;
    for (size_t i = 0; i + 22 <= head.size() && i < limit; i++) {
        const uint8_t* p = head.data() + i;
        if (p[2] != '-' || p[3] != 'l' || p[6] != '-') continue;
        Member m;
        uint64_t total;
        // The full read weeds out chance matches of the method pattern: the header must parse and
        // its data must fit in the input. It goes back to `in`, as a header may run past head.
        if (read_header(in, i, m, &total) == Status::Ok) return i;
    }
    return size;
}

Status decode_member(codec::Input& in, const Member& m, codec::Output& out) {
    uint64_t size = in.Size();
    if (m.data_offset > size || size - m.data_offset < m.csize) return Status::Truncated;
    if (m.method == "-lhd-") return Status::Ok;
    CheckedOutput sink{out};
    if (m.method == "-lh0-" || m.method == "-lz4-") {
        if (m.csize != m.usize) return Status::Corrupt;
        auto reader = std::make_unique<codec::Reader>(in, m.data_offset, m.csize);
        std::vector<uint8_t> buf(64 * 1024);
        // A count of 0 means either the end or a failure, hence the failed() test after the loop.
        for (size_t got; (got = reader->Read(buf.data(), buf.size())) > 0;)
            if (!sink.put(buf.data(), got)) return Status::IoError;
        if (reader->failed()) return Status::IoError;
    } else {
        unsigned bits = window_bits(m.method);
        if (!bits) return Status::Unsupported;
        auto io = std::make_unique<DecodeIo>(in, m.data_offset, m.csize, &sink);
        std::vector<uint8_t> work(LH_WORK_SIZE(bits));
        lh_io calls{pull_io, push, io.get()};
        int r = lh_decode_io(&calls, bits, m.usize, work.data(), work.size());
        // Input and output failures are tested before the decoder's verdict, so that a broken
        // source is not reported as a damaged archive.
        if (r == LH_IO || sink.refused || io->reader.failed()) return Status::IoError;
        if (r != LH_OK) return Status::Corrupt;
    }
    if (sink.count != m.usize) return Status::Corrupt;
    return sink.crc == m.crc ? Status::Ok : Status::CrcError;
}

}  // namespace lzh
