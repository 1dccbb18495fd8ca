// The comparison of two member lists; no file is touched here.
#include <map>
#include <set>

#include "dos/find.h"
#include "dos/stamp.h"
#include "proof/proof.h"

namespace proof {
namespace {

bool SameContent(const MemberFact& n, const MemberFact& m) {
    bool by32 = m.hasCrc32 && n.hasCrc32, by16 = m.hasCrc16 && n.hasCrc16;
    return n.size == m.size && (by32 || by16) && (!by32 || n.crc32 == m.crc32) &&
           (!by16 || n.crc16 == m.crc16);
}

// A stamp as a file on the host gets it: one it cannot hold (day 0, month
// 13) is compared as the host would store it.
uint32_t Stored(uint16_t date, uint16_t time) {
    uint16_t d = 0, t = 0;
    dos::UnixToDos(dos::DosToUnix(date, time), d, t);
    return uint32_t(d) << 16 | t;
}

// An old member without a date gets the day of its unpacking: nothing to keep.
bool SameStamp(const MemberFact& n, const MemberFact& m) {
    if (!m.hasStamp || !n.hasStamp || m.date == 0) return true;
    return Stored(n.date, n.time) == Stored(m.date, m.time);
}

bool SameMarks(const MemberFact& n, const MemberFact& m) {
    constexpr uint8_t kMarks = dos::kReadOnly | dos::kHidden | dos::kSystem;
    return !m.hasAttr || !n.hasAttr || ((n.attr ^ m.attr) & kMarks) == 0;
}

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
        // The nearest miss names what differs.
        const char* miss = " differs in the new archive";
        bool held = false;
        for (auto it = first; it != last && !held; ++it) {
            const MemberFact& n = *it->second;
            if (!SameContent(n, m)) continue;
            if (!SameStamp(n, m)) miss = " has another date in the new archive";
            else if (!SameMarks(n, m)) miss = " has other attributes in the new archive";
            else held = true;
        }
        if (!held) {
            why = m.dosName + miss;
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
