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
#include "proof/arc_facts.h"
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

// The old ZIP, read once per archive: every rule and the proof use this reading.
const OldZipReading& OldZip(RunState& run) {
    if (run.OldZip.path != run.SearchSpec) {
        run.OldZip = OldZipReading();
        run.OldZip.path = run.SearchSpec;
        run.OldZip.identity = dos::Identify(run.SearchSpec);
        run.OldZip.read = proof::ReadZip(run.SearchSpec, proof::Depth::kDirectory, run.OldZip.facts, run.OldZip.why);
    }
    return run.OldZip;
}

// The old ARC, read once per archive, likewise.
const OldArcReading& OldArc(RunState& run) {
    if (run.OldArc.path != run.SearchSpec) {
        run.OldArc = OldArcReading();
        run.OldArc.path = run.SearchSpec;
        run.OldArc.read = proof::ReadArc(run.SearchSpec, proof::Kind::Arc, proof::Depth::kDirectory,
                                         run.OldArc.facts, run.OldArc.why);
    }
    return run.OldArc;
}

// A ZIP made from an ARC's members carries nothing else: not a program in
// front of it, nor what follows its end marker (PAK's extended records).
bool NothingOutside(const proof::ArcOutside& outside, std::string& why) {
    if (outside.prefixBytes > 0) {
        why = "its " + std::to_string(outside.prefixBytes) +
              " bytes in front of the first member (such as a self-extractor's program) would be lost";
        return false;
    }
    if (outside.extendedRecords) {
        why = "its " + std::to_string(outside.trailingBytes) + " bytes of extended records after its end would be lost";
        return false;
    }
    if (outside.trailingBytes > 0) {
        why = "its " + std::to_string(outside.trailingBytes) + " bytes after the archive would be lost";
        return false;
    }
    return true;
}

// A re-pack carries the members and the archive comment, nothing else; an end
// record that fits only roughly may mean that the members are not all there is.
bool NothingOutside(const proof::ZipOutside& outside, std::string& why) {
    if (outside.RoughEnd()) {
        why = "its end record does not fit it exactly (" + outside.damage + ")";
        return false;
    }
    if (outside.prefixBytes > 0) {
        why = "its " + std::to_string(outside.prefixBytes) +
              " bytes in front of the first member (such as a self-extractor's program) would be lost";
        return false;
    }
    if (outside.trailingBytes > 0) {
        why = "its " + std::to_string(outside.trailingBytes) + " bytes after the archive would be lost";
        return false;
    }
    if (outside.innerBytes > 0) {
        why = "its " + std::to_string(outside.innerBytes) + " bytes between its records would be lost";
        return false;
    }
    if (!outside.commentedMember.empty()) {
        why = "the comment of its member " + outside.commentedMember + " would be lost";
        return false;
    }
    if (!outside.volumeLabel.empty()) {
        why = "its volume label " + outside.volumeLabel + " would be lost";
        return false;
    }
    // pkzip stores the DOS names, which other readers on this host show otherwise.
    if (!outside.utf8Name.empty()) {
        why = "its member names in UTF-8 (such as " + outside.utf8Name + ") would be lost";
        return false;
    }
    if (!outside.foreignName.empty()) {
        why = "its member names from another system (such as " + outside.foreignName + ") would be lost";
        return false;
    }
    return true;
}

// The proof itself; the old ZIP's comment goes into the new archive before
// it is measured.
bool Prove(RunState& run, bool arc, std::string& why) {
    const std::vector<proof::MemberFact>* old = nullptr;
    std::string reason;
    if (arc) {
        const OldArcReading& oldArc = OldArc(run);
        if (!oldArc.read) {
            why = "it cannot be read (" + oldArc.why + ")";
            return false;
        }
        if (!NothingOutside(oldArc.facts.outside, why)) return false;
        old = &oldArc.facts.members;
    } else {
        const OldZipReading& zip = OldZip(run);
        if (!zip.read) {
            why = "it cannot be read (" + zip.why + ")";
            return false;
        }
        if (!NothingOutside(zip.facts.outside, why)) return false;
        if (!zip.facts.comment.empty() && !proof::WriteZipComment(run.NewName, zip.facts.comment, reason)) {
            why = "its comment cannot be carried into the new archive (" + reason + ")";
            return false;
        }
        old = &zip.facts.members;
    }
    // The new archive is trusted for nothing: every member is decoded.
    proof::ZipFacts now;
    if (!proof::ReadZip(run.NewName, proof::Depth::kContent, now, reason)) {
        why = "the new archive cannot be read (" + reason + ")";
        return false;
    }
    if (!proof::Holds(now.members, *old, why)) return false;
    // A tree is packed from whatever the working directory's folders hold.
    if (run.FolderTree && !proof::HoldsNothingMore(now.members, *old, why)) return false;
    if (!arc && now.comment != run.OldZip.facts.comment) {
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
    // In place, the new archive would take a link's place beside the file it
    // names: two archives where there was one.
    if (run.OutputPath.empty() && dos::IsHostLink(run.SearchSpec)) {
        why = "it is a symbolic link";
        return true;
    }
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

std::string NothingUnpackedWhy(RunState& run, bool arc) {
    // The unpacker's own words, when it refused the archive and said why.
    if (run.UnpackerFailed && !run.UnpackerSaid.empty()) return run.UnpackerSaid;
    const std::string plain = "nothing was unpacked from it";
    if (arc) return plain;
    const OldZipReading& zip = OldZip(run);
    if (!zip.read) return plain + (zip.facts.readsTwoWays ? " (" + zip.why + ")" : " (it does not read as a ZIP archive)");
    if (zip.facts.outside.members == 0) return plain + " (it holds no member)";
    if (!zip.facts.outside.unfitMember.empty())
        return plain + " (its member " + zip.facts.outside.unfitMember + " is no DOS 8.3 name)";
    return plain;
}

bool RepackWouldLose(RunState& run, bool arc, std::string& why) {
    if (arc) {
        // An ARC that does not read is left to the unpacker and the proof.
        const OldArcReading& old = OldArc(run);
        return old.read && !NothingOutside(old.facts.outside, why);
    }
    const OldZipReading& zip = OldZip(run);
    if (!zip.read) {
        // Two readings are refused here; any other fault is left to the unpacker and the proof.
        if (!zip.facts.readsTwoWays) return false;
        why = "it cannot be read (" + zip.why + ")";
        return true;
    }
    return !NothingOutside(zip.facts.outside, why);
}

bool NewArchiveHoldsOld(RunState& run, bool arc, std::string& why) {
    try {
        return Prove(run, arc, why);
    } catch (const std::bad_alloc&) {
        why = "there is not enough memory to prove the new archive";
        return false;
    }
}

bool CopyHoldsOld(const RunState& run) {
    try {
        proof::ArcFacts old;
        std::vector<proof::MemberFact> now;
        std::string reason;
        return proof::ReadArc(run.SearchSpec, proof::Kind::Arc, proof::Depth::kDirectory, old, reason) &&
               !old.members.empty() && NothingOutside(old.outside, reason) &&
               proof::ReadMembers(CopyDestination(run), proof::Kind::Zip, proof::Depth::kContent, now, reason) &&
               proof::Holds(now, old.members, reason);
    } catch (const std::bad_alloc&) {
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
