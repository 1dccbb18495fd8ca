// Methods 8 and 9: deflate, and its 64K-window variant in which length code
// 285 carries 16 extra bits (base 3) and distance codes 30 and 31 exist.
// Distances may not reach before the start of the member.
#include <cstring>

#include "codecs/deflate/format.h"
#include "codecs/zip/bit_reader.h"
#include "codecs/zip/decoders.h"
#include "codecs/zip/huffman.h"
#include "codecs/zip/window.h"

namespace zip {

namespace {

using deflate::kCodeLengthOrder;
using deflate::kDistBase;
using deflate::kDistExtra;
using deflate::kLengthBase;
using deflate::kLengthExtra;

class Inflater {
public:
    Inflater(BitReader& br, bool deflate64, Window& w, CommandSink* sink = nullptr)
        : br_(br), deflate64_(deflate64), w_(w), sink_(sink) {}

    Result Run() {
        bool final_block = false;
        while (!final_block) {
            final_block = br_.Get(1) != 0;
            unsigned type = br_.Get(2);
            if (br_.Overrun()) return Fault();
            bool ok;
            if (type == 0) ok = Stored();
            else if (type == 1) ok = Fixed() && Codes();
            else if (type == 2) ok = Dynamic() && Codes();
            else ok = false;
            if (!ok) return Fault();
        }
        if (br_.Overrun()) return Fault();
        if (w_.room() != 0) return Result::kWrongSize;
        return w_.Finish() ? Result::kOk : Result::kWriteError;
    }

private:
    Result Fault() const {
        if (w_.failed()) return Result::kWriteError;
        if (br_.failed()) return Result::kReadError;
        return too_long_ ? Result::kWrongSize : Result::kBadData;
    }

    // Whether n more bytes fit the member's size, with room made for them.
    bool Make(size_t n) {
        if (n > w_.room()) {
            too_long_ = true;
            return false;
        }
        return w_.Reserve(n);
    }

    bool Stored() {
        br_.AlignToByte();
        unsigned len = br_.Get(16);
        unsigned nlen = br_.Get(16);
        if (br_.Overrun() || len != (~nlen & 0xFFFFu)) return false;
        if (!Make(len)) return false;
        if (br_.ReadBytes(w_.pos(), len) != len) return false;
        if (sink_)
            for (unsigned i = 0; i < len; i++) sink_->Literal(w_.pos()[i]);
        w_.Advance(len);
        return true;
    }

    bool Fixed() {
        uint8_t lengths[288 + 32];
        int i = 0;
        for (; i < 144; ++i) lengths[i] = 8;
        for (; i < 256; ++i) lengths[i] = 9;
        for (; i < 280; ++i) lengths[i] = 7;
        for (; i < 288; ++i) lengths[i] = 8;
        for (; i < 288 + 32; ++i) lengths[i] = 5;
        return litlen_.Build(lengths, 288, HuffmanTable::Order::kCanonical) &&
               dist_.Build(lengths + 288, 32, HuffmanTable::Order::kCanonical);
    }

    bool Dynamic() {
        unsigned hlit = br_.Get(5) + 257;
        unsigned hdist = br_.Get(5) + 1;
        unsigned hclen = br_.Get(4) + 4;
        if (hlit > 286 || hdist > (deflate64_ ? 32u : 30u)) return false;
        uint8_t cl_lengths[19] = {};
        for (unsigned i = 0; i < hclen; ++i) cl_lengths[kCodeLengthOrder[i]] = uint8_t(br_.Get(3));
        if (br_.Overrun()) return false;
        HuffmanTable cl;
        if (!cl.Build(cl_lengths, 19, HuffmanTable::Order::kCanonical)) return false;

        uint8_t lengths[286 + 32] = {};
        auto symbol = [&] {
            br_.Refill();
            return br_.Overrun() ? -1 : cl.Decode(br_);
        };
        auto bits = [&](unsigned k) {
            unsigned v = br_.Peek(k);
            br_.Skip(k);
            return v;
        };
        if (!deflate::ReadCodeLengths(symbol, bits, hlit + hdist, lengths)) return false;
        if (br_.Overrun() || lengths[256] == 0) return false;
        return litlen_.Build(lengths, int(hlit), HuffmanTable::Order::kCanonical) &&
               dist_.Build(lengths + hlit, int(hdist), HuffmanTable::Order::kCanonical);
    }

    bool Codes() {
        const unsigned max_dist_sym = deflate64_ ? 31 : 29;
        const size_t longest = deflate64_ ? 65538 : 258;
        for (;;) {
            br_.Refill();
            if (br_.Overrun()) return false;
            // Room for the longest copy, so that a literal or a match needs no
            // check of its own; only near the member's end is the size asked.
            if (!w_.Reserve(longest)) return false;
            int sym = litlen_.Decode(br_);
            if (sym < 0) return false;
            if (sym < 256) {
                if (!Make(1)) return false;
                w_.Put(uint8_t(sym));
                if (sink_) sink_->Literal(uint8_t(sym));
                continue;
            }
            if (sym == 256) return true;
            sym -= 257;
            if (sym >= 29) return false;
            size_t len;
            if (sym == 28 && deflate64_) {
                len = 3 + br_.Peek(16);
                br_.Skip(16);
            } else {
                len = kLengthBase[sym] + br_.Peek(kLengthExtra[sym]);
                br_.Skip(kLengthExtra[sym]);
            }
            br_.Refill();
            int dsym = dist_.Decode(br_);
            if (dsym < 0 || unsigned(dsym) > max_dist_sym) return false;
            size_t dist = kDistBase[dsym] + br_.Peek(kDistExtra[dsym]);
            br_.Skip(kDistExtra[dsym]);
            if (dist > w_.produced()) return false;
            if (!Make(len)) return false;
            w_.Copy(dist, len);
            if (sink_) sink_->Copy(unsigned(len), unsigned(dist));
        }
    }

    BitReader& br_;
    bool deflate64_;
    Window& w_;
    CommandSink* sink_;
    bool too_long_ = false;
    HuffmanTable litlen_, dist_;
};

}  // namespace

Result Inflate(codec::Input& in, uint64_t offset, uint64_t length, bool deflate64, uint64_t size,
               codec::Output& out) {
    BitReader br(in, offset, length);
    Window w(deflate64 ? 65536 : 32768, deflate64 ? 65538 : 258, size, out);
    return Inflater(br, deflate64, w).Run();
}

Result Inflate(codec::Input& in, uint64_t offset, uint64_t length, uint64_t size, codec::Output& out,
               CommandSink& sink) {
    BitReader br(in, offset, length);
    Window w(32768, 258, size, out);
    return Inflater(br, false, w, &sink).Run();
}

}  // namespace zip
