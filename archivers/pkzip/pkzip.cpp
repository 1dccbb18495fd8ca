// pkzip: packs the files of a directory into a ZIP archive at our best deflate.
//   pkzip [-a] [-ex|-en|-es] [-r] [-p] ARCHIVE[.ZIP] [FILESPEC...]   (FILESPEC defaults to *.*)
// Options may be run together ("-aex", "-rp"); every compression spelling packs
// at the best we have. -r also takes the matching files of every subfolder DOS
// can name; -p stores each file's path as given and found ("SUB/A.TXT"), and
// with -r a folder that gives no file is stored as a folder entry. Only plain,
// visible files with DOS names are packed, never the archive itself. An
// archive of that name is replaced as a whole, and only by one that holds
// every member it held.
//
// Exit codes:
//    0  archive written
//    2  a file to pack could not be read, or changed while it was packed;
//       nothing written
//    4  out of memory, or the new archive did not read back; nothing written
//   12  nothing to do: no file matched; no archive made
//   14  disk full while writing; an old archive is untouched
//   15  the archive cannot be created (read-only, a directory, no such path),
//       or a file of its name is no ZIP archive or holds a member the new
//       one would not; it stays as it was
//   16  bad parameters (the usage text is shown), a current directory on no
//       DOS drive, an archive name with a wildcard, or files that cannot be
//       stored as asked (two under one name, a path with ".."); nothing
//       written
//   17  more members or bytes than a ZIP archive holds
//
// The effort depends on the processors this process may use that other work
// leaves free (with fewer than eight, faster passes keep within zip -9's
// time); for a given effort the archive is the same whatever the number of
// threads.
// PKZIP_THREADS, when set to a number, caps the threads used.
//
// Files are read, packed and written in a stream, a few pieces per thread in
// flight; the archive is built in its temporary file and read back from
// there, member by member, before it takes the name.

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <map>
#include <vector>

#include "codecs/zipenc/pack.h"
#include "codecs/zipenc/zip_check.h"
#include "codecs/zipenc/zip_writer.h"
#include "dos/dos.h"
#include "proof/proof.h"
#include "proof/zip_comment.h"

