// The comparison of two member lists; no file is touched here.
#include <map>

#include "proof/proof.h"

namespace proof {

bool Holds(const std::vector<MemberFact>& now, const std::vector<MemberFact>& old, std::string& why) {
    std::multimap<std::string, const MemberFact*> byName;
    for (const MemberFact& m : now) byName.emplace(m.dosName, &m);
    for (const MemberFact& m : old) {
        auto [first, last] = byName.equal_range(m.dosName);
        if (first == last) {
            why = m.dosName + " is missing from the new archive";
            return false;
        }
        bool held = false;
        for (auto it = first; it != last && !held; ++it) {
            const MemberFact& n = *it->second;
            bool by32 = m.hasCrc32 && n.hasCrc32, by16 = m.hasCrc16 && n.hasCrc16;
            held = n.size == m.size && (by32 || by16) && (!by32 || n.crc32 == m.crc32) &&
                   (!by16 || n.crc16 == m.crc16);
        }
        if (!held) {
            why = m.dosName + " differs in the new archive";
            return false;
        }
    }
    return true;
}

}  // namespace proof
