// Every match worth a look at each byte of a piece, found once and kept, so
// that each pass of the parse reads them instead of searching again.
#pragma once
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace zipenc {

struct Match {
    uint16_t len, dist;
};

// Room for n items of a trivial type that is neither cleared nor kept when
// it grows: pages never written are never faulted in, and a buffer kept
// from piece to piece grows only as far as the largest.
template <typename T>
class Scratch {
public:
    T* Room(size_t n) {
        if (n > size_) {
            size_t more = std::max(n, 2 * size_);
            data_.reset();  // before the new one is asked for
            size_ = cleared_ = 0;
            data_.reset(new T[more]);
            size_ = more;
        }
        return data_.get();
    }
    // The same for a buffer read before it is written: its first n items
    // are written once. A page first read is the system's page of zeros,
    // and the first write to it then makes every processor the threads run
    // on flush its mappings.
    T* Cleared(size_t n) {
        T* d = Room(n);
        if (n > cleared_) {
            std::fill(d + cleared_, d + n, T{});
            cleared_ = n;
        }
        return d;
    }
    T* data() const { return data_.get(); }
    size_t Bytes() const { return size_ * sizeof(T); }
    void Release() {
        data_.reset();
        size_ = cleared_ = 0;
    }

private:
    std::unique_ptr<T[]> data_;
    size_t size_ = 0, cleared_ = 0;
};

class MatchCache {
public:
    // Searches data[0, size), whose matches may reach back into
    // data[-prefix, 0), with binary trees over the last 32 KB: at most
    // `depth` nodes a byte, and a match of `nice` bytes ends the search.
    // Inside a match that long, bytes are only entered into the trees.
    // False when out of memory. A cache built again keeps its memory, so
    // that one kept from piece to piece stops asking the system for it; the
    // search's tables are lent by a pool for the build alone.
    bool Build(const uint8_t* data, size_t size, size_t prefix, unsigned depth, unsigned nice);

    // The matches at byte p, ascending in length, each at the nearest
    // distance found for it: Count(p) of them from First(p) on. They lie
    // byte after byte, so that a reader going forward adds up the counts;
    // First finds its way from a mark every kMarkEvery bytes.
    size_t First(size_t p) const {
        size_t i = marks_.data()[p / kMarkEvery];
        for (size_t q = p - p % kMarkEvery; q < p; q++) i += counts_.data()[q];
        return i;
    }
    unsigned Count(size_t p) const { return counts_.data()[p]; }
    const Match* matches() const { return matches_.get(); }
    const Match* begin(size_t p) const { return matches_.get() + First(p); }
    const Match* end(size_t p) const { return begin(p) + Count(p); }

    // The memory it holds, and giving it all back.
    size_t Bytes() const {
        return room_ * sizeof(Match) + counts_.Bytes() + marks_.Bytes();
    }
    void Release();

private:
    // Makes room for `room` matches, keeping the first `keep`.
    void Grow(size_t room, size_t keep);
    std::unique_ptr<Match[]> matches_;
    size_t room_ = 0;  // matches that fit
    static constexpr size_t kMarkEvery = 256;
    // A byte for each byte's count, where an offset took four: the most a
    // byte keeps is bounded to fit.
    Scratch<uint8_t> counts_;
    Scratch<uint32_t> marks_;  // First(p) of every kMarkEvery-th byte
};

}  // namespace zipenc