namespace {

enum Exit {
    kOk = 0,
    kCannotRead = 2,
    kInternal = 4,
    kNothingToDo = 12,
    kDiskFull = 14,
    kCannotCreate = 15,
    kBadParameters = 16,
    kTooMany = 17,
};

// DOS text; the console shows it in UTF-8.
void Say(const std::string& text) { dos::console::WriteLine(text); }

int Usage() {
    Say("Usage: pkzip [-a] [-ex|-en|-es] [-r] [-p] ARCHIVE[.ZIP] [FILESPEC...]");
    Say("       packs the files matching FILESPEC (default *.*) at maximal compression;");
    Say("       -r also those of every subfolder, -p with their paths");
    return kBadParameters;
}

size_t NameStart(const std::string& path) {
    size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? 0 : cut + 1;
}

struct Run {
    std::string archive;
    std::vector<std::string> specs;
    unsigned threads = 1;
    zipenc::Effort effort = zipenc::kEffortMost;
    bool recurse = false;  // -r
    bool paths = false;    // -p
    struct Input {
        std::string dosPath;
        std::string host;  // as the search found it: no second lookup by name
        dos::FindRecord rec;
        std::string stored;  // the member's name: "A.TXT", "SUB/A.TXT", "SUB/EMPTY/"
    };
    std::vector<Input> inputs;
};

// "-a", "-ex", "-aex", "-en"...: an action letter and a compression choice,
// in either order, run together or apart.
bool ParseOption(const std::string& word, Run& run) {
    std::string rest = dos::Upper(word.substr(1));
    if (rest.empty()) return false;
    size_t i = 0;
    bool action = false, level = false;
    while (i < rest.size()) {
        if (rest[i] == 'A' && !action) {
            action = true;
            i++;
        } else if (rest[i] == 'R' && !run.recurse) {
            run.recurse = true;
            i++;
        } else if (rest[i] == 'P' && !run.paths) {
            run.paths = true;
            i++;
        } else if (rest[i] == 'E' && !level && i + 1 < rest.size() &&
                   (rest[i + 1] == 'X' || rest[i + 1] == 'N' || rest[i + 1] == 'S')) {
            level = true;
            i += 2;
        } else {
            return false;
        }
    }
    return true;
}

bool ParseCommandLine(const std::vector<std::string>& args, Run& run) {
    size_t i = 0;
    for (; i < args.size() && (args[i][0] == '-' || args[i][0] == '/'); i++)
        if (!ParseOption(args[i], run)) {
            // -README.ZIP is a DOS name, and no option has a dot: the archive.
            if (args[i][0] != '-' || args[i].find('.') == std::string::npos ||
                !dos::IsValidName83(dos::Upper(args[i])))
                return false;
            break;
        }
    if (i == args.size()) return false;
    run.archive = dos::Upper(args[i++]);
    std::string name = run.archive.substr(NameStart(run.archive));
    if (name.empty()) return false;
    if (name.find('.') == std::string::npos) run.archive += ".ZIP";
    for (; i < args.size(); i++) {
        if (args[i][0] == '-' || args[i][0] == '/') return false;
        run.specs.push_back(args[i]);
    }
    if (run.specs.empty()) run.specs.push_back("*.*");
    return true;
}

// The effort fits the processors free now, so that a busy machine still
// packs in about zip -9's time; the threads fit those this process may use,
// which changes nothing in the archive.
void ChooseThreads(Run& run) {
    unsigned cores = dos::UsableProcessors();
    run.effort = zipenc::EffortForCores(dos::FreeProcessors(cores));
    run.threads = cores;
    std::string cap = dos::GetEnv("PKZIP_THREADS");
    if (!cap.empty()) {
        long n = std::strtol(cap.c_str(), nullptr, 10);
        if (n >= 1) run.threads = std::min<unsigned>(run.threads, static_cast<unsigned>(n));
    }
}

// The search for the files to pack, over every spec and, with -r, down
// every subfolder.
class Finder {
public:
    explicit Finder(Run& run)
        : run_(run), self_(dos::Identify(run.archive)), archiveName_(run.archive.substr(NameStart(run.archive))) {}

    // Every plain file a spec matches, each once, the archive itself left
    // out. False, with the reason shown, when two files would be stored under
    // one name or a path cannot be stored.
    bool FindAll() {
        for (const std::string& spec : run_.specs) {
            std::string dir = spec.substr(0, NameStart(spec)), prefix;
            if (run_.paths && !StoredPrefix(dir, prefix)) {
                Say("PKZIP: " + spec + ": a path with an empty part, '.' or '..' cannot be stored; no archive made");
                return false;
            }
            walking_.assign(1, dos::Identify(dir.empty() ? std::string(".") : dir + "."));
            if (!Collect(dir, spec.substr(dir.size()), prefix)) return false;
        }
        return true;
    }

private:
    // The path a spec's directory stores: without its drive and root, '/' between levels.
    static bool StoredPrefix(const std::string& dir, std::string& prefix) {
        std::string rest = dir;
        if (rest.size() >= 2 && rest[1] == ':') rest.erase(0, 2);
        while (!rest.empty() && rest[0] == '\\') rest.erase(0, 1);
        prefix.clear();
        for (size_t p = 0; p < rest.size();) {
            size_t e = rest.find('\\', p);
            if (e == std::string::npos) e = rest.size();
            std::string level = rest.substr(p, e - p);
            if (level.empty() || level == "." || level == "..") return false;
            prefix += dos::Upper(level) + "/";
            p = e + 1;
        }
        return true;
    }

