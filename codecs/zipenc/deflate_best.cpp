#include "codecs/zipenc/deflate_best.h"

#include "codecs/zipenc/optimal.h"
#include "codecs/zipenc/reblock.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>

namespace zipenc {

std::vector<size_t> PieceStarts(size_t size, size_t piece) {
    std::vector<size_t> starts{0};
    // A tail shorter than half a piece joins the piece before it: a short piece
    // costs a cold start for little parallel gain.
    for (size_t at = piece; at + piece / 2 <= size; at += piece) starts.push_back(at);
    return starts;
}

namespace {

struct CompressorFree {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};

// Where the final block of a raw deflate stream begins and where the stream
// ends, in bits from the start. zlib's Z_BLOCK mode stops at every block
// boundary and tells how many bits of the last byte it has not used.
// `dict` is the data before the stream's own, which its matches may reach.
bool LocateFinalBlock(const std::vector<uint8_t>& s, const uint8_t* dict, size_t dictSize, size_t& finalBit,
                      size_t& endBit) {
    z_stream z{};
    if (inflateInit2(&z, -15) != Z_OK) return false;
    if (dictSize && inflateSetDictionary(&z, dict, static_cast<uInt>(dictSize)) != Z_OK) {
        inflateEnd(&z);
        return false;
    }
    z.next_in = const_cast<Bytef*>(s.data());
    z.avail_in = static_cast<uInt>(s.size());
    unsigned char sink[1 << 15];
    finalBit = 0;
    bool ended = false, ok = false;
    for (;;) {
        z.next_out = sink;
        z.avail_out = sizeof sink;
        int r = inflate(&z, Z_BLOCK);
        if (r == Z_STREAM_END) {
            ok = ended && z.total_in == s.size();
            break;
        }
        if (r != Z_OK) break;
        // Stopped before a block header (the flag 64 clear) or after the end
        // code of the final block (64 set); the next call would skip the
        // padding bits, so the end is read here.
        if (z.data_type & 128) {
            size_t at = z.total_in * 8 - (z.data_type & 7);
            if (z.data_type & 64) {
                endBit = at;
                ended = true;
            } else {
                finalBit = at;
            }
        }
    }
    inflateEnd(&z);
    return ok;
}

// libdeflate's compressors for levels 10 to 12 take 8.8 MB each, of which a
// large piece touches 4 to 8; the others take under 1 MB.
constexpr int kFirstLarge = 10;

// Compressors kept for reuse: setting one up again for every small member
// costs a tenth of the whole time. At most kLargeAtOnce large ones exist,
// whatever the threads: a thread that finds none free waits for one, which
// bounds the memory: 40 to 60 MB in all at 15 threads, where one each took
// 107 to 155 MB. A piece spends a third of its time after the matches, so
// three keep about six processors busy, and at 15 the wall time grows by
// about a third.
class CompressorPool {
public:
    static constexpr size_t kLargeAtOnce = 3;

    libdeflate_compressor* Take(int level) {
        std::unique_lock<std::mutex> lock(mu_);
        bool large = level >= kFirstLarge;
        for (;;) {
            auto& idle = idle_[level];
            if (!idle.empty()) {
                libdeflate_compressor* c = idle.back().release();
                idle.pop_back();
                return c;
            }
            if (!large || large_ < kLargeAtOnce) break;
            // Another level's idle one makes room.
            bool freed = false;
            for (int l = kFirstLarge; l <= 12 && !freed; l++)
                if (!idle_[l].empty()) {
                    idle_[l].pop_back();
                    large_--;
                    freed = true;
                }
            if (!freed) back_.wait(lock);
        }
        if (large) large_++;
        lock.unlock();
        libdeflate_compressor* c = libdeflate_alloc_compressor(level);
        if (!c && large) {
            std::lock_guard<std::mutex> again(mu_);
            large_--;
            back_.notify_one();
        }
        return c;
    }
    void Give(int level, libdeflate_compressor* c) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            idle_[level].emplace_back(c);
        }
        back_.notify_one();
    }

private:
    std::mutex mu_;
    std::condition_variable back_;
    std::vector<std::unique_ptr<libdeflate_compressor, CompressorFree>> idle_[13];
    size_t large_ = 0;  // large ones in use or idle
};

