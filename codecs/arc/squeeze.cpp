// Method 4: a static Huffman tree over the repeat-coded bytes.
#include "codecs/arc/internal.h"

namespace arc::detail {

namespace {
constexpr int kEndOfData = 256;
constexpr int kMaxNodes = 256;
}  // namespace

Status Unsqueeze(const uint8_t* in, size_t n, Output& out) {
    if (n < 2) return Status::BadData;
    int count = Get16(in);
    if (count > kMaxNodes) return Status::BadData;
    if (n < 2 + size_t(count) * 4) return Status::BadData;
    // child[i][bit]: >= 0 another node, < 0 a leaf holding -(value + 1).
    int16_t child[kMaxNodes][2];
    for (int i = 0; i < count; ++i)
        for (int b = 0; b < 2; ++b) {
            int16_t c = int16_t(Get16(in + 2 + i * 4 + b * 2));
            if (c >= count || c < -(kEndOfData + 1)) return Status::BadData;
            child[i][b] = c;
        }
    // A tree of no nodes holds only the end of data.
    if (count == 0) return Status::Ok;

    // The end code is not required: some packers let the data simply stop.
    BitReaderLsb bits(in + 2 + count * 4, n - 2 - size_t(count) * 4);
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
