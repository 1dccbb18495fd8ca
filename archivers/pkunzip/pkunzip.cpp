// pkunzip [-d] ARCHIVE [DIR]: extracts every member of a ZIP archive flat into
// the current directory, or into DIR (with -d, into the archive's folders
// below it, made as needed), all or nothing: names, shared data and free
// space are checked first, every member is streamed into a temporary file and
// its CRC checked, and only then are they all put in place, with their dates
// and read-only attribute. Memory does not follow the archive's size.
#include <cstdint>
#include <new>
#include <string>
#include <vector>

#include "archivers/common/extract.h"
#include "dos/dos.h"
#include "dos/file_stream.h"

namespace {

// The exit codes the callers read.
enum ExitCode {
    kSuccess = 0,
    kWarning = 1,         // a CRC error, a file that cannot be written
    kBadZip = 3,          // a damaged archive, or one refused whole
    kNoMemory = 4,
    kNoArchive = 9,
    kBadParameters = 10,
    kDiskFull = 50,
    kUnexpectedEnd = 51,  // the archive file ends too early
};

// Every message goes out here, as DOS text.
void Say(const std::string& text) { dos::console::WriteLine("PKUNZIP: " + text); }

int Fail(int code, const std::string& text) {
    Say(text);
    return code;
}

int CodeFor(codec::Code c) {
    switch (c) {
    case codec::Code::kBadCrc: return kWarning;
    case codec::Code::kTruncated: return kUnexpectedEnd;
    default: return kBadZip;
    }
}

int OpenArchive(const std::string& path, dos::FileInput& in) {
    if (int e = in.Open(path)) {
        if (e == dos::kFileNotFound || e == dos::kPathNotFound)
            return Fail(kNoArchive, "no ZIP file found: " + path);
        return Fail(kBadZip, "cannot open " + path);
    }
    return kSuccess;
}

// Whether the members fit the target's free space, each file taking whole
// clusters. What they declare bounds what they may write.
bool FitsFreeSpace(const archiver::Extraction& target, const std::vector<const codec::Member*>& members,
                   uint64_t& need, uint64_t& free) {
    dos::DiskSpace space;
    if (!target.Space(space)) return true;  // nothing to judge by
    const uint64_t cluster = uint64_t(space.sectorsPerCluster) * uint64_t(space.bytesPerSector);
    free = space.freeClusters * cluster;
    need = 0;
    for (const codec::Member* m : members) {
        uint64_t size = m->size;
        uint64_t clusters = size / cluster + (size % cluster != 0);
        if (clusters > (UINT64_MAX - need) / cluster) return false;
        need += clusters * cluster;
    }
    return need <= free;
}

// A member's name as DOS text; false when it has none (UTF-8 names outside
// code page 437).
bool DosText(const codec::Member& m, std::string& text) {
    if (!m.utf8) {
        text = m.name;
        return true;
    }
    return dos::Utf8ToCp437(m.name, text);
}

// A member's name for messages, as DOS text: a UTF-8 name with no code page
// 437 form shows '?' for each character outside ASCII.
std::string Shown(const codec::Member& m) {
    std::string text;
    if (DosText(m, text)) return text;
    for (size_t i = 0; i < m.name.size(); ++i) {
        uint8_t b = uint8_t(m.name[i]);
        if (b < 0x80) text += char(b);
        else if ((b & 0xC0) != 0x80) text += '?';
    }
    return text;
}

// The members' places below the target: flat names, or with folders the
// paths they store. Folder entries have a place but are no member to write.
bool PlaceMembers(const std::vector<const codec::Member*>& members, const std::vector<std::string>& stored,
                  const std::vector<uint8_t>& attrs, bool folders,
                  std::vector<archiver::MemberPlace>& places, std::string& message) {
    size_t bad = 0;
    if (!folders) {
        std::vector<std::string> names;
        if (!archiver::CheckMemberNames(stored, names, bad, message, &attrs)) return false;
        places.clear();
        for (const std::string& n : names) places.push_back({n, false});
        return true;
    }
    if (!archiver::CheckMemberPaths(stored, attrs, places, bad, message)) return false;
    for (size_t i = 0; i < places.size(); ++i)
        if (places[i].folder && members[i]->size != 0) {
            message = dos::ShownName(stored[i]) + ": is a folder that holds data";
            return false;
        }
    return true;
}

int ExtractArchive(const std::string& path, const std::string& dir, bool folders) {
    dos::FileInput input;
    if (int e = OpenArchive(path, input)) return e;
    Say("archive " + path);

    // 1. The directory of the archive, and every member's place in it.
    codec::Listing archive;
    codec::Status st = codec::List(codec::Format::kZip, input, archive);
    if (!st.ok()) return Fail(CodeFor(st.code), codec::StatusText(st) + "; nothing extracted");
    // The members of the nearest consistent end record are still worth having.
    if (archive.damaged) Say("warning: " + archive.damage);

    // 2. The members to write: a volume label (an empty entry so marked) is no file.
    std::vector<const codec::Member*> members;
    for (const auto& m : archive.members)
        if (!((m.attr & dos::kVolume) && m.size == 0)) members.push_back(&m);
    if (members.empty()) {
        Say("no files to extract");
        return kSuccess;
    }

    // 3. Every name must make a flat DOS file of its own (a directory entry is
    // none), or with folders a DOS path of its own.
    std::vector<std::string> stored;
    std::vector<uint8_t> attrs;
    for (const codec::Member* m : members) {
        std::string text;
        if (!DosText(*m, text))
            return Fail(kBadZip, Shown(*m) + ": has no DOS form; nothing extracted");
        stored.push_back(text);
        attrs.push_back(m->attr);
    }
    std::vector<archiver::MemberPlace> places;
    std::string message;
    if (!PlaceMembers(members, stored, attrs, folders, places, message))
        return Fail(kBadZip, message + "; nothing extracted");
    std::vector<std::string> dos_names;
    std::vector<const codec::Member*> files, folder_entries;
    std::vector<std::string> made_folders;
    for (size_t i = 0; i < places.size(); ++i) {
        if (places[i].folder) {
            made_folders.push_back(places[i].path);
            folder_entries.push_back(members[i]);
        } else {
            files.push_back(members[i]);
            dos_names.push_back(places[i].path);
        }
    }
    members.swap(files);

    // 4. Room for all of them, as they declare themselves.
    archiver::Extraction extraction;
    if (extraction.Begin(dir) != dos::kOk)
        return Fail(kBadParameters, "no directory " + dir + "; nothing extracted");
    uint64_t need = 0, free = 0;
    if (!FitsFreeSpace(extraction, members, need, free))
        return Fail(kDiskFull, "disk full: the members need " + std::to_string(need) + " bytes, " +
                                   std::to_string(free) + " are free; nothing extracted");
    // Every folder is settled before any data is written.
    // A folder entry's date goes to a folder made for it.
    for (size_t i = 0; i < made_folders.size(); ++i)
        if (extraction.AddFolder(made_folders[i], folder_entries[i]->date, folder_entries[i]->time))
            return Fail(kWarning, "cannot create the folder " + made_folders[i] + "; nothing extracted");
    for (const std::string& n : dos_names) {
        size_t cut = n.rfind('\\');
        if (cut != std::string::npos && extraction.AddFolder(n.substr(0, cut)))
            return Fail(kWarning, "cannot create the folder " + n.substr(0, cut) + "; nothing extracted");
    }

    // 5. Each member, CRC checked, streamed into its temporary file, then all
    // of them into place.
    std::vector<archiver::ExtractItem> items;
    for (size_t i = 0; i < members.size(); ++i)
        items.push_back({members[i], dos_names[i],
                         uint8_t((members[i]->attr & (dos::kReadOnly | dos::kHidden | dos::kSystem)) |
                                 dos::kArchive)});
    archiver::ExtractStop stop = archiver::ExtractAll(extraction, codec::Format::kZip, input, items);
    switch (stop.step) {
    case archiver::ExtractStop::kDone: break;
    // A folder out of room for new files (inodes, say) is a full disk too.
    case archiver::ExtractStop::kBegin:
        if (stop.error == dos::kDiskFull) return Fail(kDiskFull, "disk full; nothing extracted");
        return Fail(kWarning, "cannot create " + dos_names[stop.item] + "; nothing extracted");
    case archiver::ExtractStop::kMember:
        if (stop.error == dos::kDiskFull) return Fail(kDiskFull, "disk full; nothing extracted");
        if (!stop.status.ok())
            return Fail(CodeFor(stop.status.code), Shown(*members[stop.item]) + ": " +
                                                       codec::StatusText(stop.status) + "; nothing extracted");
        return Fail(kWarning, "cannot write " + dos_names[stop.item] + "; nothing extracted");
    case archiver::ExtractStop::kCommit:
        if (stop.error == dos::kDiskFull) return Fail(kDiskFull, "disk full; nothing extracted");
        return Fail(kWarning, "cannot replace a file in " + (dir.empty() ? std::string(".") : dir) +
                                  "; nothing extracted");
    }
    for (const auto& n : dos_names) dos::console::WriteLine("  extracted " + n);
    return kSuccess;
}

int Run(const std::string& archive, const std::string& dir, bool folders) {
    dos::Location here;
    std::string why;
    if (!dos::CurrentLocation(here, why)) return Fail(kBadParameters, why);
    try {
        std::string ambiguous;  // pkunzip says only that none was found
        std::vector<std::string> archives = archiver::FindArchives(archive, {".ZIP"}, true, ambiguous);
        if (archives.empty()) return Fail(kNoArchive, "no ZIP file found: " + archive);
        for (const auto& a : archives)
            if (int e = ExtractArchive(a, dir, folders)) return e;
        return kSuccess;
    } catch (const std::bad_alloc&) {
        return Fail(kNoMemory, "not enough memory; nothing extracted");
    }
}

int Usage() {
    dos::console::WriteLine("Usage: pkunzip [-d] ARCHIVE[.ZIP] [DIRECTORY]");
    dos::console::WriteLine("       -d  restores the archive's folders below the directory");
    return kBadParameters;
}

}  // namespace

static int Body(int argc, char** argv) {
    std::vector<std::string> args = dos::Arguments(argc, argv);
    bool folders = !args.empty() && (args[0] == "-d" || args[0] == "-D" || args[0] == "/d" || args[0] == "/D");
    if (folders) args.erase(args.begin());
    // -README.ZIP is a DOS name, and no option has a dot.
    auto name = [](const std::string& a) {
        return a[0] == '-' && a.find('.') != std::string::npos && dos::IsValidName83(dos::Upper(a));
    };
    bool options = false;
    for (const auto& a : args) options = options || a.empty() || a[0] == '/' || (a[0] == '-' && !name(a));
    int code = (args.size() == 1 || args.size() == 2) && !options
                   ? Run(args[0], args.size() == 2 ? args[1] : std::string(), folders)
                   : Usage();
    dos::console::Flush();
    return code;
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "PKUNZIP", Body, kNoMemory, kNoMemory); }
