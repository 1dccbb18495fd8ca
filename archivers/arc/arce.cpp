// arce ARCHIVE: extracts an ARC archive into the current directory.
#include "archivers/arc/extractor.h"
#include "codecs/arc/arc.h"
#include "dos/dos.h"

static int Body(int argc, char** argv) {
    const arcx::Tool tool{"ARCE", arc::kLastArcMethod, {".ARC"}};
    auto args = dos::Arguments(argc, argv);
    // Exactly one argument is accepted, as no directory can be named here; any other count prints
    // the usage line and returns 1, as a bad archive does.
    int code = args.size() == 1 ? arcx::Run(tool, args[0], "")
                                : arcx::Usage("arce ARCHIVE[.ARC]");
    dos::console::Flush();
    return code;
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "ARCE", Body, arcx::kNoMemory, arcx::kNoMemory); }
