/*
 * Decodes a deflate stream into its literals and matches, cuts them into blocks anew and writes
 * those blocks out. Reblock passes the tokens from DecodeTokens to EncodeTokens and swaps the
 * result in only when it is strictly smaller. The matches stay as they were, and data goes only to
 * the block writer.
 */
#include "codecs/zipenc/reblock.h"

#include "codecs/zip/decoders.h"
#include "codecs/zipenc/block_split.h"
#include "codecs/zipenc/block_write.h"

#include <algorithm>

namespace zipenc {

namespace {

// The commands as they are decoded; the bytes themselves are not kept.
class Commands : public zip::CommandSink, public codec::Output {
public:
    explicit Commands(std::vector<Token>& out) : out_(out) {}
    // Distance 0 marks a literal; deflate's distances run from 1 to 32768, so no copy looks like
    // one.
    void Literal(uint8_t byte) override { out_.push_back({byte, 0}); }
    void Copy(unsigned length, unsigned distance) override {
        out_.push_back({uint16_t(length), uint16_t(distance)});
    }
    bool Write(const void*, size_t) override { return true; }

private:
    std::vector<Token>& out_;
};

}  // namespace

bool DecodeTokens(const uint8_t* stream, size_t n, size_t size, std::vector<Token>& out) {
    out.clear();
    codec::MemoryInput in(stream, n);
    Commands commands(out);
    return zip::Inflate(in, 0, n, size, commands, commands) == zip::Result::kOk;
}

void EncodeTokens(const uint8_t* data, const std::vector<Token>& tokens, size_t run, std::vector<uint8_t>& out) {
    std::vector<size_t> points = SplitPoints(tokens, run);
    out.clear();
    BitWriter w(out);
    size_t pos = 0;
    for (size_t k = 0; k + 1 < points.size(); k++) {
        size_t a = points[k], e = points[k + 1], from = pos;
        // Points count commands, pos counts bytes: two literals and a match of 5 move it by 7.
        for (size_t i = a; i < e; i++) pos += tokens[i].dist ? tokens[i].litlen : 1;
        const Token* t = tokens.data() + a;
        size_t n = e - a;
        Cost cost;
        Count(t, n, cost.h);
        cost.bits = DynamicBits(cost.h, true, &cost.c, &cost.hd);
        // With points 0, 40, 100, k = 1 writes the final block.
        WriteBlock(w, t, n, cost, data, from, pos, k + 2 == points.size());
    }
    // Without commands the loop may write nothing, yet a deflate stream needs a final block.
    if (points.size() < 2) {
        Cost none;
        none.bits = DynamicBits(none.h, true, &none.c, &none.hd);
        WriteBlock(w, nullptr, 0, none, data, 0, 0, true);
    }
    w.AlignByte();
}

bool Reblock(const uint8_t* data, size_t size, std::vector<uint8_t>& stream, size_t run) {
    std::vector<Token> tokens;
    if (!DecodeTokens(stream.data(), stream.size(), size, tokens)) return false;
    std::vector<uint8_t> out;
    out.reserve(stream.size());
    EncodeTokens(data, tokens, run, out);
    if (out.size() < stream.size()) stream.swap(out);
    return true;
}

}  // namespace zipenc
