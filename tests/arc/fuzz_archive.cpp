// A whole archive: its headers read one after another and every member
// expanded through the streams, into an output that keeps nothing and refuses
// more than a few MiB (a header may declare anything).
#include <cstddef>
#include <cstdint>

#include "codecs/arc/arc.h"
#include "support/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    codec::MemoryInput in(data, size);
    arc::Directory dir(in);
    arc::Member m;
    bool end = false;
    while (dir.Next(m, end) == arc::Status::Ok && !end) {
        support::DiscardOutput out(uint64_t(1) << 24);
        arc::Extract(in, m, arc::kLastPakMethod, out);
    }
    return 0;
}
