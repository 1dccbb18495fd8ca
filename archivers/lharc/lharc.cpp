// lharc: freezes files into an LZH archive, and turns an archive into a
// self-extracting program.
//   lharc a ARCHIVE FILES...   add (replace same-named members) into ARCHIVE[.LZH]
//   lharc s ARCHIVE DIR        DIR + name + ".EXE" from ARCHIVE[.LZH], a DOS program
#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "archivers/common/extract.h"
#include "archivers/lzhsfx/stub.h"
#include "codecs/lzh/lh_decode.h"
#include "codecs/lzh/lzh.h"
#include "dos/dos.h"

namespace {

// Exit codes as the callers read them.
enum Exit {
    kOk = 0,
    kWarning = 1,      // files named but not found, or a CRC error
    kFatal = 2,        // nothing made: nothing to freeze, bad arguments, bad archive
    kWriteFailed = 3,  // the archive could not be written; an old one is untouched
};

// DOS text; the console shows it in UTF-8.
void Say(const std::string& text) { dos::console::WriteLine(text); }

int Usage() {
    Say("Usage: lharc a ARCHIVE[.LZH] FILES...   freeze files into an archive");
    Say("       lharc s ARCHIVE[.LZH] DIR\\       make DIR\\ARCHIVE.EXE, self-extracting");
    return kFatal;
}

// Where the final component of a DOS path begins.
size_t NameStart(const std::string& path) {
    size_t cut = path.find_last_of("\\:");
    return cut == std::string::npos ? 0 : cut + 1;
}

std::string WithLzhExtension(const std::string& base) {
    std::string name = base.substr(NameStart(base));
    return name.find('.') == std::string::npos ? base + ".LZH" : base;
}

// --- freeze ------------------------------------------------------------------

struct Input {
    std::string dosPath;
    dos::FindRecord rec;
    std::vector<uint8_t> data;
    std::vector<uint8_t> packed;  // -lh5- stream; empty when stored
};

struct FreezeRun {
    std::string archive;
    std::vector<Input> inputs;
    bool missing = false;  // some file named was not found
    std::vector<uint8_t> old;
    std::vector<lzh::Member> oldMembers;
    std::vector<uint8_t> image;
};

// Every plain file each pattern matches; the archive itself is left out.
void FindInputs(FreezeRun& run, const std::vector<std::string>& patterns) {
    dos::FileIdentity self = dos::Identify(run.archive);
    for (const std::string& pattern : patterns) {
        std::string dir = pattern.substr(0, NameStart(pattern));
        dos::DirSearch search;
        int e = search.First(pattern, 0);
        if (e) {
            Say("LHARC: " + pattern + ": no such file");
            run.missing = true;
            continue;
        }
        for (; e == 0; e = search.Next()) {
            Input in;
            in.rec = search.Found();
            in.dosPath = dir + in.rec.name;
            if (self.exists && dos::Identify(in.dosPath) == self) continue;
            bool dup = std::any_of(run.inputs.begin(), run.inputs.end(),
                                   [&](const Input& o) { return o.rec.name == in.rec.name; });
            if (!dup) run.inputs.push_back(std::move(in));
        }
    }
}

bool ReadInputs(FreezeRun& run) {
    std::vector<Input> kept;
    for (Input& in : run.inputs) {
        int e = dos::ReadWholeFile(in.dosPath, in.data);
        if (e) {
            Say("LHARC: " + in.dosPath + ": " + dos::ErrorText(e));
            run.missing = true;
            continue;
        }
        kept.push_back(std::move(in));
    }
    run.inputs = std::move(kept);
    return !run.inputs.empty();
}

int ReadOldArchive(FreezeRun& run) {
    if (!dos::Exists(run.archive)) return kOk;
    int e = dos::ReadWholeFile(run.archive, run.old);
    if (e) {
        Say("LHARC: cannot read " + run.archive + ": " + dos::ErrorText(e));
        return kFatal;
    }
    lzh::Status st = lzh::list_members(run.old.data(), run.old.size(), run.oldMembers);
    if (st != lzh::Status::Ok) {
        Say("LHARC: " + run.archive + ": " + lzh::status_text(st));
        return kFatal;
    }
    return kOk;
}

// Runs fn(0..count-1) on every processor.
template <class F>
void OnAllProcessors(size_t count, F&& fn) {
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t i; (i = next++) < count;) fn(i);
    };
    unsigned cpus = std::max(1u, std::thread::hardware_concurrency());
    std::vector<std::thread> pool;
    for (size_t t = 1; t < std::min<size_t>(cpus, count); t++) pool.emplace_back(work);
    work();
    for (auto& t : pool) t.join();
}

