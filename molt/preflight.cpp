#include "molt/preflight.h"

#include <algorithm>
#include <new>
#include <vector>

#include "archivers/lzhsfx/stub.h"
#include "dos/console.h"
#include "dos/files.h"
#include "molt/log.h"
#include "molt/startup.h"
#include "molt/state.h"
#include "molt/text.h"
#include "proof/proof.h"

namespace molt {
namespace {

bool TailFits(std::string_view program, std::string_view tail) {
    if (program.size() > kMaxProgramPath) {
        RedLine(Cat({"Program path too long for DOS: ", program}));
        return false;
    }
    if (tail.size() > kMaxTail) {
        RedLine(Cat({"Command too long for DOS (", IntText(int32_t(tail.size())),
                     " characters): ", program}));
        return false;
    }
    return true;
}

// Member names alone, as the archive's directory gives them.
bool Names(std::string_view path, proof::Kind kind, std::vector<std::string>& names) {
    std::vector<proof::MemberFact> members;
    std::string why;
    try {
        if (!proof::ReadMembers(path, kind, proof::Depth::kDirectory, members, why)) return false;
    } catch (const std::bad_alloc&) {
        return false;  // unread, so not known to be free of collisions
    }
    names.clear();
    for (const proof::MemberFact& m : members) names.push_back(m.dosName);
    return true;
}

}  // namespace

proof::Kind SourceKind() {
    if (run.PakFlag) return proof::Kind::Pak;
    if (run.ZipFlag) return proof::Kind::Zip;
    return proof::Kind::Arc;
}

namespace {

// LogLine cuts at 80, and the end of these lines says why: a longer one goes
// on in lines of its own, under the text, broken at blanks.
void WrappedLine(std::string_view lead, std::string_view text) {
    std::string line = Cat({lead, TimeText(), " - "});
    const std::string indent(line.size() - lead.size(), ' ');
    for (;;) {
        size_t room = kLineLimit - line.size();
        if (text.size() <= room) break;
        size_t cut = text.rfind(' ', room);
        if (cut == std::string_view::npos || cut == 0) cut = room;
        line += text.substr(0, cut);
        LogLine(line);
        text.remove_prefix(cut);
        while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
        line = indent;
    }
    LogLine(Cat({line, text}));
}

}  // namespace

void RedLine(std::string_view text) {
    SetTextColor(dos::console::kLightRed);
    WrappedLine(kBell, text);
    SetTextColor(dos::console::kWhite);
}

void TimedLine(std::string_view text) { WrappedLine("", text); }

bool SearchPathFits() {
    size_t cut = run.SearchPath.view().find_last_of(kDirSeparators);
    size_t dirLength = cut == std::string_view::npos ? 0 : cut + 1;
    if (run.SearchPathLength > run.SearchPath.kCapacity || dirLength > run.ArchiveDir.kCapacity) {
        RedLine(Cat({"Path too long for DOS: ", run.SearchPath}));
        return false;
    }
    return true;
}

bool CommandsFit(const Commands& c) {
    // Most often a MOLT.DAT whose lines end in line feeds alone, all one line.
    if (run.WorkDir.empty()) {
        RedLine("MOLT.DAT names no work directory in line 12 (lines end with CR LF).");
        return false;
    }
    if (run.WorkDir.size() > kMaxWorkDir) {
        RedLine(Cat({"Directory ", run.WorkDir, " is too long for DOS."}));
        return false;
    }
    return TailFits(c.unpacker, c.unpackTail) && TailFits(run.LharcProgram, c.freezeTail) &&
           (!run.SelfExtract || TailFits(run.LharcProgram, c.selfExtractTail));
}

bool NothingWrittenOver(std::string_view source, std::string_view base,
                        std::vector<proof::MemberFact>& existing) {
    existing.clear();
    const std::string lzh = Cat({base, ".LZH"});
    if (run.SelfExtract) {
        // The program would go over a .COM or .EXE, and the step deletes the
        // .LZH it was made from: none of them may be the user's.
        for (const char* ext : {".COM", ".EXE", ".LZH"}) {
            std::string path = Cat({base, ext});
            if (dos::Exists(path)) {
                RedLine(Cat({"File ", path, " is present; not written over."}));
                return false;
            }
        }
        // LHARC would refuse to make the program only after the unpack and
        // the freeze, leaving both behind; a source that does not read is
        // left to the unpacker to judge, as without S.
        std::vector<std::string> names;
        if (Names(source, SourceKind(), names) && names.size() > LZHSFX_MAX_MEMBERS) {
            RedLine(Cat({"A self-extracting program takes at most ", IntText(LZHSFX_MAX_MEMBERS),
                         " files; ", source, " has ", IntText(int32_t(names.size())), "."}));
            return false;
        }
        return true;
    }
    if (!dos::Exists(lzh)) return true;
    // The freeze rewrites it: each of its members must decode now, so that the
    // proof can tell afterwards that none was lost.
    std::string why;
    bool read = false;
    try {
        read = proof::ReadMembers(lzh, proof::Kind::Lzh, proof::Depth::kContent, existing, why);
    } catch (const std::bad_alloc&) {
        why = "too large to read";
    }
    if (!read) {
        RedLine(Cat({"File ", lzh, " left alone; ", why}));
        return false;
    }
    // The freeze replaces members of the same name: only distinct names merge.
    std::vector<std::string> old, incoming;
    for (const proof::MemberFact& m : existing) old.push_back(m.dosName);
    if (!Names(source, SourceKind(), incoming)) {
        RedLine(Cat({"File ", source, " does not read as an archive."}));
        return false;
    }
    // An unpacker may write a member with a directory part flat, under its
    // last component: that is the name the freeze would add.
    for (const std::string& stored : incoming) {
        std::string name = stored.substr(stored.find_last_of("\\/") + 1);
        if (std::find(old.begin(), old.end(), name) != old.end()) {
            RedLine(Cat({"File ", lzh, " already holds ", name, "."}));
            return false;
        }
    }
    return true;
}

}  // namespace molt
