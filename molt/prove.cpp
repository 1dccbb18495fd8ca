#include "molt/prove.h"

#include <new>
#include <string>
#include <vector>

#include "dos/files.h"
#include "molt/preflight.h"
#include "molt/state.h"
#include "molt/text.h"
#include "proof/proof.h"

namespace molt {

namespace {

bool Proven(std::string_view source, std::string_view made,
            const std::vector<proof::MemberFact>& existing) {
    // Both sides decoded: the unpacker is whatever MOLT.DAT names, so nothing
    // it did or said counts here.
    std::vector<proof::MemberFact> old, now;
    std::string why;
    if (!proof::ReadMembers(source, SourceKind(), proof::Depth::kContent, old, why)) {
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
                const std::vector<proof::MemberFact>& existing) {
    // Memory that cannot be had leaves the source unproven, so it stays.
    try {
        return Proven(source, made, existing);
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

bool FinishedBefore(std::string_view source, std::string_view base, std::string& made) {
    std::vector<std::string> candidates;
    if (run.SelfExtract) candidates = {Cat({base, ".EXE"}), Cat({base, ".COM"})};
    else candidates = {Cat({base, ".LZH"})};
    proof::Kind kind = run.SelfExtract ? proof::Kind::LzhProgram : proof::Kind::Lzh;
    try {
        for (const std::string& path : candidates) {
            if (!dos::Exists(path)) continue;
            std::vector<proof::MemberFact> old, now;
            std::string why;
            if (proof::ReadMembers(source, SourceKind(), proof::Depth::kContent, old, why) &&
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