// Every file cut into regions, the regions of all files shared among the
// processors, largest files first. A stream is used only when it decodes
// back to the very bytes it came from.
void Compress(FreezeRun& run) {
    std::vector<size_t> order;
    for (size_t i = 0; i < run.inputs.size(); i++)
        if (!run.inputs[i].data.empty()) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return run.inputs[a].data.size() > run.inputs[b].data.size();
    });
    std::vector<lzh::Lh5Job> jobs;
    std::vector<std::pair<size_t, size_t>> tasks;  // (job, region)
    for (size_t i : order) {
        jobs.emplace_back(run.inputs[i].data.data(), run.inputs[i].data.size());
        for (size_t r = 0; r < jobs.back().regions(); r++) tasks.push_back({jobs.size() - 1, r});
    }
    OnAllProcessors(tasks.size(), [&](size_t t) { jobs[tasks[t].first].run(tasks[t].second); });
    OnAllProcessors(jobs.size(), [&](size_t j) {
        Input& in = run.inputs[order[j]];
        in.packed = jobs[j].finish();
        std::vector<uint8_t> back(in.data.size());
        if (in.packed.size() >= in.data.size() ||
            lh_decode(in.packed.data(), in.packed.size(), 13, back.data(), back.size()) != LH_OK ||
            back != in.data)
            in.packed.clear();
    });
}

// Old members in their order, a new file in place of the member it replaces,
// the other new files after them.
void Assemble(FreezeRun& run) {
    std::vector<bool> used(run.inputs.size(), false);
    auto add = [&](size_t i) {
        Input& in = run.inputs[i];
        lzh::Member m;
        m.name = in.rec.name;
        m.dos_date = in.rec.date;
        m.dos_time = in.rec.time;
        m.attr = uint8_t(in.rec.attr & (dos::kReadOnly | dos::kArchive));
        lzh::append_member(run.image, m, in.data.data(), in.data.size(), in.packed);
        used[i] = true;
        Say("Frozen: " + in.rec.name + "  " + std::to_string(in.data.size()) + " -> " +
            std::to_string(in.packed.empty() ? in.data.size() : in.packed.size()));
    };
    for (const lzh::Member& m : run.oldMembers) {
        size_t hit = run.inputs.size();
        if (m.dir.empty())
            for (size_t i = 0; i < run.inputs.size(); i++)
                if (!used[i] && dos::Upper(m.name) == run.inputs[i].rec.name) hit = i;
        if (hit < run.inputs.size()) {
            add(hit);
        } else {
            const uint8_t* p = run.old.data();
            run.image.insert(run.image.end(), p + m.header_offset, p + m.data_offset + m.csize);
        }
    }
    for (size_t i = 0; i < run.inputs.size(); i++)
        if (!used[i]) add(i);
    run.image.push_back(0);
}

// The whole image must read back: every header, and every new member's data.
bool Check(const FreezeRun& run) {
    std::vector<lzh::Member> members;
    if (lzh::list_members(run.image.data(), run.image.size(), members) != lzh::Status::Ok)
        return false;
    for (const lzh::Member& m : members) {
        bool fresh = std::any_of(run.inputs.begin(), run.inputs.end(),
                                 [&](const Input& in) { return in.rec.name == m.name && m.dir.empty(); });
        if (!fresh) continue;
        std::vector<uint8_t> out;
        if (lzh::decode_member(run.image.data(), run.image.size(), m, out) != lzh::Status::Ok)
            return false;
    }
    return true;
}

int WriteArchive(const std::string& path, const std::vector<uint8_t>& bytes) {
    dos::AtomicOutput out;
    int e = out.Begin(path);
    if (!e) e = out.Write(bytes.data(), bytes.size());
    if (!e) e = out.Commit();
    if (e) {
        Say("LHARC: cannot write " + path + ": " + dos::ErrorText(e));
        return kWriteFailed;
    }
    return kOk;
}

