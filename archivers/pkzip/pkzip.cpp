// pkzip: packs the files of a directory into a ZIP archive at our best deflate.
//   pkzip [-a] [-ex|-en|-es] ARCHIVE[.ZIP] [FILESPEC...]   (FILESPEC defaults to *.*)
// Options may be run together ("-aex"); every compression spelling packs at
// the best we have. Only plain, visible files with DOS names are packed, never
// the archive itself. An archive of that name is replaced as a whole.
//
// Exit codes:
//    0  archive written
//    2  a file to pack could not be read; nothing written
//    4  out of memory, or the new archive did not read back; nothing written
//   12  nothing to do: no file matched; no archive made
//   14  disk full while writing; an old archive is untouched
//   15  the archive cannot be created (read-only, a directory, no such path)
//   16  bad parameters; the usage text is shown
//   17  more members or bytes than a ZIP archive holds
//
// The effort depends on the processors this process may use (with fewer
// than eight, faster passes keep within zip -9's time); for a given effort
// the archive is the same whatever the number of threads.
// PKZIP_THREADS, when set to a number, caps the threads used.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "codecs/zipenc/pack.h"
#include "codecs/zipenc/zip_check.h"
#include "codecs/zipenc/zip_writer.h"
#include "dos/dos.h"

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

// Inputs are read and packed in batches of about this many bytes, so that a
// big directory does not have to fit in memory twice over.
constexpr size_t kBatchBytes = size_t{256} << 20;

// DOS text; the console shows it in UTF-8.
void Say(const std::string& text) { dos::console::WriteLine(text); }

int Usage() {
    Say("Usage: pkzip [-a] [-ex|-en|-es] ARCHIVE[.ZIP] [FILESPEC...]");
    Say("       packs the files matching FILESPEC (default *.*) at maximal compression");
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
    struct Input {
        std::string dosPath;
        std::string host;  // as the search found it: no second lookup by name
        dos::FindRecord rec;
    };
    std::vector<Input> inputs;
};

