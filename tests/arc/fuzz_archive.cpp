// A whole archive: its headers read one after another and every member
// expanded through the streams, into an output that keeps nothing and refuses
// more than a few MiB (a header may declare anything).
#include <cstddef>
#include <cstdint>

#include "codecs/arc/arc.h"

namespace {
class Discard : public codec::Output {
public:
    bool Write(const void*, size_t n) override {
        total_ += n;
        return total_ <= (uint64_t(1) << 24);
    }

private:
    uint64_t total_ = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    codec::MemoryInput in(data, size);
    arc::Directory dir(in);
    arc::Member m;
    bool end = false;
    while (dir.Next(m, end) == arc::Status::Ok && !end) {
        Discard out;
        arc::Extract(in, m, arc::kLastPakMethod, out);
    }
    return 0;
}