    // The files of dir matching pattern, then (with -r) its subfolders'.
    // *stored tells whether anything was taken below dir.
    bool Collect(const std::string& dir, const std::string& pattern, const std::string& prefix,
                 bool* stored = nullptr) {
        size_t before = run_.inputs.size();
        dos::DirSearch search;
        // Hidden and system files too: what an unpacker wrote is packed again.
        for (int e = search.First(dir + pattern, dos::kHidden | dos::kSystem); e == 0; e = search.Next()) {
            Run::Input in{dir + search.Found().name, search.FoundHost(), search.Found(), ""};
            // Only a file of the archive's own name can be the archive.
            if (self_.exists && in.rec.name == archiveName_ && dos::Identify(in.dosPath) == self_) continue;
            in.stored = (run_.paths ? prefix : "") + in.rec.name;
            if (!Take(std::move(in))) return false;
        }
        if (run_.recurse) {
            std::vector<dos::FindRecord> folders;
            for (int e = search.First(dir + "*.*", dos::kDirectory); e == 0; e = search.Next())
                if (search.Found().attr & dos::kDirectory) folders.push_back(search.Found());
            for (const dos::FindRecord& f : folders) {
                std::string sub = dir + f.name + "\\";
                // A folder linked into itself is walked once.
                dos::FileIdentity id = dos::Identify(dir + f.name);
                bool looped = false;
                for (const dos::FileIdentity& o : walking_)
                    looped = looped || (id.exists && o.exists && o.device == id.device && o.inode == id.inode);
                if (looped) continue;
                walking_.push_back(id);
                bool any = false;
                bool ok = Collect(sub, pattern, prefix + f.name + "/", &any);
                walking_.pop_back();
                if (!ok) return false;
                if (!any && run_.paths) {
                    Run::Input in{dir + f.name, "", f, prefix + f.name + "/"};
                    if (!Take(std::move(in))) return false;
                }
            }
        }
        if (stored) *stored = run_.inputs.size() > before;
        return true;
    }

    bool Take(Run::Input in) {
        auto [it, fresh] = taken_.emplace(dos::Upper(in.stored), run_.inputs.size());
        if (fresh) {
            run_.inputs.push_back(std::move(in));
            return true;
        }
        const Run::Input& first = run_.inputs[it->second];
        if (first.host == in.host) return true;  // matched by two specs
        Say("PKZIP: " + first.dosPath + " and " + in.dosPath + " would be stored under one name; no archive made");
        return false;
    }

