// pkunarc ARCHIVE [DIRECTORY]: extracts an ARC archive into the directory
// (the current one when none is given).
#include "archivers/arc/extractor.h"
#include "codecs/arc/arc.h"
#include "dos/dos.h"

static int Body(int argc, char** argv) {
    const arcx::Tool tool{"PKUNARC", arc::kLastArcMethod, {".ARC"}};
    auto args = dos::Arguments(argc, argv);
    int code = args.size() == 1 || args.size() == 2
                   ? arcx::Run(tool, args[0], args.size() == 2 ? args[1] : "")
                   : arcx::Usage("pkunarc ARCHIVE[.ARC] [DIRECTORY]");
    dos::console::Flush();
    return code;
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "PKUNARC", Body, arcx::kNoMemory, arcx::kNoMemory); }
