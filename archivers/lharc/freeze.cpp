// lharc a: the new archive is written in order into a temporary file:
// the old members as they were, copied from the old file, a new file in
// place of the members it replaces, the other new files after them. Files
// are read and packed region by region on every processor; the writer takes
// the regions in order. Then every header is read back, every new member
// decoded and compared with its file and every old one with the old
// archive, before the new archive is put in place.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "archivers/lharc/archive_file.h"
#include "archivers/lharc/lharc.h"
#include "archivers/lharc/pack_queue.h"
#include "codecs/archive/archive.h"
#include "codecs/lzh/lzh.h"
#include "dos/batch.h"
#include "dos/dos.h"
#include "dos/file_stream.h"

namespace lharc {
namespace {

struct NewFile {
    std::string dosPath;
    std::string host;  // as found: opened without resolving the path again
    dos::FindRecord rec;
};

// One member of the new archive: a new file, or an old member kept.
struct Step {
    bool fresh;
    size_t index;  // into files or oldMembers
};

// A member as written, for the check.
struct Written {
    uint64_t header;
    Step step;
};

struct FreezeRun {
    std::string archive;
    std::vector<NewFile> files;
    bool missing = false;  // some file named was not found or not read
    dos::FileInput old;
    std::vector<codec::Member> oldMembers;
    std::vector<Step> plan;
    std::vector<Written> written;
    size_t added = 0;   // new files among them
    uint64_t size = 0;  // of the new archive
};

std::string DirPart(const std::string& path) {
    size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? "" : path.substr(0, cut + 1);
}

std::string ReadError(int e) {
    if (e == kTooBig) return "too big for an LZH member";
    if (e == kChanged) return "changed while it was being frozen";
    return dos::ErrorText(e);
}

// Every plain file each pattern matches, once by name; the archive itself
// is left out.
void FindInputs(FreezeRun& run, const std::vector<std::string>& patterns) {
    dos::FileIdentity self = dos::Identify(run.archive);
    std::unordered_set<std::string> names;
    for (const std::string& pattern : patterns) {
        std::string dir = DirPart(pattern);
        dos::DirSearch search;
        // Hidden and system files too: what an unpacker wrote is frozen.
        int e = search.First(pattern, dos::kHidden | dos::kSystem);
        if (e) {
            Say("LHARC: " + pattern + ": no such file");
            run.missing = true;
            continue;
        }
        for (; e == 0; e = search.Next()) {
            NewFile f{dir + search.Found().name, search.FoundHost(), search.Found()};
            if (names.count(f.rec.name)) continue;
            if (self.exists && dos::Identify(f.dosPath) == self) continue;
            names.insert(f.rec.name);
            run.files.push_back(std::move(f));
        }
    }
}

int ReadOldArchive(FreezeRun& run) {
    if (!dos::Exists(run.archive)) return kOk;
    int e = run.old.Open(run.archive);
    if (e) {
        Say("LHARC: cannot read " + run.archive + ": " + dos::ErrorText(e));
        return kFatal;
    }
    // Only an archive that reads whole is written into: what the reader
    // could not account for would not be copied into the new one.
    codec::Listing listing;
    codec::Status st = codec::List(codec::Format::kLzh, run.old, listing);
    run.oldMembers = std::move(listing.members);
    if (st.code == codec::Code::kNotArchive) {
        Say("LHARC: " + run.archive + " is not an LZH archive; not written into");
        return kFatal;
    }
    if (st.code == codec::Code::kBytesAfterEnd) {
        Say("LHARC: " + run.archive + " has " + std::to_string(run.old.Size() - listing.end) +
            " bytes after its end; not written into");
        return kFatal;
    }
    if (!st.ok()) {
        Say("LHARC: " + run.archive + ": " + codec::StatusText(st));
        return kFatal;
    }
    return kOk;
}

// Old members in their order; a new file takes the place of the first
// member of its name and every later one of that name goes, so that no
// reader finds an old copy; the other new files follow.
void PlanArchive(FreezeRun& run) {
    std::unordered_map<std::string, size_t> byName;
    for (size_t i = 0; i < run.files.size(); i++) byName.emplace(run.files[i].rec.name, i);
    std::vector<bool> placed(run.files.size(), false);
    for (size_t j = 0; j < run.oldMembers.size(); j++) {
        const codec::Member& m = run.oldMembers[j];
        auto hit = m.dir.empty() ? byName.find(dos::Upper(m.name)) : byName.end();
        if (hit == byName.end()) {
            run.plan.push_back({false, j});
        } else if (!placed[hit->second]) {
            placed[hit->second] = true;
            run.plan.push_back({true, hit->second});
        }
    }
    for (size_t i = 0; i < run.files.size(); i++)
        if (!placed[i]) run.plan.push_back({true, i});
}

bool CopyOld(FreezeRun& run, ArchiveWriter& w, const codec::Member& m) {
    std::vector<uint8_t> buf(64 * 1024);
    uint64_t at = m.header_offset, end = m.data_offset + m.packed_size;
    while (at < end) {
        size_t k = size_t(std::min<uint64_t>(buf.size(), end - at));
        if (!run.old.ReadAt(at, buf.data(), k)) return false;
        w.Write(buf.data(), k);
        at += k;
    }
    return true;
}

// The file's bytes as they are, in place of a stream that did not shrink
// them; false when the file cannot be read again.
bool Store(const PackedRegion& first, ArchiveWriter& w, uint16_t& crc) {
    crc = 0;
    if (!first.file) {  // the region's span is the whole file
        if (first.span.size() != first.size) return false;
        crc = lzh::crc16(first.span.data(), first.span.size(), crc);
        w.Write(first.span.data(), first.span.size());
        return true;
    }
    std::vector<uint8_t> buf(256 * 1024);
    for (uint64_t at = 0; at < first.size;) {
        size_t k = size_t(std::min<uint64_t>(buf.size(), first.size - at));
        if (!first.file->ReadAt(at, buf.data(), k)) return false;
        crc = lzh::crc16(buf.data(), k, crc);
        w.Write(buf.data(), k);
        at += k;
    }
    return true;
}

// Writes the next new file from the queue: header, then the stream as its
// regions come; the header is mended once the sizes and CRC are known. A
// stream no smaller than the file is taken back and the file stored.
void WriteNew(FreezeRun& run, ArchiveWriter& w, PackQueue& queue, size_t index) {
    const NewFile& f = run.files[index];
    PackedRegion first = queue.Next();
    if (first.error) {
        for (uint64_t r = 1; r < first.count; r++) queue.Next();  // the file's other regions
        Say("LHARC: " + f.dosPath + ": " + ReadError(first.error));
        run.missing = true;
        return;
    }
    lzh::Member m;
    m.name = f.rec.name;
    m.dos_date = f.rec.date;
    m.dos_time = f.rec.time;
    m.attr = uint8_t(f.rec.attr & (dos::kReadOnly | dos::kHidden | dos::kSystem | dos::kArchive));
    m.method = "-lh5-";
    m.usize = uint32_t(first.size);
    std::vector<uint8_t> header;
    lzh::write_header(header, m);
    uint64_t headerAt = w.Pos();
    w.Write(header);
    uint64_t dataAt = w.Pos();

    lzh::Lh5Joiner join;
    uint16_t crc = 0;
    int error = 0;
    auto take = [&](const PackedRegion& reg) {
        if (error || (error = reg.error)) return;  // the rest of its regions still come
        crc = lzh::crc16(reg.span.data() + reg.own, reg.ownLength, crc);
        join.add(reg.bits);
        w.Write(join.bytes());
        join.bytes().clear();
    };
    if (first.count > 0) take(first);
    for (uint64_t r = 1; r < first.count; r++) take(queue.Next());
    if (first.size > 0) {
        join.finish();
        w.Write(join.bytes());
    }
    uint64_t packed = w.Pos() - dataAt;
    if (!error && (first.size == 0 || packed >= first.size)) {
        w.Cut(dataAt);
        m.method = "-lh0-";
        if (!Store(first, w, crc)) error = dos::kReadFault;
        packed = first.size;
    }
    if (error) {
        w.Cut(headerAt);
        Say("LHARC: " + f.dosPath + ": " + ReadError(error));
        run.missing = true;
        return;
    }
    m.csize = uint32_t(packed);
    m.crc = crc;
    header.clear();
    lzh::write_header(header, m);
    w.Patch(headerAt, header);
    run.written.push_back({headerAt, {true, index}});
    run.added++;
    Say("Frozen: " + f.rec.name + "  " + std::to_string(first.size) + " -> " + std::to_string(packed));
}

int WriteArchive(FreezeRun& run, dos::AtomicOutput& out) {
    ArchiveWriter w(out.file());
    std::vector<PackFile> files;
    for (const Step& s : run.plan)
        if (s.fresh) files.push_back({run.files[s.index].host, run.files[s.index].rec.size});
    unsigned cpus = dos::UsableProcessors();
    {
        // A few regions a processor keeps every one busy. The effort fits the
        // processors other work leaves free; the archive is the same for any
        // number of threads.
        PackQueue queue(std::move(files), cpus, uint64_t(cpus) * 4 * 2 * lzh::kLh5Region,
                        lzh::lh5_effort_for(dos::FreeProcessors(cpus)));
        for (const Step& s : run.plan) {
            if (w.error()) break;
            if (s.fresh) {
                WriteNew(run, w, queue, s.index);
                continue;
            }
            run.written.push_back({w.Pos(), s});
            if (!CopyOld(run, w, run.oldMembers[s.index])) {
                Say("LHARC: cannot read " + run.archive + ": " + dos::ErrorText(dos::kReadFault));
                return kFatal;
            }
        }
    }
    w.Write("", 1);  // the end of the archive
    w.Flush();
    run.size = w.Pos();
    if (w.error()) {
        Say("LHARC: cannot write " + run.archive + ": " + dos::ErrorText(w.error()));
        return kWriteFailed;
    }
    return kOk;
}

// Compares what a member decodes to with its file, piece by piece.
class SameAsFile : public codec::Output {
public:
    explicit SameAsFile(dos::FileInput& f) : f_(f), buf_(64 * 1024) {}
    bool Write(const void* p, size_t n) override {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        while (n > 0) {
            size_t k = std::min(n, buf_.size());
            if (!f_.ReadAt(at_, buf_.data(), k) || std::memcmp(buf_.data(), b, k) != 0) return false;
            at_ += k;
            b += k;
            n -= k;
        }
        return true;
    }
    bool Whole() const { return at_ == f_.Size(); }

private:
    dos::FileInput& f_;
    std::vector<uint8_t> buf_;
    uint64_t at_ = 0;
};

// An old member must be in the new archive byte for byte as it was.
bool SameAsOld(FreezeRun& run, codec::Input& in, const codec::Member& now, const codec::Member& was) {
    uint64_t n = was.data_offset + was.packed_size - was.header_offset;
    if (now.data_offset + now.packed_size - now.header_offset != n) return false;
    std::vector<uint8_t> a(64 * 1024), b(a.size());
    for (uint64_t at = 0; at < n;) {
        size_t k = size_t(std::min<uint64_t>(a.size(), n - at));
        if (!in.ReadAt(now.header_offset + at, a.data(), k) ||
            !run.old.ReadAt(was.header_offset + at, b.data(), k) || std::memcmp(a.data(), b.data(), k))
            return false;
        at += k;
    }
    return true;
}

// Every header must read back where it was written, every new member
// decode to its file, and every old one be as it was.
bool Check(FreezeRun& run, dos::AtomicOutput& out) {
    WrittenInput in(out.file(), run.size);
    codec::Listing listing;
    if (!codec::List(codec::Format::kLzh, in, listing).ok()) return false;
    const std::vector<codec::Member>& members = listing.members;
    if (members.size() != run.written.size()) return false;
    for (size_t i = 0; i < members.size(); i++)
        if (members[i].header_offset != run.written[i].header) return false;
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    std::mutex lock;
    std::exception_ptr failure;  // the first a thread threw, thrown here after the join
    std::vector<size_t> again;   // members a thread short of memory left for later
    again.reserve(members.size());  // so that leaving one needs no memory
    auto one = [&](size_t i) {
        const Step& step = run.written[i].step;
        if (!step.fresh) return SameAsOld(run, in, members[i], run.oldMembers[step.index]);
        dos::FileInput src;
        if (src.OpenFound(run.files[step.index].host)) return false;
        SameAsFile same(src);
        return codec::Decode(codec::Format::kLzh, in, members[i], same).ok() && same.Whole();
    };
    auto work = [&] {
        for (size_t i; ok && (i = next++) < members.size();) {
            try {
                if (!one(i)) ok = false;
            } catch (const std::bad_alloc&) {
                // This thread gives up its share; the member is checked again
                // when the others are done.
                std::lock_guard<std::mutex> hold(lock);
                again.push_back(i);
                return;
            } catch (...) {
                ok = false;
                std::lock_guard<std::mutex> hold(lock);
                if (!failure) failure = std::current_exception();
            }
        }
    };
    unsigned helpers = std::min<size_t>(dos::UsableProcessors(), members.size());
    std::vector<std::thread> pool;
    try {
        for (unsigned t = 1; t < helpers; t++) pool.emplace_back(work);
    } catch (const std::system_error&) {
        // fewer helpers than asked: this thread and those running share the work
    }
    work();
    for (auto& t : pool) t.join();
    if (failure) std::rethrow_exception(failure);
    // Alone now: what memory could not hold beside the others, or is left.
    for (size_t i; ok && (i = next++) < members.size();) again.push_back(i);
    for (size_t i : again)
        if (ok && !one(i)) ok = false;
    return ok;
}

}  // namespace

int Freeze(const std::string& archive, const std::vector<std::string>& patterns) {
    FreezeRun run;
    run.archive = archive;
    FindInputs(run, patterns);
    if (run.files.empty()) {
        Say("LHARC: nothing to freeze; no archive created");
        return kFatal;
    }
    // The writer's lock is held from before the old archive is read until the
    // new one is in place: a second writer waits and then adds to ours.
    dos::AtomicOutput out;
    if (int e = out.Begin(run.archive)) {
        Say("LHARC: cannot write " + run.archive + ": " + dos::ErrorText(e));
        return kWriteFailed;
    }
    if (int e = ReadOldArchive(run)) return e;
    const dos::FileIdentity read =
        run.old.file().IsOpen() ? dos::Identify(run.old.file()) : dos::FileIdentity();
    dos::FileIdentity caller;
    if (dos::ExpectedByCaller(caller) && !dos::Unchanged(read, caller)) {
        Say("LHARC: cannot write " + run.archive + ": " + dos::ErrorText(dos::kChangedMeanwhile));
        return kWriteFailed;
    }
    out.Expect(read);
    // The archive added to stays hidden or system, as a file written into does in DOS.
    uint8_t marks = 0;
    if (run.old.file().IsOpen() && dos::GetAttributes(run.archive, marks) != dos::kOk) marks = 0;
    PlanArchive(run);
    if (int e = WriteArchive(run, out)) return e;
    if (run.added == 0) {
        Say("LHARC: nothing to freeze; no archive created");
        return kFatal;
    }
    if (!Check(run, out)) {
        Say("LHARC: the new archive did not read back; no archive created");
        return kFatal;
    }
    if (int e = out.Commit(marks)) {
        Say("LHARC: cannot write " + run.archive + ": " + dos::ErrorText(e));
        return kWriteFailed;
    }
    return run.missing ? kWarning : kOk;
}

}  // namespace lharc