    Run& run_;
    dos::FileIdentity self_;
    std::string archiveName_;
    std::map<std::string, size_t> taken_;
    std::vector<dos::FileIdentity> walking_;
};

bool IsFolder(const Run::Input& in) { return in.rec.attr & dos::kDirectory; }

// What a folder entry reads as.
class NoBytes : public codec::Input {
public:
    uint64_t Size() const override { return 0; }
    bool ReadAt(uint64_t off, void*, size_t n) override { return off == 0 && n == 0; }
};

int WriteFailure(int e, const std::string& path) {
    Say("PKZIP: cannot write " + path + ": " + dos::ErrorText(e) + "; no archive made");
    return e == dos::kDiskFull ? kDiskFull : kCannotCreate;
}

// An open file read at any offset, through the platform's file calls. A
// read that goes on where the last one ended needs no seek: a file to pack
// is read front to back, one call a piece.
class FileReader : public codec::Input {
public:
    // `at`: where the file's position is now, if known.
    explicit FileReader(dos::File& f, uint64_t size = 0, uint64_t at = kUnknown) : f_(f), size_(size), at_(at) {}
    uint64_t Size() const override { return size_; }
    bool ReadAt(uint64_t off, void* p, size_t n) override {
        if (off > size_ || n > size_ - off) return false;
        size_t got = 0;
        bool ok = (off == at_ || f_.Seek(static_cast<int64_t>(off)) == 0) && f_.Read(p, n, got) == 0 && got == n;
        at_ = ok ? off + n : kUnknown;
        return ok;
    }

protected:
    static constexpr uint64_t kUnknown = UINT64_MAX;
    dos::File& f_;
    uint64_t size_;
    uint64_t at_;
};

// The new archive read back through a window of its bytes: the check asks
// for every member's header, name and data in turn, small reads in file
// order that would each cost a seek and a read.
class ReadBack : public codec::Input {
public:
    ReadBack(dos::File& f, uint64_t size) : file_(f, size) {}
    uint64_t Size() const override { return file_.Size(); }
    bool ReadAt(uint64_t off, void* p, size_t n) override {
        if (off > Size() || n > Size() - off) return false;
        if (off < start_ || off + n > start_ + held_) {
            if (n >= kWindow) return file_.ReadAt(off, p, n);
            held_ = static_cast<size_t>(std::min<uint64_t>(kWindow, Size() - off));
            start_ = off;
            if (!file_.ReadAt(off, window_.get(), held_)) {
                held_ = 0;
                return false;
            }
        }
        std::memcpy(p, window_.get() + (off - start_), n);
        return true;
    }

private:
    static constexpr size_t kWindow = size_t{1} << 18;
    FileReader file_;
    std::unique_ptr<uint8_t[]> window_{new uint8_t[kWindow]};
    uint64_t start_ = 0;
    size_t held_ = 0;
};

// A file to pack, opened where the search found it.
class InputFile : public FileReader {
public:
    InputFile() : FileReader(file_) {}
    int Open(const std::string& host) {
        int64_t size = 0;
        if (int e = file_.OpenHost(host, dos::File::kRead)) return e;
        if (int e = file_.Size(size)) return e;
        size_ = static_cast<uint64_t>(size);
        at_ = 0;
        return 0;
    }

private:
    dos::File file_;
};

// The files found, as the packer takes them; each packed one is shown.
class Inputs : public zipenc::MemberSource {
public:
    explicit Inputs(const Run& run) : run_(run) {}
    size_t Count() const override { return run_.inputs.size(); }
    zipenc::MemberHeader Header(size_t i) const override {
        const dos::FindRecord& rec = run_.inputs[i].rec;
        return {run_.inputs[i].stored, rec.time, rec.date,
                static_cast<uint8_t>(rec.attr & (dos::kReadOnly | dos::kHidden | dos::kSystem |
                                                 dos::kArchive | dos::kDirectory))};
    }
    std::unique_ptr<codec::Input> Open(size_t i, int& error) override {
        error = 0;
        if (IsFolder(run_.inputs[i])) return std::make_unique<NoBytes>();
        auto in = std::make_unique<InputFile>();
        if ((error = in->Open(run_.inputs[i].host))) return nullptr;
        return in;
    }
    void Written(size_t i, uint16_t method, uint32_t size, uint64_t packed) override {
        unsigned pct = size ? static_cast<unsigned>(100 - packed * 100 / size) : 0;
        if (IsFolder(run_.inputs[i])) {
            Say("  Adding: " + run_.inputs[i].stored);
            return;
        }
        Say("  Adding: " + run_.inputs[i].stored +
            (method == 8 ? "  Deflating (" + std::to_string(pct) + "%), done." : "  Storing, done."));
    }

private:
    const Run& run_;
};

// The archive's temporary file, written through a buffer. A patch of bytes
// still in the buffer (a small member's header) costs no system call.
class ArchiveSink : public zipenc::ByteSink {
public:
    explicit ArchiveSink(dos::File& f) : f_(f) {}
    int Write(const uint8_t* data, size_t size) override {
        if (buf_.size() + size > kBuffer)
            if (int e = Flush()) return e;
        if (size >= kBuffer) {
            if (int e = f_.Write(data, size)) return e;
            flushed_ += size;
            return 0;
        }
        buf_.insert(buf_.end(), data, data + size);
        return 0;
    }
    int Patch(uint64_t at, const uint8_t* data, size_t size) override {
        if (at >= flushed_) {
            std::memcpy(buf_.data() + (at - flushed_), data, size);
            return 0;
        }
        if (int e = Flush()) return e;
        if (int e = f_.Seek(static_cast<int64_t>(at))) return e;
        if (int e = f_.Write(data, size)) return e;
        return f_.Seek(static_cast<int64_t>(flushed_));
    }
    int Cut(uint64_t size) override {
        if (size >= flushed_) {
            buf_.resize(static_cast<size_t>(size - flushed_));
            return 0;
        }
        buf_.clear();
        if (int e = f_.Truncate(static_cast<int64_t>(size))) return e;
        flushed_ = size;
        return f_.Seek(static_cast<int64_t>(size));
    }
    int Flush() {
        if (buf_.empty()) return 0;
        if (int e = f_.Write(buf_.data(), buf_.size())) return e;
        flushed_ += buf_.size();
        buf_.clear();
        return 0;
    }
private:
    static constexpr size_t kBuffer = size_t{1} << 18;
    dos::File& f_;
    std::vector<uint8_t> buf_;
    uint64_t flushed_ = 0;
};

int PackFailed(const Run& run, const zipenc::PackFailure& why) {
    using F = zipenc::PackFailure;
    const std::string name = why.member < run.inputs.size() ? run.inputs[why.member].dosPath : "";
    switch (why.kind) {
    case F::kOpen:
    case F::kRead:
        Say("PKZIP: cannot read " + name + ": " + dos::ErrorText(why.kind == F::kOpen ? why.error : dos::kReadFault) +
            "; no archive made");
        return kCannotRead;
    case F::kChanged:
        Say("PKZIP: " + name + " changed while it was packed; no archive made");
        return kCannotRead;
    case F::kMemberTooBig:
        Say("PKZIP: " + name + " is too large for a ZIP archive");
        return kTooMany;
    case F::kArchiveTooBig:
        Say("PKZIP: too many files or bytes for one ZIP archive; no archive made");
        return kTooMany;
    case F::kWrite:
        return WriteFailure(why.error, run.archive);
    default:
        Say("PKZIP: out of memory");
        return kInternal;
    }
}

// A file of the archive's name is replaced only by an archive that holds every
// member it holds (packing the same files again refreshes it): a file that is
// no ZIP archive, or a member that would be lost, is never written over. A
// folder of that name is left to the creation to refuse.
int OldArchiveKept(const Run& run) {
    if (!dos::Exists(run.archive) || dos::IsDirectory(run.archive)) return kOk;
    proof::ZipFacts zip;
    std::string why;
    try {
        if (!proof::ReadZip(run.archive, proof::Depth::kDirectory, zip, why)) {
            Say("PKZIP: " + run.archive + " is no ZIP archive (" + why + "); not written over");
            return kCannotCreate;
        }
    } catch (const std::bad_alloc&) {
        Say("PKZIP: out of memory");
        return kInternal;
    }
    // What the members alone do not carry: the new archive has none of it.
    const proof::ZipOutside& o = zip.outside;
    std::string more;
    if (!zip.comment.empty()) more = "an archive comment";
    else if (!o.commentedMember.empty()) more = "a comment of " + o.commentedMember;
    else if (!o.volumeLabel.empty()) more = "a volume label";
    else if (!o.utf8Name.empty()) more = "member names in UTF-8 (such as " + o.utf8Name + ")";
    else if (!o.foreignName.empty()) more = "member names from another system (such as " + o.foreignName + ")";
    else if (o.prefixBytes || o.trailingBytes || o.innerBytes || o.RoughEnd()) more = "bytes outside its members";
    if (!more.empty()) {
        Say("PKZIP: " + run.archive + " holds " + more + ", which the new archive would not; not written over");
        return kCannotCreate;
    }
    const std::vector<proof::MemberFact>& old = zip.members;
    std::vector<std::string> files, folders;
    for (const Run::Input& in : run.inputs) {
        std::string name = in.stored;
        std::replace(name.begin(), name.end(), '/', '\\');
        if (!name.empty() && name.back() == '\\') {
            name.pop_back();
            folders.push_back(name);
        } else {
            files.push_back(name);
            for (size_t cut = name.rfind('\\'); cut != std::string::npos; cut = name.rfind('\\', cut - 1)) {
                folders.push_back(name.substr(0, cut));
                if (cut == 0) break;
            }
        }
    }
    for (const proof::MemberFact& m : old) {
        const std::vector<std::string>& held = m.folder ? folders : files;
        if (std::find(held.begin(), held.end(), m.dosName) != held.end()) continue;
        Say("PKZIP: " + run.archive + " holds " + m.dosName + ", which the new archive would not; not written over");
        return kCannotCreate;
    }
    return kOk;
}

int PackAll(Run& run) {
    if (int e = OldArchiveKept(run)) return e;
    dos::AtomicOutput out;
    if (int e = out.Begin(run.archive)) {
        Say("PKZIP: cannot create " + run.archive + ": " + dos::ErrorText(e));
        return e == dos::kDiskFull ? kDiskFull : kCannotCreate;  // no inode left is a full disk
    }
    Say("Creating ZIP: " + out.DosPath());
    ArchiveSink sink(out.file());
    zipenc::ZipWriter writer(sink);
    Inputs inputs(run);
    zipenc::PackFailure why;
    if (!zipenc::PackMembers(inputs, writer, run.threads, run.effort, why)) return PackFailed(run, why);
    int e = writer.Finish();
    if (e == zipenc::ZipWriter::kTooBig) {
        Say("PKZIP: too many bytes for one ZIP archive; no archive made");
        return kTooMany;
    }
    if (!e) e = sink.Flush();
    // Judged as it lies on the disk, whatever the writer meant to leave.
    int64_t written = 0;
    if (!e) e = out.file().Size(written);
    if (e) return WriteFailure(e, run.archive);
    ReadBack back(out.file(), static_cast<uint64_t>(written));
    codec::Status fault = zipenc::CheckArchive(back);
    if (!fault.ok()) {
        Say("PKZIP: the new archive does not read back (" + codec::StatusText(fault) + "); no archive made");
        return kInternal;
    }
    if (int c = out.Commit()) return WriteFailure(c, run.archive);
    return kOk;
}

}  // namespace

