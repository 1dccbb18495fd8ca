// Archives that hold folders: told apart by their central directory, unpacked
// and packed with their paths, and the tree they leave in the working
// directory removed again. Only the tree of the archive at hand is ever in
// the working directory: one that holds a folder already is not unpacked
// into, since the packer would take that folder in too.
#include <string>
#include <vector>

#include "archivers/common/extract.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "proof/proof.h"
#include "tuck/steps.h"

namespace tuck {
namespace {

void Check(int dosError) {
    if (dosError != dos::kOk) Fail(CodeForDosError(dosError));
}

// The old archive's members as its directory shows them (the reading the
// pass-over rules made, when it is of this archive), or none when it does not read.
std::vector<proof::MemberFact> OldMembers(const RunState& run) {
    if (run.OldZip.path == run.SearchSpec) return run.OldZip.read ? run.OldZip.facts.members : std::vector<proof::MemberFact>();
    std::vector<proof::MemberFact> members;
    std::string why;
    if (!proof::ReadMembers(run.SearchSpec, proof::Kind::Zip, proof::Depth::kDirectory, members, why))
        members.clear();
    return members;
}

// Every folder of dir (a DOS path ending in '\\', or "" for the working directory).
std::vector<std::string> FoldersIn(const std::string& dir) {
    std::vector<std::string> folders;
    dos::DirSearch search;
    for (int e = search.First(dir + "*.*", dos::kDirectory); e == dos::kOk; e = search.Next())
        if (search.Found().attr & dos::kDirectory) folders.push_back(search.Found().name);
    return folders;
}

// A folder and everything in it that DOS can name; whatever else is there
// keeps the folder, and the step fails.
void RemoveTree(const std::string& folder) {
    std::vector<std::string> files;
    dos::DirSearch search;
    for (int e = search.First(folder + "\\*.*", dos::kHidden | dos::kSystem); e == dos::kOk; e = search.Next()) {
        if (search.Found().attr & (dos::kReadOnly | dos::kHidden | dos::kSystem))
            Check(dos::SetAttributes(folder + "\\" + search.Found().name, dos::kArchive));
        files.push_back(search.Found().name);
    }
    for (const std::string& f : files) Check(dos::DeleteFile(folder + "\\" + f));
    for (const std::string& sub : FoldersIn(folder + "\\")) RemoveTree(folder + "\\" + sub);
    Check(dos::RemoveDir(folder));
}

}  // namespace

bool HoldsFolders(const RunState& run) {
    for (const proof::MemberFact& m : OldMembers(run))
        if (m.folder || m.dosName.find('\\') != std::string::npos) return true;
    return false;
}

bool WorkingDirectoryHoldsFolder(std::string& name) {
    std::vector<std::string> folders = FoldersIn("");
    if (folders.empty()) return false;
    name = folders.front();
    return true;
}

std::string NothingUnpackedFromTreeWhy(const RunState& run) {
    // The unpacker's own words, when it refused the archive and said why.
    if (run.UnpackerFailed && !run.UnpackerSaid.empty()) return run.UnpackerSaid;
    const std::string plain = "nothing was unpacked from it";
    std::vector<std::string> paths;
    std::vector<uint8_t> attrs;
    for (const proof::MemberFact& m : OldMembers(run)) {
        paths.push_back(m.dosName + (m.folder ? "\\" : ""));
        attrs.push_back(0);
    }
    std::vector<archiver::MemberPlace> places;
    size_t bad = 0;
    std::string message;
    if (archiver::CheckMemberPaths(paths, attrs, places, bad, message)) return plain;
    return plain + " (its member " + message + ")";
}

void EmptyWorkingTree() {
    std::vector<std::string> folders = FoldersIn("");
    dos::DirSearch search;
    if (folders.empty() || search.First("*.*", 0) == dos::kOk) EmptyWorkingDirectory();
    for (const std::string& f : folders) RemoveTree(f);
}

}  // namespace tuck
