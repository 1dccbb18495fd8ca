// A whole archive: read it and extract every member of modest size.
#include <vector>

#include "codecs/zip/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zip::Archive archive;
    if (!zip::ReadArchive(data, size, archive).ok()) return 0;
    for (const zip::Member& m : archive.members) {
        if (m.uncompressed_size > (16u << 20)) continue;
        std::vector<uint8_t> out;
        zip::ExtractMember(data, size, m, out);
    }
    return 0;
}
