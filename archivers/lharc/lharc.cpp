// lharc: freezes files into an LZH archive, and turns an archive into a
// self-extracting program.
//   lharc a ARCHIVE FILES...   add (replace same-named members) into ARCHIVE[.LZH]
//   lharc s ARCHIVE DIR        DIR + name + ".EXE" from ARCHIVE[.LZH], a DOS program
#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "archivers/common/extract.h"
#include "archivers/lharc/lharc.h"
#include "archivers/lzhsfx/stub.h"
#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"
#include "dos/dos.h"

namespace lharc {

void Say(const std::string& text) { dos::console::WriteLine(text); }

}  // namespace lharc

namespace {

using namespace lharc;

int Usage() {
    Say("Usage: lharc a ARCHIVE[.LZH] FILES...   freeze files into an archive");
    Say("       lharc s ARCHIVE[.LZH] DIR\\       make DIR\\ARCHIVE.EXE, self-extracting");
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

int WriteArchive(const std::string& path, const std::vector<uint8_t>& bytes) {
    dos::AtomicOutput out;
    int e = out.Begin(path);
    if (!e) e = out.Write(bytes.data(), bytes.size());
    if (!e) e = out.Commit();
    if (e) {
        Say("LHARC: cannot write " + path + ": " + dos::ErrorText(e));
        return kWriteFailed;
    }
    return kOk;
}

// --- self-extracting program ---------------------------------------------------

// Why the DOS stub could not unpack this member; "" when it can.
std::string StubRefuses(const lzh::Member& m) {
    if (m.level > 1) return "header level " + std::to_string(m.level);
    if (m.method != "-lh0-" && m.method != "-lh5-") return "method " + m.method;
    return "";
}

int SelfExtract(const std::string& base, const std::string& dir) {
    std::string archive = WithLzhExtension(base);
    std::vector<uint8_t> bytes;
    if (int e = dos::ReadWholeFile(archive, bytes)) {
        Say("LHARC: cannot read " + archive + ": " + dos::ErrorText(e));
        return kFatal;
    }
    // Only an archive the stub can unpack whole is worth wrapping.
    std::vector<lzh::Member> members;
    lzh::Status st = lzh::list_members(bytes.data(), bytes.size(), members);
    for (size_t i = 0; st == lzh::Status::Ok && i < members.size(); i++) {
        std::vector<uint8_t> out;
        st = lzh::decode_member(bytes.data(), bytes.size(), members[i], out);
        if (st != lzh::Status::Ok) Say("LHARC: " + members[i].name + ": " + lzh::status_text(st));
    }
    if (st != lzh::Status::Ok) {
        Say("LHARC: " + archive + ": " + lzh::status_text(st) + "; no program made");
        return st == lzh::Status::CrcError ? kWarning : kFatal;
    }
    for (const lzh::Member& m : members) {
        std::string why = StubRefuses(m);
        if (!why.empty()) {
            Say("LHARC: " + m.name + ": " + why + " cannot be unpacked by the program; no program made");
            return kFatal;
        }
    }
    if (members.size() > LZHSFX_MAX_MEMBERS) {
        Say("LHARC: over " + std::to_string(LZHSFX_MAX_MEMBERS) + " files; no program made");
        return kFatal;
    }
    // The stub refuses names it cannot write flat; so does this step.
    std::vector<std::string> stored, dosNames;
    for (const lzh::Member& m : members)
        stored.push_back(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
    size_t bad = 0;
    std::string why;
    if (!archiver::CheckMemberNames(stored, dosNames, bad, why)) {
        Say("LHARC: " + why + "; no program made");
        return kFatal;
    }
    // The stub, then the members as they are and the end marker the stub
    // needs; whatever followed the archive stays behind.
    std::vector<uint8_t> image(lzhsfx_stub, lzhsfx_stub + lzhsfx_stub_size);
    size_t end = members.empty() ? 0 : members.back().data_offset + members.back().csize;
    image.insert(image.end(), bytes.begin(), bytes.begin() + long(end));
    image.push_back(0);
    std::vector<lzh::Member> wrapped;
    if (lzh::find_archive(image.data(), image.size()) != lzhsfx_stub_size ||
        lzh::list_members(image.data(), image.size(), wrapped, lzhsfx_stub_size) != lzh::Status::Ok ||
        wrapped.size() != members.size()) {
        Say("LHARC: the program did not read back; no program made");
        return kFatal;
    }

    std::string name = archive.substr(NameStart(archive));
    name = name.substr(0, name.find('.'));
    std::string target = dir;
    if (!target.empty() && target.back() != '\\' && target.back() != ':') target += '\\';
    target += name + ".EXE";
    if (int e = WriteArchive(target, image)) return e;
    Say("Made: " + target);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    dos::Startup();
    std::vector<std::string> args = dos::Arguments(argc, argv);
    int code;
    std::string cmd = args.empty() ? "" : dos::Upper(args[0]);
    if (cmd == "A" && args.size() >= 3)
        code = Freeze(WithLzhExtension(args[1]),
                      std::vector<std::string>(args.begin() + 2, args.end()));
    else if (cmd == "S" && (args.size() == 2 || args.size() == 3))
        code = SelfExtract(args[1], args.size() == 3 ? args[2] : "");
    else
        code = Usage();
    dos::console::Flush();
    return code;
}
