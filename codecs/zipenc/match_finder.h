// Every match worth a look at each byte of a piece, found once and kept, so
// that each pass of the parse reads them instead of searching again.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zipenc {

struct Match {
    uint16_t len, dist;
};

class MatchCache {
public:
    // Searches data[0, size), whose matches may reach back into
    // data[-prefix, 0), with binary trees over the last 32 KB: at most
    // `depth` nodes a byte, and a match of `nice` bytes ends the search.
    // Inside a match that long, bytes are only entered into the trees.
    // False when out of memory. A cache built again keeps its memory, so
    // that one kept per thread stops asking the system for it every piece.
    bool Build(const uint8_t* data, size_t size, size_t prefix, unsigned depth, unsigned nice);

    // The matches at byte p, ascending in length, each at the nearest
    // distance found for it.
    const Match* begin(size_t p) const { return matches_.data() + start_[p]; }
    const Match* end(size_t p) const { return matches_.data() + start_[p + 1]; }

private:
    std::vector<Match> matches_;
    std::vector<uint32_t> start_;
    std::vector<uint32_t> head_, tree_;  // the search's tables
};

}  // namespace zipenc
