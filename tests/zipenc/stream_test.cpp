// The packer as a stream: members of every size around the piece, history
// and buffer boundaries come back byte for byte (judged by zlib), pieces
// deflate cannot shrink are stored, and a source that fails or changes
// under the packer is reported, never packed.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <memory>

#include "codecs/zipenc/deflate_best.h"
#include "codecs/zipenc/pack.h"
#include "codecs/zipenc/zip_check.h"
#include "codecs/zipenc/zip_writer.h"
#include "helpers.h"
#include "support/streams.h"

using namespace zipenctest;
using support::FailingInput;
using zipenc::kPieceSize;

namespace {

Bytes Concat(const Bytes& a, const Bytes& b) {
    Bytes all = a;
    all.insert(all.end(), b.begin(), b.end());
    return all;
}

// Members in memory. A member may read differently the second time it is
// opened, fail to open, or fail to read.
class Source : public zipenc::MemberSource {
public:
    // Open looks at these fields in a fixed order: openError first, then broken, and only then the
    // bytes of data or second.
    struct Member {
        Bytes data;
        // Served from the second opening on; while null, each opening reads data.
        std::unique_ptr<Bytes> second;
        int openError = 0;
        // Good for one opening: Open moves it out and leaves null, so a later Open falls through
        // to data.
        std::unique_ptr<codec::Input> broken;
        int opened = 0;
    };
    std::vector<Member> members;

    // The reference points into the vector, so use it before the next Add, which may reallocate.
    Member& Add(Bytes data) {
        members.emplace_back();
        members.back().data = std::move(data);
        return members.back();
    }
    size_t Count() const override { return members.size(); }
    zipenc::MemberHeader Header(size_t i) const override { return {"M" + std::to_string(i), 0, 0x16C1, 0x20}; }
    std::unique_ptr<codec::Input> Open(size_t i, int& error) override {
        Member& m = members[i];
        // The assignment also sets error to 0 when the member opens normally.
        if ((error = m.openError)) return nullptr;
        if (m.broken) return std::move(m.broken);
        // The count rises at each opening that gets this far. With second set, the first sees 0
        // and reads data, the next sees 1 and reads second.
        const Bytes& d = m.opened++ && m.second ? *m.second : m.data;
        return std::make_unique<codec::MemoryInput>(d.data(), d.size());
    }
};

bool Pack(Source& src, unsigned threads, zipenc::Effort effort, Bytes& zip, zipenc::PackFailure& why) {
    zipenc::ByteVectorSink sink;
    zipenc::ZipWriter writer(sink);
    // On failure the writer is never finished and zip keeps its old value; only why tells what
    // happened.
    if (!zipenc::PackMembers(src, writer, threads, effort, why)) return false;
    EXPECT_EQ(writer.Finish(), 0);
    zip = sink.bytes;
    return true;
}

// method is the ZIP code from the central directory: 0 for stored, 8 for deflated.
struct Unpacked {
    uint16_t method;
    Bytes data;
};

// Every member as zlib inflates it, read through the central directory.
std::vector<Unpacked> Unpack(const Bytes& zip) {
    std::vector<Unpacked> out;
    // The end record is taken to be the last 22 bytes, which holds only for an archive without a
    // trailing comment.
    size_t cd = Get32(zip, zip.size() - 22 + 16);
    for (uint32_t i = 0, n = Get16(zip, zip.size() - 22 + 10); i < n; i++) {
        uint32_t method = Get16(zip, cd + 10), csize = Get32(zip, cd + 20), usize = Get32(zip, cd + 24);
        size_t local = Get32(zip, cd + 42);
        // The name and extra lengths come from the local header, because its extra field may
        // differ in length from the central one.
        size_t at = local + 30 + Get16(zip, local + 26) + Get16(zip, local + 28);
        Unpacked u{static_cast<uint16_t>(method), {}};
        if (method == 0) {
            u.data.assign(zip.begin() + static_cast<std::ptrdiff_t>(at),
                          zip.begin() + static_cast<std::ptrdiff_t>(at + csize));
        } else {
            // One byte of room beyond the declared size: a member that inflates too long ends up
            // longer than the original and fails the comparison, instead of being cut to fit. It
            // also gives an empty member a real output buffer.
            u.data.assign(usize + 1, 0);
            z_stream z{};
            // Negative window bits mean raw deflate, as ZIP stores it, without zlib's header and
            // checksum.
            inflateInit2(&z, -15);
            z.next_in = const_cast<Bytef*>(zip.data() + at);
            z.avail_in = csize;
            z.next_out = u.data.data();
            z.avail_out = static_cast<uInt>(u.data.size());
            EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END) << "member " << i;
            // The stream must end exactly where the recorded compressed size says, with no bytes
            // left over.
            EXPECT_EQ(z.avail_in, 0u) << "member " << i;
            u.data.resize(z.total_out);
            inflateEnd(&z);
        }
        out.push_back(std::move(u));
        cd += 46 + Get16(zip, cd + 28) + Get16(zip, cd + 30) + Get16(zip, cd + 32);
    }
    return out;
}

