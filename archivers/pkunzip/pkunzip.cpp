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
#include "codecs/zip/zip.h"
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

int CodeFor(zip::Result r) {
    switch (r) {
    case zip::Result::kCrcMismatch: return kWarning;
    case zip::Result::kTruncated: return kUnexpectedEnd;
    default: return kBadZip;
    }
}

bool HasExtension(const std::string& path) {
    size_t base = path.find_last_of("\\:");
    base = base == std::string::npos ? 0 : base + 1;
    return path.find('.', base) != std::string::npos;
}

// The archives a name stands for: the matches of a wildcard, or the first of
// NAME.ZIP and NAME that exists when the name has no extension.
std::vector<std::string> FindArchives(const std::string& name) {
    std::vector<std::string> found;
    if (dos::HasWildcards(name)) {
        std::string dir;
        size_t cut = name.find_last_of("\\:");
        if (cut != std::string::npos) dir = name.substr(0, cut + 1);
        dos::DirSearch search;
        for (int e = search.First(name, 0); e == dos::kOk; e = search.Next())
            found.push_back(dos::Resolve(dir + search.Found().name).Full());
        return found;
    }
    std::vector<std::string> candidates;
    if (!HasExtension(name)) candidates.push_back(name + ".ZIP");
    candidates.push_back(name);
    for (const auto& c : candidates) {
        dos::Resolved r = dos::Resolve(c);
        if (r.error == dos::kOk && r.exists && !r.isDir) {
            found.push_back(r.Full());
            break;
        }
    }
    return found;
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
bool FitsFreeSpace(const archiver::Extraction& target, const std::vector<const zip::Member*>& members,
                   uint64_t& need, uint64_t& free) {
    dos::DiskSpace space;
    if (!target.Space(space)) return true;  // nothing to judge by
    const uint64_t cluster = uint64_t(space.sectorsPerCluster) * uint64_t(space.bytesPerSector);
    free = space.freeClusters * cluster;
    need = 0;
    for (const zip::Member* m : members) {
        uint64_t size = m->uncompressed_size;
        uint64_t clusters = size / cluster + (size % cluster != 0);
        if (clusters > (UINT64_MAX - need) / cluster) return false;
        need += clusters * cluster;
    }
    return need <= free;
}

// A member's name as DOS text; false when it has none (UTF-8 names outside
// code page 437).
bool DosText(const zip::Member& m, std::string& text) {
    std::string stored(m.name.begin(), m.name.end());
    if (!m.name_is_utf8) {
        text = stored;
        return true;
    }
    return dos::Utf8ToCp437(stored, text);
}

// A member's name for messages, as DOS text: a UTF-8 name with no code page
// 437 form shows '?' for each character outside ASCII.
std::string Shown(const zip::Member& m) {
    std::string text;
    if (DosText(m, text)) return text;
    for (size_t i = 0; i < m.name.size(); ++i) {
        uint8_t b = m.name[i];
        if (b < 0x80) text += char(b);
        else if ((b & 0xC0) != 0x80) text += '?';
    }
    return text;
}

// The members' places below the target: flat names, or with folders the
// paths they store. Folder entries have a place but are no member to write.
bool PlaceMembers(const std::vector<const zip::Member*>& members, const std::vector<std::string>& stored,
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
        if (places[i].folder && members[i]->uncompressed_size != 0) {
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
    zip::Archive archive;
    zip::Status st = zip::ReadArchive(input, archive);
    if (!st.ok()) return Fail(CodeFor(st.result), st.message + "; nothing extracted");
    // The members of the nearest consistent end record are still worth having.
    if (archive.damaged) Say("warning: " + archive.damage);

    // 2. The members to write: a volume label (an empty entry so marked) is no file.
    std::vector<const zip::Member*> members;
    for (const auto& m : archive.members)
        if (!((m.DosAttributes() & dos::kVolume) && m.uncompressed_size == 0)) members.push_back(&m);
    if (members.empty()) {
        Say("no files to extract");
        return kSuccess;
    }

    // 3. Every name must make a flat DOS file of its own (a directory entry is
    // none), or with folders a DOS path of its own.
    std::vector<std::string> stored;
    std::vector<uint8_t> attrs;
    for (const zip::Member* m : members) {
        std::string text;
        if (!DosText(*m, text))
            return Fail(kBadZip, Shown(*m) + ": has no DOS form; nothing extracted");
        stored.push_back(text);
        attrs.push_back(m->DosAttributes());
    }
    std::vector<archiver::MemberPlace> places;
    std::string message;
    if (!PlaceMembers(members, stored, attrs, folders, places, message))
        return Fail(kBadZip, message + "; nothing extracted");
    std::vector<std::string> dos_names;
    std::vector<const zip::Member*> files, folder_entries;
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
        if (extraction.AddFolder(made_folders[i], folder_entries[i]->dos_date, folder_entries[i]->dos_time))
            return Fail(kWarning, "cannot create the folder " + made_folders[i] + "; nothing extracted");
    for (const std::string& n : dos_names) {
        size_t cut = n.rfind('\\');
        if (cut != std::string::npos && extraction.AddFolder(n.substr(0, cut)))
            return Fail(kWarning, "cannot create the folder " + n.substr(0, cut) + "; nothing extracted");
    }

    // 5. Each member, CRC checked, streamed into its temporary file.
    for (size_t i = 0; i < members.size(); ++i) {
        const zip::Member& m = *members[i];
        uint16_t date = m.dos_date, time = m.dos_time;
        if (date == 0) {  // no date stored: it gets today's, as any new file
            dos::DateTime now = dos::Now();
            date = dos::PackDate(now.year, now.month, now.day);
            time = dos::PackTime(now.hour, now.minute, now.second);
        }
        uint8_t attr = uint8_t((m.DosAttributes() & (dos::kReadOnly | dos::kHidden | dos::kSystem)) |
                               dos::kArchive);
        // A folder out of room for new files (inodes, say) is a full disk too.
        if (int e = extraction.BeginMember(dos_names[i])) {
            if (e == dos::kDiskFull) return Fail(kDiskFull, "disk full; nothing extracted");
            return Fail(kWarning, "cannot create " + dos_names[i] + "; nothing extracted");
        }
        st = zip::ExtractMember(input, m, extraction.MemberOutput());
        int e = extraction.EndMember(date, time, attr);
        if (e == dos::kDiskFull) return Fail(kDiskFull, "disk full; nothing extracted");
        if (!st.ok()) return Fail(CodeFor(st.result), Shown(m) + ": " + st.message + "; nothing extracted");
        if (e) return Fail(kWarning, "cannot write " + dos_names[i] + "; nothing extracted");
    }

    // 6. All of them into place.
    if (int e = extraction.Commit()) {
        if (e == dos::kDiskFull) return Fail(kDiskFull, "disk full; nothing extracted");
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
        std::vector<std::string> archives = FindArchives(archive);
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
    bool options = false;
    for (const auto& a : args) options = options || a.empty() || a[0] == '-' || a[0] == '/';
    int code = (args.size() == 1 || args.size() == 2) && !options
                   ? Run(args[0], args.size() == 2 ? args[1] : std::string(), folders)
                   : Usage();
    dos::console::Flush();
    return code;
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "PKUNZIP", Body, kNoMemory, kNoMemory); }
