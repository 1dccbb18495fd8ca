#include "molt/prove.h"

#include <new>
#include <string>
#include <vector>

#include "dos/files.h"
#include "molt/preflight.h"
#include "molt/state.h"
#include "molt/text.h"
#include "proof/arc_facts.h"
#include "proof/proof.h"
#include "proof/zip_comment.h"

namespace molt {

namespace {

// What an LZH archive made from a ZIP's members leaves out; empty when nothing.
std::string Lacking(const proof::ZipFacts& zip) {
    const proof::ZipOutside& o = zip.outside;
    if (o.RoughEnd()) return "Its end record does not fit it exactly; it may hold more.";
    if (o.prefixBytes > 0) return Cat({"Its ", std::to_string(o.prefixBytes), " bytes in front of the first member are not in the LZH."});
    if (o.trailingBytes > 0) return Cat({"Its ", std::to_string(o.trailingBytes), " bytes after its end are not in the LZH."});
    if (o.innerBytes > 0) return Cat({"Its ", std::to_string(o.innerBytes), " bytes between its records are not in the LZH."});
    if (!zip.comment.empty()) return "Its archive comment is not in the LZH.";
    if (!o.commentedMember.empty()) return Cat({"The comment of its member ", o.commentedMember, " is not in the LZH."});
    if (!o.volumeLabel.empty()) return Cat({"Its volume label ", o.volumeLabel, " is not in the LZH."});
    // lharc stores the DOS names, which other readers on this host show otherwise.
    if (!o.utf8Name.empty()) return Cat({"Its UTF-8 names (such as ", o.utf8Name, ") are not in the LZH."});
    if (!o.foreignName.empty())
        return Cat({"Its names from another system (such as ", o.foreignName, ") are not in the LZH."});
    return "";
}

// What an LZH archive made from an ARC or PAK archive's members leaves out.
std::string Lacking(const proof::ArcOutside& o) {
    if (o.prefixBytes > 0) return Cat({"Its ", std::to_string(o.prefixBytes), " bytes in front of the first member are not in the LZH."});
    if (o.extendedRecords) return Cat({"Its ", std::to_string(o.trailingBytes), " bytes of extended records after its end are not in the LZH."});
    if (o.trailingBytes > 0) return Cat({"Its ", std::to_string(o.trailingBytes), " bytes after its end are not in the LZH."});
    return "";
}

// The source decoded, read once for its members and for what lies beside them.
bool ReadSource(std::string_view source, std::vector<proof::MemberFact>& members, std::string& lacking,
                std::string& why) {
    if (SourceKind() != proof::Kind::Zip) {
        proof::ArcFacts arc;
        if (!proof::ReadArc(source, SourceKind(), proof::Depth::kContent, arc, why)) return false;
        members = std::move(arc.members);
        lacking = Lacking(arc.outside);
        return true;
    }
    proof::ZipFacts zip;
    if (!proof::ReadZip(source, proof::Depth::kContent, zip, why)) return false;
    members = std::move(zip.members);
    lacking = Lacking(zip);
    return true;
}

bool Proven(std::string_view source, std::string_view made,
            const std::vector<proof::MemberFact>& existing, std::string& lacking) {
    // Both sides decoded: the unpacker is whatever MOLT.DAT names, so nothing
    // it did or said counts here.
    std::vector<proof::MemberFact> old, now;
    std::string why;
    if (!ReadSource(source, old, lacking, why)) {
        RedLine(Cat({"File ", source, " kept; it does not read: ", why}));
        return false;
    }
    proof::Kind kind = run.SelfExtract ? proof::Kind::LzhProgram : proof::Kind::Lzh;
    if (!proof::ReadMembers(made, kind, proof::Depth::kContent, now, why)) {
        RedLine(Cat({"File ", source, " kept; ", made, " does not read: ", why}));
        return false;
    }
    if (!proof::Holds(now, old, why)) {
        RedLine(Cat({"File ", source, " kept; ", why}));
        return false;
    }
    if (!proof::Holds(now, existing, why)) {
        RedLine(Cat({"File ", source, " kept; of what ", made, " held before, ", why}));
        return false;
    }
    return true;
}

}  // namespace

bool SourceHeld(std::string_view source, std::string_view made,
                const std::vector<proof::MemberFact>& existing, std::string& lacking) {
    // Memory that cannot be had leaves the source unproven, so it stays.
    lacking.clear();
    try {
        return Proven(source, made, existing, lacking);
    } catch (const std::bad_alloc&) {
        RedLine(Cat({"File ", source, " kept; too large to prove"}));
        return false;
    }
}

bool ArchiveHolds(std::string_view outer, proof::Kind outerKind, std::string_view inner) {
    try {
        std::vector<proof::MemberFact> in, out;
        std::string why;
        return proof::ReadMembers(inner, proof::Kind::Lzh, proof::Depth::kContent, in, why) &&
               proof::ReadMembers(outer, outerKind, proof::Depth::kContent, out, why) &&
               proof::Holds(out, in, why);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool FinishedBefore(std::string_view source, std::string_view base, std::string& made,
                    std::string& lacking) {
    std::vector<std::string> candidates;
    if (run.SelfExtract) candidates = {Cat({base, ".EXE"}), Cat({base, ".COM"})};
    else candidates = {Cat({base, ".LZH"})};
    proof::Kind kind = run.SelfExtract ? proof::Kind::LzhProgram : proof::Kind::Lzh;
    try {
        for (const std::string& path : candidates) {
            if (!dos::Exists(path)) continue;
            std::vector<proof::MemberFact> old, now;
            std::string why;
            if (ReadSource(source, old, lacking, why) &&
                !old.empty() && proof::ReadMembers(path, kind, proof::Depth::kContent, now, why) &&
                proof::Holds(now, old, why)) {
                made = path;
                return true;
            }
        }
    } catch (const std::bad_alloc&) {
    }
    return false;
}

}  // namespace molt
