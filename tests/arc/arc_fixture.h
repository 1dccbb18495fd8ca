// Helpers for building ARC archives and packed streams by hand in tests.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "codecs/arc/arc.h"
#include "support/bit_writer.h"
#include "support/bytes.h"

namespace arctest {

using support::BitWriter;
using support::Bytes;
using support::Put16;
using support::Put32;
using support::ToBytes;

struct FakeMember {
    std::string name;
    uint8_t method = 2;
    Bytes packed;          // what goes into the archive
    Bytes original;        // what it stands for (CRC and size come from it)
    uint16_t date = 0x16C1, time = 0x6000;  // 1 June 1991 12:00:00
};

// A member header and its data; method 1 gets the short header.
inline void AppendMember(Bytes& arc, const FakeMember& m) {
    arc.push_back(0x1A);
    arc.push_back(m.method);
    std::string name = m.name.substr(0, 12);
    for (size_t i = 0; i < 13; ++i) arc.push_back(i < name.size() ? uint8_t(name[i]) : 0);
    Put32(arc, uint32_t(m.packed.size()));
    Put16(arc, m.date);
    Put16(arc, m.time);
    Put16(arc, arc::Crc16(m.original.data(), m.original.size()));
    if (m.method != 1) Put32(arc, uint32_t(m.original.size()));
    arc.insert(arc.end(), m.packed.begin(), m.packed.end());
}

inline FakeMember Stored(const std::string& name, const std::string& text) {
    FakeMember m;
    m.name = name;
    m.packed = m.original = ToBytes(text);
    return m;
}

inline Bytes Archive(const std::vector<FakeMember>& members, bool end_marker = true) {
    Bytes arc;
    for (const auto& m : members) AppendMember(arc, m);
    if (end_marker) {
        arc.push_back(0x1A);
        arc.push_back(0);
    }
    return arc;
}

}  // namespace arctest
