// Checks made before a conversion runs anything: no argument that molt passes
// on may be cut into something else, and nothing the archivers would write
// may land on a file that this conversion did not make. Each check that fails
// writes one light-red line naming what it found and answers false; the
// caller then ends the run with nothing extracted, frozen, written or deleted.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "proof/proof.h"

namespace molt {

// What one conversion will start, with the argument strings it will pass.
struct Commands {
    std::string unpacker, unpackTail;
    std::string freezeTail;
    std::string selfExtractTail;  // used with option S only
};

constexpr size_t kMaxTail = 126;
constexpr size_t kMaxProgramPath = 79;
// A file path built from the work directory, with a name of 12, fits in 79.
constexpr size_t kMaxWorkDir = 79 - 13;

// Once per run, before the search: the search path was taken whole, and its
// directory part fits ArchiveDir.
bool SearchPathFits();
// The work directory is named, the programs' paths and argument strings fit
// what DOS passes, and every file path built from the work directory fits.
bool CommandsFit(const Commands& c);
// Where the new archive would go: with S, no NAME.COM, NAME.EXE or NAME.LZH
// exists and the source has no more members than a self-extracting program
// takes; without it, an existing NAME.LZH reads whole with our own codecs
// (its members are in existing, for the proof after the freeze) and shares
// no member name with the source.
bool NothingWrittenOver(std::string_view source, std::string_view base,
                        std::vector<proof::MemberFact>& existing);

// The kind of the archive in hand, by its kind flags.
proof::Kind SourceKind();
// The red line with the bell and the time, through LogLine.
void RedLine(std::string_view text);
// A line of the time and text in the normal colour, through LogLine; past 80
// characters, like a red line, it goes on in lines of its own.
void TimedLine(std::string_view text);

}  // namespace molt
