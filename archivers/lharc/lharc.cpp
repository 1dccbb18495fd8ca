// lharc: freezes files into an LZH archive, and turns an archive into a
// self-extracting program.
//   lharc a ARCHIVE FILES...   add (replace same-named members) into ARCHIVE[.LZH]
//   lharc s ARCHIVE [DIR]      DIR + name + ".EXE" (the current directory without
//                              DIR) from ARCHIVE[.LZH], a DOS program
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "archivers/common/extract.h"
#include "archivers/lharc/archive_file.h"
#include "archivers/lharc/lharc.h"
#include "archivers/lzhsfx/stub.h"
#include "codecs/archive/archive.h"
#include "dos/batch.h"
#include "dos/dos.h"
#include "dos/file_stream.h"

namespace lharc {

void Say(const std::string& text) { dos::console::WriteLine(text); }

}  // namespace lharc

namespace {

using namespace lharc;

int Usage() {
    Say("Usage: lharc a ARCHIVE[.LZH] FILES...   freeze files into an archive");
    Say("       lharc s ARCHIVE[.LZH] [DIR\\]     make [DIR\\]ARCHIVE.EXE, self-extracting");
    return kFatal;
}

// Where the final component of a DOS path begins.
size_t NameStart(const std::string& path) {
    size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? 0 : cut + 1;
}

std::string WithLzhExtension(const std::string& base) {
    std::string name = base.substr(NameStart(base));
    return name.find('.') == std::string::npos ? base + ".LZH" : base;
}

// --- self-extracting program ---------------------------------------------------

// A member as the messages name it; one with no name at all (a directory
// entry can have none) by its place instead.
std::string Label(const std::vector<codec::Member>& members, size_t i) {
    const codec::Member& m = members[i];
    if (!m.name.empty() || !m.dir.empty()) return m.dir.empty() ? m.name : m.dir + "\\" + m.name;
    return "member " + std::to_string(i + 1) + " at byte " + std::to_string(m.header_offset);
}

// Why the DOS stub could not unpack this member; "" when it can.
std::string StubRefuses(const codec::Member& m) {
    if (m.level > 1) return "header level " + std::to_string(m.level);
    if (m.method_id != "-lh0-" && m.method_id != "-lh5-") return "method " + m.method_id;
    return "";
}

// Takes what a decoder writes and drops it: the codec checks size and CRC.
class Discard : public codec::Output {
public:
    bool Write(const void*, size_t) override { return true; }
};

// A file of the program's name is replaced only by a program that holds every
// member it holds (making it again refreshes it): the user's own NAME.EXE, or
// any file that is no self-extracting program, is never written over. A folder
// of that name is left to the creation to refuse.
int OldProgramKept(const std::string& target, const std::vector<std::string>& stored) {
    if (!dos::Exists(target) || dos::IsDirectory(target)) return kOk;
    dos::FileInput old;
    codec::Listing listing;
    if (old.Open(target) || !codec::List(codec::Format::kLzhProgram, old, listing).ok()) {
        Say("LHARC: " + target + " is no self-extracting program; not written over");
        return kFatal;
    }
    std::vector<std::string> held;
    for (const std::string& name : stored) held.push_back(dos::Upper(name));
    for (const codec::Member& m : listing.members) {
        std::string name = dos::Upper(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
        if (std::find(held.begin(), held.end(), name) != held.end()) continue;
        Say("LHARC: " + target + " holds " + name + ", which the new program would not; not written over");
        return kFatal;
    }
    return kOk;
}

// The archive is read where it lies and copied in pieces behind the stub, so
// memory does not follow its size.
int SelfExtract(const std::string& base, const std::string& dir) {
    std::string archive = WithLzhExtension(base);
    dos::FileInput in;
    if (int e = in.Open(archive)) {
        Say("LHARC: cannot read " + archive + ": " + dos::ErrorText(e));
        return kFatal;
    }
    // Only an archive the stub can unpack whole is worth wrapping.
    codec::Listing listing;
    codec::Status st = codec::List(codec::Format::kLzh, in, listing);
    const std::vector<codec::Member>& members = listing.members;
    for (size_t i = 0; st.ok() && i < members.size(); i++) {
        Discard sink;
        st = codec::Decode(codec::Format::kLzh, in, members[i], sink);
        if (!st.ok()) Say("LHARC: " + Label(members, i) + ": " + codec::StatusText(st));
    }
    if (!st.ok()) {
        Say("LHARC: " + archive + ": " + codec::StatusText(st) + "; no program made");
        return st.code == codec::Code::kBadCrc ? kWarning : kFatal;
    }
    for (size_t i = 0; i < members.size(); i++) {
        std::string why = StubRefuses(members[i]);
        if (!why.empty()) {
            Say("LHARC: " + Label(members, i) + ": " + why +
                " cannot be unpacked by the program; no program made");
            return kFatal;
        }
    }
    if (members.size() > LZHSFX_MAX_MEMBERS) {
        Say("LHARC: " + std::to_string(members.size()) + " files; the self-extracting program takes at most " +
            std::to_string(LZHSFX_MAX_MEMBERS) + "; no program made");
        return kFatal;
    }
    // The stub refuses names it cannot write flat; so does this step.
    std::vector<std::string> stored, dosNames;
    for (const codec::Member& m : members)
        stored.push_back(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
    size_t bad = 0;
    std::string why;
    if (!archiver::CheckMemberNames(stored, dosNames, bad, why)) {
        Say("LHARC: " + why + "; no program made");
        return kFatal;
    }

    std::string name = archive.substr(NameStart(archive));
    name = name.substr(0, name.find('.'));
    std::string target = dir;
    if (!target.empty() && target.back() != '\\' && target.back() != ':') target += '\\';
    target += name + ".EXE";

    if (int refused = OldProgramKept(target, stored)) return refused;

    // The stub, then the members as they are and the end marker the stub
    // needs, which an archive read as ending after its last member lacks.
    uint64_t end = members.empty() ? 0 : members.back().data_offset + members.back().packed_size;
    dos::AtomicOutput out;
    int e = out.Begin(target);
    dos::FileIdentity caller;
    if (!e && dos::ExpectedByCaller(caller)) out.Expect(caller);
    if (!e) e = out.Write(lzhsfx_stub, lzhsfx_stub_size);
    std::vector<uint8_t> piece(1 << 16);
    for (uint64_t at = 0; !e && at < end;) {
        size_t k = size_t(std::min<uint64_t>(piece.size(), end - at));
        e = in.ReadAt(at, piece.data(), k) ? out.Write(piece.data(), k) : dos::kReadFault;
        at += k;
    }
    const uint8_t marker = 0;
    if (!e) e = out.Write(&marker, 1);
    if (e) {
        Say("LHARC: cannot write " + target + ": " + dos::ErrorText(e));
        return kWriteFailed;
    }
    WrittenInput written(out.file(), lzhsfx_stub_size + end + 1);
    codec::Listing wrapped;
    if (!codec::List(codec::Format::kLzhProgram, written, wrapped).ok() || wrapped.start != lzhsfx_stub_size ||
        wrapped.members.size() != members.size()) {
        Say("LHARC: the program did not read back; no program made");
        return kFatal;
    }
    if ((e = out.Commit())) {
        Say("LHARC: cannot write " + target + ": " + dos::ErrorText(e));
        return kWriteFailed;
    }
    Say("Made: " + target);
    return kOk;
}

}  // namespace

static int Body(int argc, char** argv) {
    std::vector<std::string> args = dos::Arguments(argc, argv);
    int code;
    std::string cmd = args.empty() ? "" : dos::Upper(args[0]);
    dos::Location here;
    std::string why;
    if ((cmd == "A" || cmd == "S") && args.size() >= 2 && !dos::CurrentLocation(here, why)) {
        // Else nothing is found to freeze, and the reason is lost.
        Say("LHARC: " + why);
        code = kFatal;
    } else if ((cmd == "A" || cmd == "S") && args.size() >= 2 && dos::HasWildcards(args[1])) {
        // DOS makes no file of such a name; the host would, literally.
        Say("LHARC: " + dos::Upper(args[1]) + ": an archive name cannot hold * or ?; nothing made");
        code = kFatal;
    } else if (cmd == "A" && args.size() >= 3)
        code = Freeze(WithLzhExtension(args[1]),
                      std::vector<std::string>(args.begin() + 2, args.end()));
    else if (cmd == "S" && (args.size() == 2 || args.size() == 3))
        code = SelfExtract(args[1], args.size() == 3 ? args[2] : "");
    else
        code = Usage();
    dos::console::Flush();
    return code;
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "LHARC", Body, kFatal, kFatal); }