int Freeze(const std::string& base, const std::vector<std::string>& patterns) {
    FreezeRun run;
    run.archive = WithLzhExtension(base);
    FindInputs(run, patterns);
    if (run.inputs.empty() || !ReadInputs(run)) {
        Say("LHARC: nothing to freeze; no archive created");
        return kFatal;
    }
    if (int e = ReadOldArchive(run)) return e;
    Compress(run);
    Assemble(run);
    if (!Check(run)) {
        Say("LHARC: the new archive did not read back; no archive created");
        return kFatal;
    }
    if (int e = WriteArchive(run.archive, run.image)) return e;
    return run.missing ? kWarning : kOk;
}

// --- self-extracting program ---------------------------------------------------

// Why the DOS stub could not unpack this member; "" when it can.
std::string StubRefuses(const lzh::Member& m) {
    if (m.level > 1) return "header level " + std::to_string(m.level);
    if (m.method != "-lh0-" && m.method != "-lh5-") return "method " + m.method;
    return "";
}

int SelfExtract(const std::string& base, const std::string& dir) {
    std::string archive = WithLzhExtension(base);
    std::vector<uint8_t> bytes;
    if (int e = dos::ReadWholeFile(archive, bytes)) {
        Say("LHARC: cannot read " + archive + ": " + dos::ErrorText(e));
        return kFatal;
    }
    // Only an archive the stub can unpack whole is worth wrapping.
    std::vector<lzh::Member> members;
    lzh::Status st = lzh::list_members(bytes.data(), bytes.size(), members);
    for (size_t i = 0; st == lzh::Status::Ok && i < members.size(); i++) {
        std::vector<uint8_t> out;
        st = lzh::decode_member(bytes.data(), bytes.size(), members[i], out);
        if (st != lzh::Status::Ok) Say("LHARC: " + members[i].name + ": " + lzh::status_text(st));
    }
    if (st != lzh::Status::Ok) {
        Say("LHARC: " + archive + ": " + lzh::status_text(st) + "; no program made");
        return st == lzh::Status::CrcError ? kWarning : kFatal;
    }
    for (const lzh::Member& m : members) {
        std::string why = StubRefuses(m);
        if (!why.empty()) {
            Say("LHARC: " + m.name + ": " + why + " cannot be unpacked by the program; no program made");
            return kFatal;
        }
    }
    if (members.size() > LZHSFX_MAX_MEMBERS) {
        Say("LHARC: over " + std::to_string(LZHSFX_MAX_MEMBERS) + " files; no program made");
        return kFatal;
    }
    // The stub refuses names it cannot write flat; so does this step.
    std::vector<std::string> stored, dosNames;
    for (const lzh::Member& m : members)
        stored.push_back(m.dir.empty() ? m.name : m.dir + "\\" + m.name);
    size_t bad = 0;
    std::string why;
    if (!archiver::CheckMemberNames(stored, dosNames, bad, why)) {
        Say("LHARC: " + why + "; no program made");
        return kFatal;
    }
    // The stub, then the members as they are and the end marker the stub
    // needs; whatever followed the archive stays behind.
    std::vector<uint8_t> image(lzhsfx_stub, lzhsfx_stub + lzhsfx_stub_size);
    size_t end = members.empty() ? 0 : members.back().data_offset + members.back().csize;
    image.insert(image.end(), bytes.begin(), bytes.begin() + long(end));
    image.push_back(0);
    std::vector<lzh::Member> wrapped;
    if (lzh::find_archive(image.data(), image.size()) != lzhsfx_stub_size ||
        lzh::list_members(image.data(), image.size(), wrapped, lzhsfx_stub_size) != lzh::Status::Ok ||
        wrapped.size() != members.size()) {
        Say("LHARC: the program did not read back; no program made");
        return kFatal;
    }

    std::string name = archive.substr(NameStart(archive));
    name = name.substr(0, name.find('.'));
    std::string target = dir;
    if (!target.empty() && target.back() != '\\' && target.back() != ':') target += '\\';
    target += name + ".EXE";
    if (int e = WriteArchive(target, image)) return e;
    Say("Made: " + target);
    return kOk;
}

}  // namespace

int main(int argc, char** argv) {
    dos::Startup();
    std::vector<std::string> args = dos::Arguments(argc, argv);
    int code;
    std::string cmd = args.empty() ? "" : dos::Upper(args[0]);
    if (cmd == "A" && args.size() >= 3)
        code = Freeze(args[1], std::vector<std::string>(args.begin() + 2, args.end()));
    else if (cmd == "S" && (args.size() == 2 || args.size() == 3))
        code = SelfExtract(args[1], args.size() == 3 ? args[2] : "");
    else
        code = Usage();
    dos::console::Flush();
    return code;
}
