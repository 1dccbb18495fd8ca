/*
 * Turns an archive name into extracted files and an exit code. Run looks up the archives and
 * passes them one by one to ExtractArchive, which lists the members, checks names and methods, and
 * only then opens the target and streams the data. Failures leave through Fail, which prints one
 * line and hands back the code, so message and code stay paired. With a wildcard, archives
 * finished before a failing one stay extracted.
 */
#include "archivers/arc/extractor.h"

#include <new>

#include "archivers/common/extract.h"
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

// The archive is read where it lies, a header or a buffer at a time.
int OpenArchive(const Tool& tool, const std::string& path, dos::FileInput& in) {
    if (int e = in.Open(path)) {
        // A missing file or folder counts as no archive (3); any other DOS error gives 4.
        if (e == dos::kFileNotFound || e == dos::kPathNotFound)
            return Fail(tool, kNoArchive, "no archive found: " + path);
        return Fail(tool, kCannotOpen, "cannot open " + path);
    }
    return kSuccess;
}

// The message for a name that cannot be extracted, in DOS text.
std::string NameProblem(const std::vector<codec::Member>& members, size_t bad) {
    std::string dos_name, reason;
    const std::string& name = members[bad].name;
    // Only the index of the bad member arrives here, so its name is checked again: if it fails
    // alone, the reason is its own; if it passes, the fault is an earlier member with the same DOS
    // name, as with readme.txt after README.TXT.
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

    codec::Listing listing;
    codec::Status s = codec::List(tool.format, in, listing);
    const std::vector<codec::Member>& members = listing.members;
    if (s.code == codec::Code::kReadError)
        return Fail(tool, kReadError, "read error on " + path + "; nothing extracted");
    // back() needs a non-empty list, so this branch relies on List having added the member at
    // fault before it reports kUnsupported.
    if (s.code == codec::Code::kUnsupported)
        return Fail(tool, kBadArchive, members.back().name + ": unknown method; nothing extracted");
    if (!s.ok()) {
        std::string where = members.empty() ? path : "after " + members.back().name;
        return Fail(tool, kBadArchive, where + ": " + codec::StatusText(s) + "; nothing extracted");
    }
    if (members.empty()) return Fail(tool, kBadArchive, "no files to extract in " + path);

    std::vector<std::string> stored, dos_names;
    for (const auto& m : members) stored.push_back(m.name);
    size_t bad = 0;
    std::string message;
    if (!archiver::CheckMemberNames(stored, dos_names, bad, message))
        return Fail(tool, kBadArchive, NameProblem(members, bad) + "; nothing extracted");
    // Methods are checked before Begin, so a member that cannot be decoded stops the archive
    // before any temporary is made.
    for (const auto& m : members)
        if (!codec::Decodable(tool.format, m))
            return Fail(tool, kBadArchive,
                        m.name + ": unknown method " + std::to_string(m.method) + "; nothing extracted");

    archiver::Extraction extraction;
    if (extraction.Begin(dir) != dos::kOk)
        return Fail(tool, kBadArchive, "cannot write into " + dir + "; nothing extracted");
    // Each member goes from the archive straight to its temporary file.
    std::vector<archiver::ExtractItem> items;
    // The items point into listing.members, which must not change until ExtractAll returns;
    // dos_names has one entry per member in the same order, so one index serves both.
    for (size_t i = 0; i < members.size(); ++i) items.push_back({&members[i], dos_names[i], dos::kArchive});
    archiver::ExtractStop stop = archiver::ExtractAll(extraction, tool.format, in, items);
    int e = stop.error;
    if (stop.step == archiver::ExtractStop::kMember) {
        if (stop.status.code == codec::Code::kReadError)
            return Fail(tool, kReadError, "read error on " + path + "; nothing extracted");
        // A refused write is the file's failure; its DOS error tells which.
        if (!stop.status.ok() && stop.status.code != codec::Code::kWriteError)
            return Fail(tool, kBadArchive,
                        members[stop.item].name + ": " + codec::StatusText(stop.status) + "; nothing extracted");
        // Here the codec reported a write error but the file gave no DOS error; a non-zero code
        // keeps the failure from looking like success, and it ends as "cannot create".
        if (e == 0) e = dos::kAccessDenied;
    }
    // The returns below need no cleanup of their own: the destructor of extraction aborts the
    // batch and removes the temporaries.
    if (stop.step == archiver::ExtractStop::kBegin || stop.step == archiver::ExtractStop::kMember) {
        if (e == dos::kDiskFull) return Fail(tool, kDiskFull, "disk full; nothing extracted");
        return Fail(tool, kBadArchive, "cannot create " + dos_names[stop.item] + "; nothing extracted");
    }
    if (stop.step == archiver::ExtractStop::kCommit) {
        if (e == dos::kDiskFull) return Fail(tool, kDiskFull, "disk full; nothing extracted");
        return Fail(tool, kBadArchive, "cannot replace a file in " + (dir.empty() ? "." : dir) +
                                           "; nothing extracted");
    }
    // Names are printed only after the commit, since until then a failure could still undo them
    // all.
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
        std::vector<std::string> archives = archiver::FindArchives(archive, tool.extensions, false, ambiguous);
        // An ambiguous name matters only when nothing was found, because a later candidate may
        // still have matched.
        if (archives.empty() && !ambiguous.empty())
            return Fail(tool, kNoArchive, ambiguous + " names more than one host file; no archive found");
        if (archives.empty()) return Fail(tool, kNoArchive, "no archive found: " + archive);
        for (const auto& a : archives)
            if (int e = ExtractArchive(tool, a, dir)) return e;
        return kSuccess;
    } catch (const std::bad_alloc&) {
        // By now unwinding has destroyed any open Extraction, which dropped its temporaries.
        return Fail(tool, kNoMemory, "out of memory; nothing extracted");
    }
}


int Usage(const char* synopsis) {
    dos::console::WriteLine(std::string("Usage: ") + synopsis);
    return kBadArchive;
}

}  // namespace arcx