static int Body(int argc, char** argv) {
    // A piece's buffers go back to the system when freed, and the threads
    // share a few heaps: each thread's heap would otherwise keep the most it
    // ever held, which on 15 threads doubled the memory.
    mallopt(M_MMAP_THRESHOLD, 128 << 10);
    mallopt(M_ARENA_MAX, 4);
    // But a heap grows and shrinks by a MB at a time: given back in smaller
    // steps, its pages were asked for again by the next piece, and each
    // return stopped every processor the threads run on.
    mallopt(M_TOP_PAD, 1 << 20);
    mallopt(M_TRIM_THRESHOLD, 2 << 20);
    Run run;
    int code;
    dos::Location here;
    std::string why;
    if (!ParseCommandLine(dos::Arguments(argc, argv), run)) {
        code = Usage();
    } else if (!dos::CurrentLocation(here, why)) {
        // Else nothing is found to pack, and the reason is lost.
        Say("PKZIP: " + why);
        code = kBadParameters;
    } else if (dos::HasWildcards(run.archive)) {
        // DOS makes no file of such a name; the host would, literally.
        Say("PKZIP: " + run.archive + ": an archive name cannot hold * or ?; no archive made");
        code = kBadParameters;
    } else {
        ChooseThreads(run);
        if (!Finder(run).FindAll()) {
            code = kBadParameters;
        } else if (run.inputs.empty()) {
            Say("PKZIP: nothing to do; no archive made");
            code = kNothingToDo;
        } else {
            code = PackAll(run);
        }
    }
    dos::console::Flush();
    return code;
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "PKZIP", Body, kInternal, kInternal); }
