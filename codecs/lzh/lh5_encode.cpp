// -lh5- encoder: a member's bytes cut into regions that threads encode
// apart (lh5_parse.cpp, lh5_split.cpp, lh5_coder.cpp), and the regions' bits
// joined into one stream.
#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "codecs/lzh/lh5_internal.h"
#include "codecs/lzh/lzh.h"

namespace lzh {

using namespace lh5;

namespace {

// Matches are gathered a region at a time; a region is one block, or is
// cut into parts of at least 512 bytes where that is cheaper. With an 8 KiB
// window a region depends only on the 8 KiB before it, so regions are
// independent: each starts its own match finder there, and threads may take
// any region.
Blocks region_blocks(const uint8_t* d, size_t n, size_t s, size_t e, Lh5Effort effort) {
    Parser parser(d, n, effort);
    if (effort.rounds == 0) return parser.lazy(s, e);
    Parse whole = parser.optimal(s, e);
    Blocks out;
    split_blocks(parser, effort, s, e, whole, out);
    return out;
}

}  // namespace

Lh5Effort lh5_effort_for(unsigned processors) {
    // An effort's processor time spread over the processors, with a fifth to
    // spare for what is done on one thread (reading, the checksum, writing).
    // By jlha's time alone six would do for the most and five for the middle
    // (4.7 and 3.7 x 1.2), but on many small archives zip -9's wall time is
    // the tighter bound: at load 8 to 10 the most took 2.8-3.3 s on six to
    // nine free processors and the middle 2.8 on six, where zip -9 took 2.6.
    if (processors >= 9) return kLh5Most;
    return processors >= 7 ? kLh5Middle : kLh5Less;
}

uint64_t lh5_regions(uint64_t n) { return (n + kLh5Region - 1) / kLh5Region; }

Lh5Span lh5_span(uint64_t n, uint64_t r) {
    uint64_t s = r * kLh5Region, e = std::min(n, s + kLh5Region);
    return {s > uint64_t(kWindow) ? s - kWindow : 0, std::min(n, e + kMaxMatch)};
}

Lh5Bits encode_lh5_region(const uint8_t* span, uint64_t n, uint64_t r, Lh5Effort effort) {
    Lh5Span sp = lh5_span(n, r);
    uint64_t s = r * kLh5Region, e = std::min(n, s + kLh5Region);
    Blocks blocks = region_blocks(span, size_t(sp.to - sp.from), size_t(s - sp.from),
                                  size_t(e - sp.from), effort);
    Lh5Bits out;
    BitWriter bw;
    bw.out = &out.bytes;
    int need = 0;
    for (const std::vector<Token>& b : blocks) need = write_block(bw, b.data(), b.size());
    bw.flush();
    out.bits = bw.bits;
    if (e < n || need <= 0) return out;
    // The stream ends here: keep as well a form that ends with the last
    // token alone in a block of one-symbol tables, which are read without
    // looking ahead; the joiner takes it when the padding falls short.
    out.need = unsigned(need);
    BitWriter sw;
    sw.out = &out.safe;
    for (size_t i = 0; i + 1 < blocks.size(); i++) write_block(sw, blocks[i].data(), blocks[i].size());
    const std::vector<Token>& last = blocks.back();
    write_block(sw, last.data(), last.size() - 1);
    write_block(sw, &last.back(), 1);
    sw.flush();
    out.safe_bits = sw.bits;
    return out;
}

void Lh5Joiner::add(const Lh5Bits& b) {
    unsigned pad = unsigned(8 - (n_ + b.bits) % 8) % 8;
    if (b.need > pad) {
        append(b.safe, b.safe_bits);
        return;
    }
    append(b.bytes, b.bits);
}

void Lh5Joiner::append(const std::vector<uint8_t>& bytes, uint64_t bits) {
    size_t whole = size_t(bits / 8);
    unsigned rest = unsigned(bits % 8);
    if (n_ == 0) {
        out_.insert(out_.end(), bytes.begin(), bytes.begin() + long(whole));
    } else {
        for (size_t i = 0; i < whole; i++) {
            out_.push_back(uint8_t(cur_ | bytes[i] >> n_));
            cur_ = uint8_t(bytes[i] << (8 - n_));
        }
    }
    if (rest == 0) return;
    uint8_t x = uint8_t(bytes[whole] & (0xFF00u >> rest));
    if (n_ + rest >= 8) {
        out_.push_back(uint8_t(cur_ | x >> n_));
        cur_ = uint8_t(x << (8 - n_));
        n_ = n_ + rest - 8;
    } else {
        cur_ = uint8_t(cur_ | x >> n_);
        n_ += rest;
    }
}

void Lh5Joiner::finish() {
    if (n_) out_.push_back(cur_);
    cur_ = 0;
    n_ = 0;
}

struct Lh5Job::State {
    const uint8_t* p;
    size_t n;
    Lh5Effort effort;
    std::vector<Lh5Bits> done;
};

Lh5Job::Lh5Job(const uint8_t* p, size_t n, Lh5Effort effort) : s_(new State{p, n, effort, {}}) {
    s_->done.resize(size_t(lh5_regions(n)));
}
Lh5Job::~Lh5Job() = default;
Lh5Job::Lh5Job(Lh5Job&&) noexcept = default;
Lh5Job& Lh5Job::operator=(Lh5Job&&) noexcept = default;

size_t Lh5Job::regions() const { return s_->done.size(); }

void Lh5Job::run(size_t r) {
    Lh5Span sp = lh5_span(s_->n, r);
    s_->done[r] = encode_lh5_region(s_->p + sp.from, s_->n, r, s_->effort);
}

std::vector<uint8_t> Lh5Job::finish() {
    Lh5Joiner j;
    for (const Lh5Bits& b : s_->done) j.add(b);
    j.finish();
    s_->done.clear();
    return std::move(j.bytes());
}

std::vector<uint8_t> encode_lh5(const uint8_t* p, size_t n, unsigned threads, Lh5Effort effort) {
    if (n == 0) return {};
    Lh5Job job(p, n, effort);
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t r; (r = next++) < job.regions();) job.run(r);
    };
    size_t helpers = std::min<size_t>(threads ? threads : 1, job.regions()) - 1;
    std::vector<std::thread> pool;
    for (size_t t = 0; t < helpers; t++) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
    return job.finish();
}

}  // namespace lzh
