// A whole archive: its directory read and every member extracted.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/arc/arc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<arc::Member> members;
    arc::ReadDirectory(data, size, members);
    std::vector<uint8_t> out;
    for (const auto& m : members) {
        if (m.size > (1u << 20)) continue;  // a header may claim anything
        arc::Extract(data, size, m, arc::kLastPakMethod, out);
    }
    return 0;
}