TEST(PackStream, RoundTripsAcrossEveryBoundary) {
    // Either side of: the judged size, the history, the check's read buffer,
    // each effort's piece and the size at which a tail gets its own piece.
    const size_t sizes[] = {0,
                            1,
                            4097,
                            32767,
                            32769,
                            65537,
                            kPieceSize / 2 - 1,
                            kPieceSize / 2 + 1,
                            kPieceSize * 3 / 4,
                            kPieceSize - 1,
                            kPieceSize + 1,
                            kPieceSize * 3 / 2 - 1,
                            kPieceSize * 3 / 2 + 1,
                            3 * kPieceSize + 12345};
    Source src;
    uint32_t seed = 1;
    for (size_t n : sizes) {
        // Half words, half noise, so one member holds both compressible and incompressible data.
        // For n = 1 the words are empty and the single byte is noise.
        src.Add(Concat(Words(n / 2, seed), RandomBytes(n - n / 2, seed + 1)));
        // Each member uses two seeds, so the step of 2 keeps any from being reused.
        seed += 2;
    }
    src.Add(RandomBytes(2 * kPieceSize + 3, seed));  // stored, after deflate was written
    src.Add(Bytes(kPieceSize * 2, 0));
    for (zipenc::Effort effort : {zipenc::kEffortMost, zipenc::kEffortMiddle, zipenc::kEffortLess}) {
        SCOPED_TRACE("level " + std::to_string(effort.level));
        Bytes zip;
        zipenc::PackFailure why;
        ASSERT_TRUE(Pack(src, 3, effort, zip, why)) << why.kind;
        codec::Status fault = zipenc::CheckArchive(zip.data(), zip.size());
        EXPECT_TRUE(fault.ok()) << fault.text;
        std::vector<Unpacked> back = Unpack(zip);
        // Fatal on a mismatch, since the loop and the two method checks below index by these
        // counts.
        ASSERT_EQ(back.size(), src.members.size());
        for (size_t i = 0; i < back.size(); i++) EXPECT_TRUE(back[i].data == src.members[i].data) << "member " << i;
        // The last two members are the noise, which must be stored, and the zeros, which must be
        // deflated.
        EXPECT_EQ(back[back.size() - 2].method, 0);
        EXPECT_EQ(back.back().method, 8);
    }
}

TEST(PackStream, IncompressiblePieceIsStoredAsIs) {
    // Stored blocks and nothing more: five bytes of header per 65535.
    Bytes noise = RandomBytes(300000, 7);
    for (zipenc::Effort effort : {zipenc::kEffortMost, zipenc::kEffortLess}) {
        Bytes stream = zipenc::DeflatePiece(noise.data(), noise.size(), effort);
        // 300000 bytes make four full blocks of 65535 and one of 37860, so 25 bytes of headers and
        // 300025 in all.
        EXPECT_EQ(stream.size(), noise.size() + 5 * 5);
        Bytes back(noise.size());
        z_stream z{};
        inflateInit2(&z, -15);
        z.next_in = stream.data();
        z.avail_in = static_cast<uInt>(stream.size());
        z.next_out = back.data();
        z.avail_out = static_cast<uInt>(back.size());
        EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
        inflateEnd(&z);
        EXPECT_TRUE(back == noise);
    }
}

TEST(PackStream, FailuresOfTheSourceAreReported) {
    using F = zipenc::PackFailure;
    struct Case {
        const char* name;
        F::Kind kind;
        void (*make)(Source::Member&);
    } cases[] = {
        {"cannot open", F::kOpen, [](Source::Member& m) { m.openError = 5; }},
        {"read fails midway", F::kRead,
         [](Source::Member& m) {
             m.broken = std::make_unique<FailingInput>(FailingInput::Claiming(3 * kPieceSize, 2 * kPieceSize));
         }},
        {"4 GB", F::kMemberTooBig,
         [](Source::Member& m) {
             // 2^32 is one more than the largest size a 32-bit field can hold.
             m.broken = std::make_unique<FailingInput>(FailingInput::Claiming(uint64_t{1} << 32, 0));
         }},
        // Stored after all, it is read again: other bytes, or fewer.
        {"changed", F::kChanged, [](Source::Member& m) { m.second = std::make_unique<Bytes>(RandomBytes(100000, 9)); }},
        {"shrank", F::kChanged, [](Source::Member& m) { m.second = std::make_unique<Bytes>(RandomBytes(99999, 8)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Source src;
        src.Add(Words(50000, 1));
        // The faulty member sits between two good ones, hence index 1 below. Its 100000 bytes from
        // seed 8 are the baseline for the last two cases: one swaps in the same length from seed
        // 9, the other a length of 99999.
        c.make(src.Add(RandomBytes(100000, 8)));
        src.Add(Words(50000, 2));
        // The same failure and member must be reported with one thread and with several.
        for (unsigned threads : {1u, 4u}) {
            Bytes zip;
            F why;
            EXPECT_FALSE(Pack(src, threads, zipenc::kEffortLess, zip, why));
            EXPECT_EQ(why.kind, c.kind);
            EXPECT_EQ(why.member, 1u);
            if (c.kind == F::kOpen) {
                EXPECT_EQ(why.error, 5);
            }
            // Back to the first reading for the next thread count. With the old count, both
            // openings would return second, agree with each other, and show no change.
            for (Source::Member& m : src.members) m.opened = 0;
            // The run has used up a broken input, so it is built anew; for the other cases this
            // just sets the same fault again.
            if (!src.members[1].broken) c.make(src.members[1]);
        }
    }
}

}  // namespace
