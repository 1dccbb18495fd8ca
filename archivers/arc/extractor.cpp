#include "archivers/arc/extractor.h"

#include <new>

#include "archivers/common/extract.h"
#include "codecs/arc/arc.h"
#include "dos/dos.h"
#include "dos/file_stream.h"

namespace arcx {

namespace {

// Every message goes out here, "NAME: text".
void Say(const Tool& tool, const std::string& text) {
    dos::console::WriteLine(std::string(tool.name) + ": " + text);
}

int Fail(const Tool& tool, int code, const std::string& text) {
    Say(tool, text);
    return code;
}

bool HasExtension(const std::string& path) {
    size_t base = path.find_last_of("\\:");
    base = base == std::string::npos ? 0 : base + 1;
    return path.find('.', base) != std::string::npos;
}

// The archive files a name stands for: the matches of a wildcard, or the
// first candidate that exists (a name without extension gets each of the
// tool's extensions first, then is tried as it stands). `ambiguous` names a
// candidate that two host files fold to, when nothing was found.
std::vector<std::string> FindArchives(const Tool& tool, const std::string& name, std::string& ambiguous) {
    std::vector<std::string> found;
    if (dos::HasWildcards(name)) {
        std::string dir;
        size_t cut = name.find_last_of("\\:");
        if (cut != std::string::npos) dir = name.substr(0, cut + 1);
        dos::DirSearch search;
        for (int e = search.First(name, 0); e == dos::kOk; e = search.Next())
            found.push_back(dir + search.Found().name);
        return found;
    }
    std::vector<std::string> candidates;
    if (!HasExtension(name))
        for (const char* ext : tool.extensions) candidates.push_back(name + ext);
    candidates.push_back(name);
    for (const auto& c : candidates) {
        dos::Resolved r = dos::Resolve(c);
        if (r.ambiguous && ambiguous.empty()) ambiguous = c;
        if (r.error == dos::kOk && r.exists && !r.isDir) {
            found.push_back(r.Full());
            break;
        }
    }
    return found;
}

// The archive is read where it lies, a header or a buffer at a time.
int OpenArchive(const Tool& tool, const std::string& path, dos::FileInput& in) {
    if (int e = in.Open(path)) {
        if (e == dos::kFileNotFound || e == dos::kPathNotFound)
            return Fail(tool, kNoArchive, "no archive found: " + path);
        return Fail(tool, kCannotOpen, "cannot open " + path);
    }
    return kSuccess;
}

// The message for a name that cannot be extracted, in DOS text.
std::string NameProblem(const std::vector<arc::Member>& members, size_t bad) {
    std::string dos_name, reason;
    const std::string& name = members[bad].name;
    if (!archiver::CheckMemberName(name, dos_name, reason)) return name + " " + reason;
    for (size_t i = 0; i < bad; ++i) {
        std::string other, why;
        if (archiver::CheckMemberName(members[i].name, other, why) && other == dos_name)
            return name + " collides with " + members[i].name;
    }
    return name + " cannot be extracted";
}

int ExtractArchive(const Tool& tool, const std::string& path, const std::string& dir) {
    dos::FileInput in;
    if (int e = OpenArchive(tool, path, in)) return e;
    Say(tool, "archive " + path);

    std::vector<arc::Member> members;
    arc::Status s = arc::ReadDirectory(in, members);
    if (s == arc::Status::ReadError)
        return Fail(tool, kReadError, "read error on " + path + "; nothing extracted");
    if (s == arc::Status::UnknownMethod)
        return Fail(tool, kBadArchive, members.back().name + ": unknown method; nothing extracted");
    if (s != arc::Status::Ok) {
        std::string where = members.empty() ? path : "after " + members.back().name;
        return Fail(tool, kBadArchive, where + ": " + arc::StatusText(s) + "; nothing extracted");
    }
    if (members.empty()) return Fail(tool, kBadArchive, "no files to extract in " + path);

    std::vector<std::string> stored, dos_names;
    for (const auto& m : members) stored.push_back(m.name);
    size_t bad = 0;
    std::string message;
    if (!archiver::CheckMemberNames(stored, dos_names, bad, message))
        return Fail(tool, kBadArchive, NameProblem(members, bad) + "; nothing extracted");
    for (const auto& m : members)
        if (m.method == 0 || m.method > tool.last_method)
            return Fail(tool, kBadArchive,
                        m.name + ": unknown method " + std::to_string(m.method) + "; nothing extracted");

    archiver::Extraction extraction;
    if (extraction.Begin(dir) != dos::kOk)
        return Fail(tool, kBadArchive, "cannot write into " + dir + "; nothing extracted");
    // Each member goes from the archive straight to its temporary file.
    for (size_t i = 0; i < members.size(); ++i) {
        const arc::Member& m = members[i];
        uint16_t date = m.date, time = m.time;
        if (date == 0) {  // no date stored: it gets today's, as any new file
            dos::DateTime now = dos::Now();
            date = dos::PackDate(now.year, now.month, now.day);
            time = dos::PackTime(now.hour, now.minute, now.second);
        }
        int e = extraction.BeginMember(dos_names[i]);
        if (e == 0) {
            s = arc::Extract(in, m, tool.last_method, extraction.MemberOutput());
            if (s == arc::Status::ReadError)
                return Fail(tool, kReadError, "read error on " + path + "; nothing extracted");
            // A refused write is the file's failure; EndMember tells which.
            if (s != arc::Status::Ok && s != arc::Status::WriteError)
                return Fail(tool, kBadArchive, m.name + ": " + arc::StatusText(s) + "; nothing extracted");
            e = extraction.EndMember(date, time, dos::kArchive);
            if (e == 0 && s != arc::Status::Ok) e = dos::kAccessDenied;
        }
        if (e == dos::kDiskFull) return Fail(tool, kDiskFull, "disk full; nothing extracted");
        if (e) return Fail(tool, kBadArchive, "cannot create " + dos_names[i] + "; nothing extracted");
    }
    if (int e = extraction.Commit()) {
        if (e == dos::kDiskFull) return Fail(tool, kDiskFull, "disk full; nothing extracted");
        return Fail(tool, kBadArchive, "cannot replace a file in " + (dir.empty() ? "." : dir) +
                                           "; nothing extracted");
    }
    for (const auto& n : dos_names) dos::console::WriteLine("  extracted " + n);
    return kSuccess;
}

}  // namespace

int Run(const Tool& tool, const std::string& archive, const std::string& dir) {
    dos::Location here;
    std::string why;
    if (!dos::CurrentLocation(here, why)) return Fail(tool, kBadArchive, why);
    try {
        std::string ambiguous;
        std::vector<std::string> archives = FindArchives(tool, archive, ambiguous);
        if (archives.empty() && !ambiguous.empty())
            return Fail(tool, kNoArchive, ambiguous + " names more than one host file; no archive found");
        if (archives.empty()) return Fail(tool, kNoArchive, "no archive found: " + archive);
        for (const auto& a : archives)
            if (int e = ExtractArchive(tool, a, dir)) return e;
        return kSuccess;
    } catch (const std::bad_alloc&) {
        return Fail(tool, kNoMemory, "out of memory; nothing extracted");
    }
}


int Usage(const char* synopsis) {
    dos::console::WriteLine(std::string("Usage: ") + synopsis);
    return kBadArchive;
}

}  // namespace arcx
