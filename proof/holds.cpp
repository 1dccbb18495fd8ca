// The comparison of two member lists; no file is touched here.
#include <map>
#include <set>

#include "proof/proof.h"

namespace proof {
namespace {

// Every folder a list shows: its folder entries and the folders of its paths.
std::set<std::string> FoldersOf(const std::vector<MemberFact>& members) {
    std::set<std::string> folders;
    for (const MemberFact& m : members) {
        if (m.folder) folders.insert(m.dosName);
        for (size_t cut = m.dosName.find('\\'); cut != std::string::npos; cut = m.dosName.find('\\', cut + 1))
            folders.insert(m.dosName.substr(0, cut));
    }
    return folders;
}

}  // namespace

bool Holds(const std::vector<MemberFact>& now, const std::vector<MemberFact>& old, std::string& why) {
    std::multimap<std::string, const MemberFact*> byName;
    for (const MemberFact& m : now)
        if (!m.folder) byName.emplace(m.dosName, &m);
    std::set<std::string> folders = FoldersOf(now);
    for (const MemberFact& m : old) {
        if (m.folder) {
            if (!folders.count(m.dosName)) {
                why = "the folder " + m.dosName + " is missing from the new archive";
                return false;
            }
            continue;
        }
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

bool HoldsNothingMore(const std::vector<MemberFact>& now, const std::vector<MemberFact>& old,
                      std::string& why) {
    std::set<std::string> files, folders = FoldersOf(old);
    for (const MemberFact& m : old)
        if (!m.folder) files.insert(m.dosName);
    for (const MemberFact& m : now) {
        if (m.folder ? folders.count(m.dosName) : files.count(m.dosName)) continue;
        why = "the new archive holds " + std::string(m.folder ? "the folder " : "") + m.dosName +
              ", which the old one does not";
        return false;
    }
    return true;
}

}  // namespace proof