CompressorPool& Pool() {
    static CompressorPool pool;
    return pool;
}

// One compressor of the pool for as long as it lives.
class Compressor {
public:
    explicit Compressor(int level) : level_(level), c_(Pool().Take(level)) {}
    ~Compressor() {
        if (c_) Pool().Give(level_, c_);
    }
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;
    libdeflate_compressor* get() const { return c_; }

private:
    int level_;
    libdeflate_compressor* c_;
};

size_t StoredSize(size_t size) { return size + 5 * (size ? (size + 65534) / 65535 : 1); }

// What MakeJoinable may add to a piece's stream: room for it from the
// start spares a large stream its copy into memory twice its size.
constexpr size_t kJoinRoom = 8;

// The bits the bytes take at their order-0 entropy. Counted in four tables:
// a run of one byte value would otherwise wait on its own count.
double Order0Bits(const uint8_t* data, size_t size) {
    size_t counts[4][256] = {};
    size_t i = 0;
    for (; i + 4 <= size; i += 4)
        for (size_t k = 0; k < 4; k++) counts[k][data[i + k]]++;
    for (; i < size; i++) counts[0][data[i]]++;
    double bits = 0;
    for (size_t v = 0; v < 256; v++)
        if (size_t c = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v])
            bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(size));
    return bits;
}

// Below this many bytes the full search is cheap, and a fast pass misjudges
// small images that it does shrink by a few bytes.
constexpr size_t kJudgedAbove = 4096;

// Whether deflate finds nothing in these bytes worth a match. Bytes whose
// order-0 entropy is low shrink under Huffman codes alone; the others are
// judged by libdeflate's fastest level, which stores what it cannot shrink.
// Costs a hundredth of the full search, which on such data finds no more.
// `bits`: their Order0Bits.
bool Incompressible(const uint8_t* data, size_t size, double bits) {
    if (size <= kJudgedAbove || bits < 7.5 * static_cast<double>(size)) return false;
    Compressor fast(1);
    if (!fast.get()) return false;
    size_t stored = StoredSize(size);
    std::unique_ptr<uint8_t[]> out(new uint8_t[stored]);
    size_t n = libdeflate_deflate_compress(fast.get(), data, size, out.get(), stored);
    return n == 0 || n >= stored;  // 0: it did not even fit in the stored size
}

// A complete raw deflate stream of stored blocks, the last final.
std::vector<uint8_t> StoredStream(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    out.reserve(StoredSize(size) + kJoinRoom);
    size_t at = 0;
    do {
        size_t n = std::min<size_t>(size - at, 65535);
        bool last = at + n == size;
        const uint8_t h[5] = {static_cast<uint8_t>(last), static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                              static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)};
        out.insert(out.end(), h, h + 5);
        out.insert(out.end(), data + at, data + at + n);
        at += n;
    } while (at < size);
    return out;
}

// Block boundaries are searched among runs of this many literals: coarse,
// which costs a tenth of the search among matches.
constexpr size_t kLiteralRun = 8192;

// What the full search would make of data it finds no matches in: stored
// blocks, but for the stretches whose bytes lean enough for Huffman codes
// (the headers and tables inside compressed files).
// No stretch leans enough when every run of kLiteralRun bytes is as random
// as this: its Huffman codes would save less than their header costs. Such
// data (compressed files) then needs no commands in memory at all.
// Counted over 8 KB, truly random bytes measure 7.970 to 7.984 bits a byte
// (a sample's entropy reads low by about 0.022 bits), so the bound sits
// below that: at 7.98 nine runs in ten of random bytes failed it.
constexpr double kUniformBits = 7.96;
bool Uniform(const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size; at += kLiteralRun) {
        size_t n = std::min(kLiteralRun, size - at), counts[256] = {};
        for (size_t i = 0; i < n; i++) counts[data[at + i]]++;
        double bits = 0;
        for (size_t c : counts)
            if (c) bits -= static_cast<double>(c) * std::log2(static_cast<double>(c) / static_cast<double>(n));
        if (bits < kUniformBits * static_cast<double>(n)) return false;
    }
    return true;
}

