#include "codecs/zipenc/pack.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <system_error>
#include <thread>

#include "codecs/zipenc/deflate_best.h"

namespace zipenc {

namespace {

// Runs job(i) for i in [0, n) on up to `threads` threads, in index order of
// taking; false when any job failed or threw (out of memory).
template <class Job>
bool ParallelFor(size_t n, unsigned threads, const Job& job) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto worker = [&] {
        for (size_t i; ok && (i = next++) < n;) {
            try {
                if (!job(i)) ok = false;
            } catch (const std::bad_alloc&) {
                ok = false;
            }
        }
    };
    size_t count = std::min<size_t>(std::max(1u, threads), n);
    std::vector<std::thread> pool;
    try {
        for (size_t t = 1; t < count; t++) pool.emplace_back(worker);
    } catch (const std::system_error&) {
        // fewer threads than asked; the ones running finish the work
    }
    worker();
    for (std::thread& t : pool) t.join();
    return ok;
}

struct Piece {
    size_t member, index;
    const uint8_t* data;
    size_t size, prefix;
};

}  // namespace

unsigned DefaultThreads() {
    unsigned n = std::thread::hardware_concurrency();
    return n ? n : 1;
}

// Processor time against zip -9's, measured on text, binaries and images:
// most about 3 times, middle 2.3, less 1.2; and some of each run (reading,
// the check, writing, the largest member) does not spread over processors.
Effort EffortForCores(unsigned cores) {
    if (cores >= 8) return kEffortMost;
    return cores >= 4 ? kEffortMiddle : kEffortLess;
}

bool PackMembers(const std::vector<MemberInput>& in, unsigned threads, Effort effort,
                 std::vector<PackedMember>& out) {
    out.assign(in.size(), PackedMember{});
    std::vector<Piece> pieces;
    std::vector<std::vector<std::vector<uint8_t>>> done(in.size());
    std::vector<std::vector<size_t>> starts(in.size());
    for (size_t m = 0; m < in.size(); m++) {
        if (in[m].size > 0xFFFFFFFFu) return false;
        starts[m] = PieceStarts(in[m].size, effort.piece);
        const std::vector<size_t>& s = starts[m];
        done[m].resize(s.size());
        for (size_t i = 0; i < s.size(); i++) {
            size_t end = i + 1 < s.size() ? s[i + 1] : in[m].size;
            pieces.push_back({m, i, in[m].data + s[i], end - s[i], PrefixAt(s[i])});
        }
    }
    // Largest first, so that no big piece starts last and runs alone.
    std::stable_sort(pieces.begin(), pieces.end(),
                     [](const Piece& a, const Piece& b) { return a.size > b.size; });
    bool ok = ParallelFor(pieces.size(), threads, [&](size_t k) {
        const Piece& p = pieces[k];
        done[p.member][p.index] = DeflatePiece(p.data, p.size, effort, p.prefix);
        return !done[p.member][p.index].empty();
    });
    if (!ok) return false;
    return ParallelFor(in.size(), threads, [&](size_t m) {
        const MemberInput& src = in[m];
        PackedMember& dst = out[m];
        dst.name = src.name;
        dst.dosTime = src.dosTime;
        dst.dosDate = src.dosDate;
        dst.attr = src.attr;
        dst.size = static_cast<uint32_t>(src.size);
        dst.crc = Crc32(src.data, src.size);
        dst.text = LooksLikeText(src.data, src.size);
        if (!JoinPieces(done[m], dst.payload, src.data, starts[m])) return false;
        std::vector<std::vector<uint8_t>>().swap(done[m]);
        if (dst.payload.size() >= src.size) {
            dst.method = 0;
            dst.payload.assign(src.data, src.data + src.size);
        } else {
            dst.method = 8;
        }
        return true;
    });
}

}  // namespace zipenc
