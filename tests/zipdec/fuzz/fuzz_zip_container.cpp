// A whole archive: read it and extract every member into a sink that keeps
// nothing, so that declared sizes of any kind are decoded or refused as
// pkunzip would meet them.
#include "codecs/zip/zip.h"

namespace {

struct Discard : codec::Output {
    bool Write(const void*, size_t) override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    codec::MemoryInput in(data, size);
    zip::Archive archive;
    if (!zip::ReadArchive(in, archive).ok()) return 0;
    for (const zip::Member& m : archive.members) {
        Discard sink;
        zip::ExtractMember(in, m, sink);
    }
    return 0;
}