std::vector<uint8_t> LiteralsOnly(const uint8_t* data, size_t size) {
    if (Uniform(data, size)) return StoredStream(data, size);
    std::vector<Token> literals(size);
    for (size_t i = 0; i < size; i++) literals[i] = {data[i], 0};
    std::vector<uint8_t> out;
    EncodeTokens(data, literals, kLiteralRun, out);
    return out.size() < StoredSize(size) ? out : StoredStream(data, size);
}

// How much of a piece a look at its start judges.
constexpr size_t kLookedAt = 64 << 10;

// Thousandths of the first kLookedAt bytes that start no repeat: a greedy
// walk that steps over any repeat of four bytes or more found by one probe
// of a table of the last place of each 4-byte hash. A thirtieth of a lazy
// parse's time.
unsigned FreshShare(const uint8_t* data, size_t size) {
    size = std::min(size, kLookedAt);
    if (size < 4) return 1000;
    unsigned bits = 8;
    while (bits < 14 && (size_t{1} << bits) < size) bits++;
    std::unique_ptr<uint32_t[]> last(new uint32_t[size_t{1} << bits]);
    std::fill(last.get(), last.get() + (size_t{1} << bits), UINT32_MAX);
    size_t fresh = 0, q = 0;
    while (q + 4 <= size) {
        uint32_t v, w;
        std::memcpy(&v, data + q, 4);
        uint32_t h = (v * 2654435761u) >> (32 - bits), at = last[h];
        last[h] = static_cast<uint32_t>(q);
        if (at == UINT32_MAX || q - at > 32768 || (std::memcpy(&w, data + at, 4), w != v)) {
            fresh++;
            q++;
            continue;
        }
        size_t len = 4, most = std::min<size_t>(258, size - q);
        for (;;) {
            uint64_t x, y;
            if (len + 8 > most) {
                while (len < most && data[at + len] == data[q + len]) len++;
                break;
            }
            std::memcpy(&x, data + at + len, 8);
            std::memcpy(&y, data + q + len, 8);
            if (x != y) {
                len += static_cast<size_t>(__builtin_ctzll(x ^ y)) / 8;
                break;
            }
            len += 8;
        }
        q += len;
    }
    fresh += size - q;
    return static_cast<unsigned>(fresh * 1000 / size);
}

// libdeflate's first level with an optimal parse; the levels below parse
// lazily.
constexpr int kFirstOptimal = 10;
// A lazy stream above this share of the order-0 entropy is doubted.
constexpr double kDoubtful = 0.8;
// Bits a byte of order-0 entropy below which data counts as repetitive.
constexpr double kRepetitive = 4.0;

// One complete raw deflate stream at libdeflate's `level`; empty when out of memory.
std::vector<uint8_t> Libdeflate(int level, const uint8_t* data, size_t size) {
    Compressor c(level);
    if (!c.get()) return {};
    // Into a buffer left uncleared, then copied at its size: the bound is
    // pages the stream mostly never reaches.
    size_t bound = libdeflate_deflate_compress_bound(c.get(), size);
    std::unique_ptr<uint8_t[]> buf(new uint8_t[bound]);
    size_t n = libdeflate_deflate_compress(c.get(), data, size, buf.get(), bound);
    std::vector<uint8_t> out;
    out.reserve(n + kJoinRoom);
    out.assign(buf.get(), buf.get() + n);
    return out;
}

}  // namespace

bool MakeJoinable(std::vector<uint8_t>& p, const uint8_t* dict, size_t dictSize, bool last) {
    size_t finalBit, endBit;
    if (p.empty() || !LocateFinalBlock(p, dict, dictSize, finalBit, endBit)) return false;
    p.resize((endBit + 7) / 8);
    if (last) return true;
    p[finalBit / 8] &= static_cast<uint8_t>(~(1u << (finalBit % 8)));
    if (endBit % 8) p.back() &= static_cast<uint8_t>((1u << (endBit % 8)) - 1);
    // A stored block in the next piece is padded to the byte boundary of its
    // own stream, so the piece must start on one: three zero bits (not final,
    // stored), zero padding to the byte, and the empty block's lengths.
    p.resize((endBit + 3 + 7) / 8, 0);
    static const uint8_t kEmptyStored[4] = {0x00, 0x00, 0xFF, 0xFF};
    p.insert(p.end(), kEmptyStored, kEmptyStored + 4);
    return true;
}

