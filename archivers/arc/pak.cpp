// pak X ARCHIVE [DIRECTORY]: extracts a PAK (or plain ARC) archive into the
// directory (the current one when none is given). Only extraction is here.
#include "archivers/arc/extractor.h"
#include "codecs/arc/arc.h"
#include "dos/dos.h"

static int Body(int argc, char** argv) {
    const arcx::Tool tool{"PAK", arc::kLastPakMethod, {".PAK", ".ARC"}};
    auto args = dos::Arguments(argc, argv);
    bool extract = !args.empty() && (dos::Upper(args[0]) == "X" || dos::Upper(args[0]) == "E");
    int code = extract && (args.size() == 2 || args.size() == 3)
                   ? arcx::Run(tool, args[1], args.size() == 3 ? args[2] : "")
                   : arcx::Usage("pak X ARCHIVE[.PAK] [DIRECTORY]");
    dos::console::Flush();
    return code;
}

int main(int argc, char** argv) { return dos::Main(argc, argv, "PAK", Body, arcx::kNoMemory, arcx::kNoMemory); }
