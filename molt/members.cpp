#include "molt/members.h"

#include <cstdint>

#include "codecs/arc/arc.h"
#include "codecs/lzh/lzh.h"
#include "codecs/zip/zip.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/names.h"

namespace molt {
namespace {

// Stored names use either separator; DOS knows only the backslash.
std::string DosName(std::string stored) {
    for (char& c : stored)
        if (c == '/') c = '\\';
    return dos::Upper(stored);
}

}  // namespace

bool MemberNames(std::string_view dosPath, ArchiveKind kind, std::vector<std::string>& names,
                 std::string& why) {
    names.clear();
    std::vector<uint8_t> bytes;
    if (int e = dos::ReadWholeFile(dosPath, bytes)) {
        why = dos::ErrorText(e);
        return false;
    }
    switch (kind) {
    case ArchiveKind::kZip: {
        zip::Archive a;
        zip::Status st = zip::ReadArchive(bytes.data(), bytes.size(), a);
        if (!st.ok()) {
            why = zip::ResultName(st.result);
            return false;
        }
        for (const zip::Member& m : a.members)
            names.push_back(DosName(std::string(m.name.begin(), m.name.end())));
        return true;
    }
    case ArchiveKind::kArc:
    case ArchiveKind::kPak: {
        std::vector<arc::Member> members;
        arc::Status st = arc::ReadDirectory(bytes.data(), bytes.size(), members);
        if (st != arc::Status::Ok) {
            why = arc::StatusText(st);
            return false;
        }
        for (const arc::Member& m : members) names.push_back(DosName(m.name));
        return true;
    }
    case ArchiveKind::kLzh: {
        std::vector<lzh::Member> members;
        lzh::Status st = lzh::list_members(bytes.data(), bytes.size(), members);
        if (st != lzh::Status::Ok) {
            why = lzh::status_text(st);
            return false;
        }
        for (const lzh::Member& m : members)
            names.push_back(DosName(m.dir.empty() ? m.name : m.dir + "\\" + m.name));
        return true;
    }
    }
    return false;
}

}  // namespace molt
