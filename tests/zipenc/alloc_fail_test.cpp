// The packer when the heap refuses an allocation, each one in turn: it either
// packs or ends with its out-of-memory failure, never crashes, and what its
// pools kept from the failed run packs the same bytes afterwards. Its own
// program, since it takes the place of operator new.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>

#include "codecs/stream/stream.h"
#include "codecs/zipenc/deflate_best.h"
#include "codecs/zipenc/pack.h"
#include "codecs/zipenc/zip_writer.h"
#include "helpers.h"

namespace {

// Allocations left before one fails; none fails while it is negative.
std::atomic<long> g_left{-1};
std::atomic<bool> g_refused{false};

void* Allocate(size_t n) {
    if (g_left.load(std::memory_order_relaxed) >= 0 && g_left.fetch_sub(1) == 0) {
        g_refused = true;
        throw std::bad_alloc();
    }
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace {

using zipenctest::Bytes;
using zipenctest::RandomBytes;
using zipenctest::Words;

class Source : public zipenc::MemberSource {
public:
    std::vector<Bytes> members;
    size_t Count() const override { return members.size(); }
    zipenc::MemberHeader Header(size_t i) const override { return {"M" + std::to_string(i), 0, 0x16C1, 0x20}; }
    std::unique_ptr<codec::Input> Open(size_t i, int&) override {
        return std::make_unique<codec::MemoryInput>(members[i].data(), members[i].size());
    }
};

// The packer's run with the allocation `fail` allocations on refused (none
// when negative); the sink's room is made before, so that only the packer's
// own allocations are counted.
bool Pack(Source& src, unsigned threads, const zipenc::Effort& effort, long fail, Bytes& zip,
          zipenc::PackFailure& why) {
    zipenc::ByteVectorSink sink;
    sink.bytes.reserve(1 << 20);
    zipenc::ZipWriter writer(sink);
    g_refused = false;
    g_left = fail;
    bool ok = zipenc::PackMembers(src, writer, threads, effort, why);
    g_left = -1;
    if (ok) {
        EXPECT_EQ(writer.Finish(), 0);
    }
    zip = sink.bytes;
    return ok;
}

// Pieces of a few hundred bytes, so that a few members make many and the
// window of pieces in flight turns over many times; our own search kept
// cheap, since every one of its allocations is refused in turn too.
zipenc::Effort Small(zipenc::Effort e, size_t piece) {
    e.piece = piece;
    if (e.depth) {
        e.depth = 4;
        e.passes = 1;
        e.coded = 0;
    }
    return e;
}

TEST(PackMembersOutOfMemory, EveryAllocationRefusedInTurn) {
    Source src;
    src.members = {Words(40000, 1), RandomBytes(3000, 2), Words(700, 3), {}, Words(9000, 4)};
    const struct {
        const char* what;
        zipenc::Effort effort;
        unsigned threads;
        long every;  // allocation refused: those of our own search are many and alike
    } cases[] = {
        {"less, 4 threads", Small(zipenc::kEffortLess, 512), 4, 1},
        {"most, 1 thread", Small(zipenc::kEffortMost, 4096), 1, 5},
        {"most, 3 threads", Small(zipenc::kEffortMost, 4096), 3, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes want, got;
        zipenc::PackFailure why;
        ASSERT_TRUE(Pack(src, c.threads, c.effort, -1, want, why)) << why.kind;
        for (long fail = 0;; fail += c.every) {
            SCOPED_TRACE("allocation " + std::to_string(fail) + " refused");
            if (Pack(src, c.threads, c.effort, fail, got, why)) {
                EXPECT_TRUE(got == want);
            } else {
                EXPECT_EQ(why.kind, zipenc::PackFailure::kNoMemory);
            }
            if (!g_refused) break;  // the run made fewer allocations
            if (HasFailure()) return;
        }
        // What the pools kept through the failures packs as before.
        ASSERT_TRUE(Pack(src, c.threads, c.effort, -1, got, why)) << why.kind;
        EXPECT_TRUE(got == want);
    }
}

}  // namespace
