// arce, pkunpak, pkunarc and pak: one program that acts as the name it was
// started by (links of those names stand beside it).
//   arce ARCHIVE                 into the current directory
//   pkunpak ARCHIVE [DIRECTORY]  the same, or into DIRECTORY; pkunarc alike
//   pak X ARCHIVE [DIRECTORY]    a PAK (or plain ARC) archive, methods 10 and 11 too
#include <string>

#include "archivers/arc/extractor.h"
#include "dos/dos.h"

namespace {

enum class Form { kArchive, kArchiveAndDirectory, kCommandArchiveAndDirectory };

struct Personality {
    const char* program;  // the host name it is started by
    arcx::Tool tool;
    Form form;
    const char* synopsis;
};

const Personality kPersonalities[] = {
    {"arce", {"ARCE", codec::Format::kArc, {".ARC"}}, Form::kArchive, "arce ARCHIVE[.ARC]"},
    {"pkunpak", {"PKUNPAK", codec::Format::kArc, {".ARC"}}, Form::kArchiveAndDirectory,
     "pkunpak ARCHIVE[.ARC] [DIRECTORY]"},
    {"pkunarc", {"PKUNARC", codec::Format::kArc, {".ARC"}}, Form::kArchiveAndDirectory,
     "pkunarc ARCHIVE[.ARC] [DIRECTORY]"},
    {"pak", {"PAK", codec::Format::kPak, {".PAK", ".ARC"}}, Form::kCommandArchiveAndDirectory,
     "pak X ARCHIVE[.PAK] [DIRECTORY]"},
};

// By the last part of argv[0], in any case, without ".exe" or ".com"; a name
// of none of them (a copy under another name) is arce.
const Personality& Chosen(const char* argv0) {
    std::string name = argv0 ? argv0 : "";
    size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    name = dos::Upper(name);
    if (name.size() > 4 && (name.compare(name.size() - 4, 4, ".EXE") == 0 ||
                            name.compare(name.size() - 4, 4, ".COM") == 0))
        name.resize(name.size() - 4);
    for (const Personality& p : kPersonalities)
        if (name == dos::Upper(p.program)) return p;
    return kPersonalities[0];
}

const Personality* g_chosen = &kPersonalities[0];

// "/?" or an option ("-h", "--help") is no archive or folder name; a DOS
// name that begins with "-" (-README.ARC) has a dot.
bool IsSwitch(const std::string& a) {
    if (a == "/?") return true;
    return !a.empty() && a[0] == '-' && !(a.find('.') != std::string::npos && dos::IsValidName83(dos::Upper(a)));
}

int Body(int argc, char** argv) {
    const Personality& p = *g_chosen;
    auto args = dos::Arguments(argc, argv);
    int code = 0;
    for (const std::string& a : args)
        if (IsSwitch(a)) {
            code = arcx::Usage(p.synopsis);
            dos::console::Flush();
            return code;
        }
    switch (p.form) {
    case Form::kArchive:
        code = args.size() == 1 ? arcx::Run(p.tool, args[0], "") : arcx::Usage(p.synopsis);
        break;
    case Form::kArchiveAndDirectory:
        code = args.size() == 1 || args.size() == 2
                   ? arcx::Run(p.tool, args[0], args.size() == 2 ? args[1] : "")
                   : arcx::Usage(p.synopsis);
        break;
    case Form::kCommandArchiveAndDirectory: {
        bool extract = !args.empty() && (dos::Upper(args[0]) == "X" || dos::Upper(args[0]) == "E");
        code = extract && (args.size() == 2 || args.size() == 3)
                   ? arcx::Run(p.tool, args[1], args.size() == 3 ? args[2] : "")
                   : arcx::Usage(p.synopsis);
        break;
    }
    }
    dos::console::Flush();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    g_chosen = &Chosen(argc > 0 ? argv[0] : nullptr);
    return dos::Main(argc, argv, g_chosen->tool.name, Body, arcx::kNoMemory, arcx::kNoMemory);
}
