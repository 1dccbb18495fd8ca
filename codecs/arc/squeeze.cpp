// Method 4: a static Huffman tree over the repeat-coded bytes.
#include "codecs/arc/internal.h"

namespace arc::detail {

namespace {
constexpr int kEndOfData = 256;
constexpr int kMaxNodes = 256;
}  // namespace

Status Unsqueeze(codec::Reader& in, Sink& out) {
    uint8_t head[4];
    if (in.Read(head, 2) < 2) return Status::BadData;
    int count = Get16(head);
    if (count > kMaxNodes) return Status::BadData;
    // child[i][bit]: >= 0 another node, < 0 a leaf holding -(value + 1).
    int16_t child[kMaxNodes][2];
    for (int i = 0; i < count; ++i) {
        if (in.Read(head, 4) < 4) return Status::BadData;
        for (int b = 0; b < 2; ++b) {
            int16_t c = int16_t(Get16(head + b * 2));
            if (c >= count || c < -(kEndOfData + 1)) return Status::BadData;
            child[i][b] = c;
        }
    }
    // A tree of no nodes holds only the end of data.
    if (count == 0) return Status::Ok;

    // The end code is not required: some packers let the data simply stop.
    BitReaderLsb bits(in);
    int node = 0;
    uint32_t bit;
    while (bits.Read(1, bit)) {
        int next = child[node][bit];
        if (next >= 0) {
            node = next;
            continue;
        }
        int value = -(next + 1);
        if (value == kEndOfData) break;
        if (!out.Put(uint8_t(value))) break;
        node = 0;
    }
    return Status::Ok;
}

}  // namespace arc::detail
