// What tuck proves before it gives an old archive up: the destination is free
// for it, the new archive holds every member of the old one (and its comment),
// and the copy arrived whole.
#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "dos/drives.h"
#include "dos/files.h"
#include "dos/find.h"
#include "proof/proof.h"
#include "proof/zip_comment.h"
#include "tuck/steps.h"

namespace tuck {
namespace {

// True when two files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b) {
    dos::File fa, fb;
    if (fa.Open(a, dos::File::kRead) || fb.Open(b, dos::File::kRead)) return false;
    int64_t sa = 0, sb = 0;
    if (fa.Size(sa) || fb.Size(sb) || sa != sb) return false;
    std::vector<char> ba(1 << 16), bb(1 << 16);
    for (;;) {
        size_t ga = 0, gb = 0;
        if (fa.Read(ba.data(), ba.size(), ga) || fb.Read(bb.data(), bb.size(), gb)) return false;
        if (ga != gb || !std::equal(ba.begin(), ba.begin() + long(ga), bb.begin())) return false;
        if (ga == 0) return true;
    }
}

bool SameFile(const std::string& a, const std::string& b) {
    dos::FileIdentity ia = dos::Identify(a), ib = dos::Identify(b);
    return ia.exists && ib.exists && ia.device == ib.device && ia.inode == ib.inode;
}

// The old ZIP's comment goes into the new archive before it is measured.
bool CarryComment(const RunState& run, std::vector<uint8_t>& comment, std::string& why) {
    if (!proof::ReadZipComment(run.SearchSpec, comment, why)) {
        why = "its comment cannot be read (" + why + ")";
        return false;
    }
    if (comment.empty()) return true;
    if (!proof::WriteZipComment(run.NewName, comment, why)) {
        why = "its comment cannot be carried into the new archive (" + why + ")";
        return false;
    }
    return true;
}

// A re-pack carries the members and the archive comment, nothing else.
bool NothingOutside(const proof::ZipOutside& outside, std::string& why) {
    if (outside.prefixBytes > 0) {
        why = "its " + std::to_string(outside.prefixBytes) +
              " bytes in front of the first member (such as a self-extractor's program) would be lost";
        return false;
    }
    if (outside.trailingBytes > 0) {
        why = "its " + std::to_string(outside.trailingBytes) + " bytes after the archive would be lost";
        return false;
    }
    if (!outside.commentedMember.empty()) {
        why = "the comment of its member " + outside.commentedMember + " would be lost";
        return false;
    }
    return true;
}

bool NothingOutsideMembers(const RunState& run, std::string& why) {
    proof::ZipOutside outside;
    std::string reason;
    if (!proof::ReadZipOutside(run.SearchSpec, outside, reason)) {
        why = "it cannot be read (" + reason + ")";
        return false;
    }
    return NothingOutside(outside, why);
}

// The proof itself; the archives are read whole while the codecs need it.
bool Prove(const RunState& run, bool arc, std::string& why) {
    std::vector<uint8_t> comment;
    if (!arc && (!NothingOutsideMembers(run, why) || !CarryComment(run, comment, why))) return false;

    std::vector<proof::MemberFact> old, now;
    std::string reason;
    if (!proof::ReadMembers(run.SearchSpec, arc ? proof::Kind::Arc : proof::Kind::Zip,
                            proof::Depth::kDirectory, old, reason)) {
        why = "it cannot be read (" + reason + ")";
        return false;
    }
    // The new archive is trusted for nothing: every member is decoded.
    if (!proof::ReadMembers(run.NewName, proof::Kind::Zip, proof::Depth::kContent, now, reason)) {
        why = "the new archive cannot be read (" + reason + ")";
        return false;
    }
    if (!proof::Holds(now, old, why)) return false;
    // A tree is packed from whatever the working directory's folders hold.
    if (run.FolderTree && !proof::HoldsNothingMore(now, old, why)) return false;
    std::vector<uint8_t> carried;
    if (!arc && (!proof::ReadZipComment(run.NewName, carried, reason) || carried != comment)) {
        why = "the new archive does not carry its comment";
        return false;
    }
    return true;
}

}  // namespace

std::string CopyDestination(const RunState& run) {
    if (run.OutputPath.empty()) return run.InputDrive + ":" + run.InputDir + run.NewName;
    const std::string& out = run.OutputPath;
    if (out.back() == '\\' || out.back() == ':') return out + run.NewName;
    return out + "\\" + run.NewName;  // start-up made sure it is a directory
}

bool DestinationTaken(const RunState& run, std::string& why) {
    std::string destination = CopyDestination(run);
    dos::Resolved d = dos::Resolve(destination);
    if (d.ambiguous) {
        why = destination + " names more than one file";
        return true;
    }
    if (d.error || !d.exists) return false;
    if (!d.isDir && SameFile(destination, run.SearchSpec)) {
        // The archive itself, which copy refuses to replace when it is read-only.
        uint8_t attr = 0;
        if (dos::GetAttributes(destination, attr) == 0 && (attr & dos::kReadOnly)) {
            why = "it is read-only";
            return true;
        }
        return false;
    }
    why = destination + " is another file";
    return true;
}

std::string NothingUnpackedWhy(const RunState& run, bool arc) {
    const std::string plain = "nothing was unpacked from it";
    if (arc) return plain;
    proof::ZipOutside layout;
    std::string reason;
    if (!proof::ReadZipOutside(run.SearchSpec, layout, reason))
        return plain + " (it does not read as a ZIP archive)";
    if (layout.members == 0) return plain + " (it holds no member)";
    if (!layout.unfitMember.empty())
        return plain + " (its member " + layout.unfitMember + " is no DOS 8.3 name)";
    return plain;
}

bool RepackWouldLose(const RunState& run, std::string& why) {
    proof::ZipOutside outside;
    std::string reason;
    if (!proof::ReadZipOutside(run.SearchSpec, outside, reason)) return false;  // the proof decides
    return !NothingOutside(outside, why);
}

bool NewArchiveHoldsOld(const RunState& run, bool arc, std::string& why) {
    try {
        return Prove(run, arc, why);
    } catch (const std::bad_alloc&) {
        why = "there is not enough memory to prove the new archive";
        return false;
    }
}

bool CopyArrived(const RunState& run, std::string& destination) {
    destination = CopyDestination(run);
    dos::Resolved d = dos::Resolve(destination);
    if (d.error || !d.exists) return false;
    return SameContent(run.NewName, destination);
}

}  // namespace tuck
