// A whole archive: read it and extract every member into a sink that keeps
// nothing, so that declared sizes of any kind are decoded or refused as
// pkunzip would meet them.
#include "codecs/zip/zip.h"
#include "support/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    codec::MemoryInput in(data, size);
    zip::Archive archive;
    if (!zip::ReadArchive(in, archive).ok()) return 0;
    // What the reader says lies outside is in the file, in order, and apart.
    uint64_t last = 0;
    for (const zip::Range& r : archive.outside) {
        if (r.start < last || r.end <= r.start || r.end > size) __builtin_trap();
        last = r.end;
    }
    if (archive.damaged == archive.damage.empty() || archive.end_at + 22 > size) __builtin_trap();
    for (const zip::Member& m : archive.members) {
        support::DiscardOutput sink;
        zip::ExtractMember(in, m, sink);
    }
    return 0;
}
