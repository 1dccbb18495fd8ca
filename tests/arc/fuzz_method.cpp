// One packed stream of the method given by ARC_FUZZ_METHOD, expanded with a
// generous size: it must end, in bounds, whatever the bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codecs/arc/arc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> out;
    arc::Expand(ARC_FUZZ_METHOD, data, size, 1u << 20, out);
    if (out.size() > (1u << 20)) __builtin_trap();
    return 0;
}