// "-a", "-ex", "-aex", "-en"...: an action letter and a compression choice,
// in either order, run together or apart.
bool ParseOption(const std::string& word) {
    std::string rest = dos::Upper(word.substr(1));
    if (rest.empty()) return false;
    size_t i = 0;
    bool action = false, level = false;
    while (i < rest.size()) {
        if (rest[i] == 'A' && !action) {
            action = true;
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
        if (!ParseOption(args[i])) return false;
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

void ChooseThreads(Run& run) {
    unsigned cores = dos::UsableProcessors();
    run.effort = zipenc::EffortForCores(cores);
    run.threads = cores;
    std::string cap = dos::GetEnv("PKZIP_THREADS");
    if (!cap.empty()) {
        long n = std::strtol(cap.c_str(), nullptr, 10);
        if (n >= 1) run.threads = std::min<unsigned>(run.threads, static_cast<unsigned>(n));
    }
}

// Every plain file a spec matches, each once, the archive itself left out.
void FindInputs(Run& run) {
    dos::FileIdentity self = dos::Identify(run.archive);
    std::string archiveName = run.archive.substr(NameStart(run.archive));
    for (const std::string& spec : run.specs) {
        std::string dir = spec.substr(0, NameStart(spec));
        dos::DirSearch search;
        for (int e = search.First(spec, 0); e == 0; e = search.Next()) {
            Run::Input in{dir + search.Found().name, search.FoundHost(), search.Found()};
            // Only a file of the archive's own name can be the archive.
            if (self.exists && in.rec.name == archiveName && dos::Identify(in.dosPath) == self) continue;
            bool dup = std::any_of(run.inputs.begin(), run.inputs.end(),
                                   [&](const Run::Input& o) { return o.rec.name == in.rec.name; });
            if (!dup) run.inputs.push_back(std::move(in));
        }
    }
}

int WriteFailure(int e, const std::string& path) {
    Say("PKZIP: cannot write " + path + ": " + dos::ErrorText(e) + "; no archive made");
    return e == dos::kDiskFull ? kDiskFull : kCannotCreate;
}

int ReadInput(const std::string& host, std::vector<uint8_t>& out) {
    dos::File f;
    int64_t size = 0;
    if (int e = f.OpenHost(host, dos::File::kRead)) return e;
    if (int e = f.Size(size)) return e;
    out.resize(static_cast<size_t>(size));
    size_t got = 0;
    if (int e = f.Read(out.data(), out.size(), got)) return e;
    if (got != out.size()) return dos::kReadFault;
    return f.Close();
}

// Reads, packs and writes one batch of inputs [first, last).
int PackBatch(Run& run, size_t first, size_t last, zipenc::ZipWriter& writer) {
    std::vector<std::vector<uint8_t>> data(last - first);
    std::vector<zipenc::MemberInput> members;
    for (size_t i = first; i < last; i++) {
        const Run::Input& in = run.inputs[i];
        if (int e = ReadInput(in.host, data[i - first])) {
            Say("PKZIP: cannot read " + in.dosPath + ": " + dos::ErrorText(e) + "; no archive made");
            return kCannotRead;
        }
        if (data[i - first].size() > 0xFFFFFFFFu) {
            Say("PKZIP: " + in.dosPath + " is too large for a ZIP archive");
            return kTooMany;
        }
        zipenc::MemberInput m;
        m.name = in.rec.name;
        m.dosTime = in.rec.time;
        m.dosDate = in.rec.date;
        m.attr = static_cast<uint8_t>(in.rec.attr & (dos::kReadOnly | dos::kArchive));
        m.data = data[i - first].data();
        m.size = data[i - first].size();
        members.push_back(std::move(m));
    }
    std::vector<zipenc::PackedMember> packed;
    if (!zipenc::PackMembers(members, run.threads, run.effort, packed)) {
        Say("PKZIP: out of memory");
        return kInternal;
    }
    for (const zipenc::PackedMember& p : packed) {
        int e = writer.Add(p);
        if (e == zipenc::ZipWriter::kTooBig) {
            Say("PKZIP: too many files or bytes for one ZIP archive; no archive made");
            return kTooMany;
        }
        if (e) return WriteFailure(e, run.archive);
        unsigned pct = p.size ? static_cast<unsigned>(100 - (uint64_t{p.payload.size()} * 100 / p.size)) : 0;
        Say("  Adding: " + p.name + (p.method == 8 ? "  Deflating (" + std::to_string(pct) + "%), done."
                                                   : "  Storing, done."));
    }
    return kOk;
}

// Keeps the whole archive as written, for the check before the rename.
class ImageSink : public zipenc::ByteSink {
public:
    explicit ImageSink(dos::AtomicOutput& out) : out_(out) {}
    int Write(const uint8_t* data, size_t size) override {
        image.insert(image.end(), data, data + size);
        return out_.Write(data, size);
    }
    std::vector<uint8_t> image;

private:
    dos::AtomicOutput& out_;
};

int PackAll(Run& run) {
    dos::AtomicOutput out;
    if (int e = out.Begin(run.archive)) {
        Say("PKZIP: cannot create " + run.archive + ": " + dos::ErrorText(e));
        return kCannotCreate;
    }
    Say("Creating ZIP: " + out.DosPath());
    ImageSink sink(out);
    zipenc::ZipWriter writer(sink);
    for (size_t first = 0; first < run.inputs.size();) {
        size_t last = first, bytes = 0;
        while (last < run.inputs.size() && (last == first || bytes + run.inputs[last].rec.size <= kBatchBytes))
            bytes += run.inputs[last++].rec.size;
        if (int r = PackBatch(run, first, last, writer)) return r;
        first = last;
    }
    int e = writer.Finish();
    if (e == zipenc::ZipWriter::kTooBig) {
        Say("PKZIP: too many bytes for one ZIP archive; no archive made");
        return kTooMany;
    }
    if (e) return WriteFailure(e, run.archive);
    std::string why;
    if (!zipenc::CheckArchive(sink.image.data(), sink.image.size(), &why)) {
        Say("PKZIP: the new archive does not read back (" + why + "); no archive made");
        return kInternal;
    }
    if (int c = out.Commit()) return WriteFailure(c, run.archive);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    dos::Startup();
    Run run;
    int code;
    if (!ParseCommandLine(dos::Arguments(argc, argv), run)) {
        code = Usage();
    } else {
        ChooseThreads(run);
        FindInputs(run);
        if (run.inputs.empty()) {
            Say("PKZIP: nothing to do; no archive made");
            code = kNothingToDo;
        } else {
            code = PackAll(run);
        }
    }
    dos::console::Flush();
    return code;
}