std::vector<uint8_t> DeflatePiece(const uint8_t* data, size_t size, Effort effort, size_t prefix) {
    bool next = size > effort.nextAbove && effort.level < 12;
    int level = effort.level + next;
    if (level < 1 || level > 12) return {};
    if (!effort.depth || !effort.history) prefix = 0;
    // Judged with its history, which it may have matches into.
    const double bits = Order0Bits(data - prefix, prefix + size);
    if (Incompressible(data - prefix, prefix + size, bits)) return LiteralsOnly(data, size);
    // The optimal parse gains about a thirtieth of what the lazy one leaves,
    // and spends the most on long repeats: it goes where few bytes repeat.
    if (!effort.depth && effort.fresh[next] && effort.level < 12) {
        next = FreshShare(data, size) >= effort.fresh[next];
        level = effort.level + next;
    }
    if (effort.depth)
        return DeflateOptimal(data, size, prefix,
                              {effort.depth, effort.nice, effort.passes, effort.run, effort.rounds, effort.coded});
    // Bytes of so few values (JSON, logs, tables) are mostly long repeats,
    // which a lazy parse finds as well: the optimal one costs three times as
    // much there for a few tenths of a percent. The doubt below still sends
    // them on where the lazy parse does badly.
    if (next && level == kFirstOptimal && bits < kRepetitive * static_cast<double>(size)) level--;
    std::vector<uint8_t> out = Libdeflate(level, data, size);
    if (out.empty()) return {};
    // A lazy parse that gets little below the bytes' own entropy may have
    // missed what an optimal parse finds (number tables, where it loses even
    // to zip -9): the optimal one is tried too, and the smaller kept. (No
    // history here: the bits are the piece's own.)
    if (level < kFirstOptimal && out.size() * 8 > kDoubtful * bits) {
        std::vector<uint8_t> optimal = Libdeflate(kFirstOptimal, data, size);
        if (optimal.empty()) return {};
        if (optimal.size() < out.size()) out.swap(optimal);
    }
    // libdeflate's matches are good; its block boundaries and headers can be
    // bettered. Reblock keeps whichever stream is smaller.
    if (effort.run && !Reblock(data, size, out, effort.run)) return {};
    return out;
}

bool JoinPieces(const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>& out) {
    return JoinPieces(pieces, out, nullptr, {});
}

bool JoinPieces(const std::vector<std::vector<uint8_t>>& pieces, std::vector<uint8_t>& out, const uint8_t* data,
                const std::vector<size_t>& starts) {
    out.clear();
    if (pieces.size() == 1) {
        out = pieces[0];
        return !out.empty();
    }
    for (size_t i = 0; i < pieces.size(); i++) {
        std::vector<uint8_t> p = pieces[i];
        size_t prefix = data && i < starts.size() ? PrefixAt(starts[i]) : 0;
        if (!MakeJoinable(p, data + (prefix ? starts[i] - prefix : 0), prefix, i + 1 == pieces.size())) return false;
        out.insert(out.end(), p.begin(), p.end());
    }
    return true;
}

bool DeflateBest(const uint8_t* data, size_t size, std::vector<uint8_t>& out, Effort effort) {
    std::vector<size_t> starts = PieceStarts(size, effort.piece);
    std::vector<std::vector<uint8_t>> pieces;
    for (size_t i = 0; i < starts.size(); i++) {
        size_t end = i + 1 < starts.size() ? starts[i + 1] : size;
        pieces.push_back(DeflatePiece(data + starts[i], end - starts[i], effort, PrefixAt(starts[i])));
        if (pieces.back().empty()) return false;
    }
    return JoinPieces(pieces, out, data, starts);
}

}  // namespace zipenc
