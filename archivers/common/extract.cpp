/*
 * Checks member names, finds archive files and writes members through a batch of temporaries. Both
 * name checks go through CheckPlace, which turns a stored name into an upper-cased DOS path, so
 * that collisions can be found by comparing strings. Writing follows a fixed order: Begin, then
 * for each member BeginMember, writes to MemberOutput and EndMember, then one Commit. ExtractAll
 * runs that order from BeginMember on. The members share one stream, so only one can be open at a
 * time.
 */
#include "archivers/common/extract.h"

#include <cstring>
#include <map>

#include "dos/dos.h"

namespace archiver {

namespace {

// Both the size of the stream's buffer and the limit (65536 bytes) from which a block may bypass
// it.
constexpr size_t kBuffer = 1 << 16;

// The one check of a member's name: flat, a single DOS 8.3 name; otherwise a
// path below the target, every level one, its folders made as needed.
bool CheckPlace(const std::string& name, bool flat, bool markedDir, MemberPlace& place, std::string& reason) {
    if (name.empty()) {
        reason = "has an empty name";
        return false;
    }
    // Tested before the name is split, so that C:X.TXT is reported as having a drive and not
    // merely as an invalid name.
    if (name.size() >= 2 && name[1] == ':') {
        reason = "has a drive";
        return false;
    }
    size_t end = name.size();
    place.folder = markedDir;
    if (flat) {
        // '..' anywhere says more than that there are folders.
        for (size_t p = 0; p <= end;) {
            // With A\..\B this loop meets the '..' and gives that reason before the plainer test
            // for a separator below can.
            size_t e = name.find_first_of("/\\", p);
            if (e == std::string::npos) e = end;
            if (name.compare(p, e - p, "..") == 0) {
                reason = "has a '..' part";
                return false;
            }
            p = e + 1;
        }
        if (name.find_first_of("/\\") != std::string::npos) {
            reason = "has a directory part";
            return false;
        }
    } else {
        if (name[0] == '/' || name[0] == '\\') {
            reason = "has an absolute path";
            return false;
        }
        if (name.back() == '/' || name.back() == '\\') {
            place.folder = true;
            // Only one trailing separator is dropped: A/ becomes the folder A, while A// still has
            // an empty level and is refused below.
            --end;
        }
    }
    std::vector<std::string> levels;
    // The test is <= so that an empty last level is seen too. DIR/FILE.TXT (end 12) gives 0..3 and
    // 4..12, then p is 13 and the loop ends.
    for (size_t p = 0; p <= end;) {
        size_t e = name.find_first_of("/\\", p);
        if (e == std::string::npos || e > end) e = end;
        levels.push_back(name.substr(p, e - p));
        p = e + 1;
    }
    for (const std::string& level : levels)
        if (level == ".." || level.empty()) {
            reason = level.empty() ? "has an empty part" : "has a '..' part";
            return false;
        }
    place.path.clear();
    for (const std::string& level : levels) {
        std::string up = dos::Upper(level);
        // A flat name keeps the words it has always had.
        std::string what = levels.size() == 1 ? "" : "its part " + level + " ";
        if (!dos::IsValidName83(up)) {
            reason = what + "is not a valid DOS 8.3 name";
            return false;
        }
        if (dos::IsDeviceName(up)) {
            reason = what + "is a DOS device name";
            return false;
        }
        place.path += (place.path.empty() ? "" : "\\") + up;
    }
    return true;
}

}  // namespace

// dosName is set only on success; on failure it keeps what the caller had in it.
bool CheckMemberName(std::string_view stored, std::string& dosName, std::string& reason) {
    MemberPlace place;
    if (!CheckPlace(std::string(stored), true, false, place, reason)) return false;
    dosName = place.path;
    return true;
}

bool CheckMemberNames(const std::vector<std::string>& stored, std::vector<std::string>& dosNames,
                      size_t& bad, std::string& message, const std::vector<uint8_t>* attrs) {
    dosNames.clear();
    // Maps each DOS name to the index of the first member that has it, so that the message can
    // name both sides of a collision.
    std::map<std::string, size_t> seen;
    for (size_t i = 0; i < stored.size(); ++i) {
        std::string dosName, reason;
        if (attrs && i < attrs->size() && ((*attrs)[i] & dos::kDirectory)) {
            bad = i;
            message = dos::ShownName(stored[i]) + ": is a directory";
            return false;
        }
        if (!CheckMemberName(stored[i], dosName, reason)) {
            bad = i;
            message = dos::ShownName(stored[i]) + ": " + reason;
            return false;
        }
        auto it = seen.find(dosName);
        if (it != seen.end()) {
            bad = i;
            message = dos::ShownName(stored[i]) + ": collides with " + dos::ShownName(stored[it->second]);
            return false;
        }
        seen.emplace(dosName, i);
        dosNames.push_back(dosName);
    }
    return true;
}

bool CheckMemberPaths(const std::vector<std::string>& stored, const std::vector<uint8_t>& attrs,
                      std::vector<MemberPlace>& places, size_t& bad, std::string& message) {
    places.assign(stored.size(), MemberPlace());
    std::map<std::string, size_t> files;
    for (size_t i = 0; i < stored.size(); ++i) {
        std::string reason;
        bool markedDir = i < attrs.size() && (attrs[i] & dos::kDirectory);
        if (!CheckPlace(stored[i], false, markedDir, places[i], reason)) {
            bad = i;
            message = dos::ShownName(stored[i]) + ": " + reason;
            return false;
        }
        // Folders stay out of the map, so the same folder may be listed more than once without
        // counting as a collision.
        if (places[i].folder) continue;
        auto [it, fresh] = files.emplace(places[i].path, i);
        if (!fresh) {
            bad = i;
            message = dos::ShownName(stored[i]) + ": collides with " + dos::ShownName(stored[it->second]);
            return false;
        }
    }
    // No folder, named or implied by a path, where a file is.
    for (size_t i = 0; i < stored.size(); ++i) {
        const std::string& path = places[i].path;
        // Tries each folder above the member: for A\B\C.TXT first A, then A\B.
        for (size_t cut = path.find('\\'); cut != std::string::npos; cut = path.find('\\', cut + 1)) {
            auto it = files.find(path.substr(0, cut));
            if (it != files.end()) {
                bad = i;
                message = dos::ShownName(stored[i]) + ": lands inside the file " + dos::ShownName(stored[it->second]);
                return false;
            }
        }
        if (places[i].folder) {
            auto it = files.find(path);
            if (it != files.end()) {
                bad = i;
                message = dos::ShownName(stored[i]) + ": collides with " + dos::ShownName(stored[it->second]);
                return false;
            }
        }
    }
    return true;
}

bool Extraction::MemberStream::Write(const void* p, size_t n) {
    // The first error sticks until Reset, so later writes fail at once and EndMember can still
    // report it.
    if (error_) return false;
    const uint8_t* b = static_cast<const uint8_t*>(p);
    count_ += n;
    // With 60000 bytes held and 10000 more to come, the sum of 70000 is too much: the 60000 are
    // written out and the 10000 start the buffer anew. A sum of exactly 65536 still fits.
    if (used_ + n > kBuffer) {
        if (Flush()) return false;
        // A block this large goes straight to the file; the flush just before keeps the bytes in
        // order.
        if (n >= kBuffer) {
            error_ = file_.Write(b, n);
            return error_ == 0;
        }
    }
    // The buffer is allocated at the first use and kept by Reset, so later members reuse it.
    if (buf_.size() < kBuffer) buf_.resize(kBuffer);
    std::memcpy(buf_.data() + used_, b, n);
    used_ += n;
    return true;
}

int Extraction::MemberStream::Flush() {
    if (!error_ && used_) error_ = file_.Write(buf_.data(), used_);
    used_ = 0;
    return error_;
}

// This runs after a successful Commit too, so the batch's Abort must leave committed files alone.
Extraction::~Extraction() { Abort(); }

int Extraction::Begin(std::string_view dosDir) {
    Abort();
    std::string dir(dosDir);
    // OUT becomes OUT\, but "" and C: stay as they are, since a backslash would turn them into a
    // root directory.
    if (!dir.empty() && dir.back() != '\\' && dir.back() != ':') dir += '\\';
    return batch_.Open(dir);
}


int Extraction::BeginMember(const std::string& dosName) {
    out_.Reset();
    return batch_.Begin(dosName);
}

int Extraction::EndMember(uint16_t date, uint16_t time, uint8_t attr) {
    int e = out_.Flush();
    // End is called even when the flush failed, so that the temporary is closed; the flush error,
    // being the earlier one, is the one returned.
    int c = batch_.End(date, time, attr);
    out_.Reset();
    return e ? e : c;
}

int Extraction::Add(const std::string& dosName, const uint8_t* data, size_t size, uint16_t date,
                    uint16_t time, uint8_t attr) {
    if (int e = BeginMember(dosName)) return e;
    // The result can be ignored because the stream keeps the error and EndMember returns it.
    if (size) out_.Write(data, size);
    return EndMember(date, time, attr);
}

int Extraction::Commit() { return batch_.Commit(); }

namespace {

bool HasExtension(const std::string& path) {
    // Only a dot after the last separator counts: MY.DIR\BOOK has no extension, C:BOOK.ARC has
    // one, and so has a name that ends in a bare dot.
    size_t base = path.find_last_of("\\:");
    base = base == std::string::npos ? 0 : base + 1;
    return path.find('.', base) != std::string::npos;
}

}  // namespace

std::vector<std::string> FindArchives(const std::string& name, const std::vector<const char*>& extensions,
                                      bool full, std::string& ambiguous) {
    std::vector<std::string> found;
    if (dos::HasWildcards(name)) {
        std::string dir;
        size_t cut = name.find_last_of("\\:");
        if (cut != std::string::npos) dir = name.substr(0, cut + 1);
        dos::DirSearch search;
        for (int e = search.First(name, 0); e == dos::kOk; e = search.Next()) {
            std::string path = dir + search.Found().name;
            found.push_back(full ? dos::Resolve(path).Full() : path);
        }
        return found;
    }
    std::vector<std::string> candidates;
    if (!HasExtension(name))
        for (const char* ext : extensions) candidates.push_back(name + ext);
    // BOOK with .PAK and .ARC is tried as BOOK.PAK, BOOK.ARC and then BOOK; the first that is an
    // existing file wins.
    candidates.push_back(name);
    for (const auto& c : candidates) {
        dos::Resolved r = dos::Resolve(c);
        // An ambiguous candidate does not end the search, so ambiguous may be set even when a file
        // is found; callers should look at the result first.
        if (r.ambiguous && ambiguous.empty()) ambiguous = c;
        if (r.error == dos::kOk && r.exists && !r.isDir) {
            found.push_back(r.Full());
            break;
        }
    }
    return found;
}

ExtractStop ExtractAll(Extraction& target, codec::Format format, codec::Input& in,
                       const std::vector<ExtractItem>& items) {
    ExtractStop stop;
    for (size_t i = 0; i < items.size(); ++i) {
        const codec::Member& m = *items[i].member;
        uint16_t date = m.date, time = m.time;
        // The stored time is replaced along with the date, as it means nothing alone.
        if (date == 0) {  // no date stored: it gets today's, as any new file
            dos::DateTime now = dos::Now();
            date = dos::PackDate(now.year, now.month, now.day);
            time = dos::PackTime(now.hour, now.minute, now.second);
        }
        stop.item = i;
        if ((stop.error = target.BeginMember(items[i].dosName))) {
            stop.step = ExtractStop::kBegin;
            return stop;
        }
        stop.status = codec::Decode(format, in, m, target.MemberOutput());
        // The member is ended even after a failed decode, to close its file and to fetch the DOS
        // error that may lie behind the codec's write error.
        stop.error = target.EndMember(date, time, items[i].attr);
        if (stop.error || !stop.status.ok()) {
            stop.step = ExtractStop::kMember;
            return stop;
        }
    }
    if ((stop.error = target.Commit())) stop.step = ExtractStop::kCommit;
    return stop;
}

void Extraction::Abort() {
    // Bytes still in the buffer are dropped, not flushed, as their file is about to go.
    out_.Reset();
    batch_.Abort();
}

}  // namespace archiver
