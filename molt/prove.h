// The proof that lets a conversion give its source up.
#pragma once
#include <string_view>
#include <vector>

#include "proof/proof.h"

namespace molt {

// True when the archive that this conversion made (the .LZH, or with option S
// the program that holds one) has every member of the source, read with our
// own codecs, under the same DOS name, with the same size and content.
// Otherwise a light-red line says why and the answer is false: the source
// must stay, and its date must not pass on. existing: the members of the
// .LZH that was there before the freeze, which must all be there still.
// lacking: set, when the proof holds, to what of the source the LZH cannot
// hold (a ZIP's comments, bytes outside its members and directory, or members
// of an end record that fits only roughly; an ARC or PAK archive's bytes in
// front of its first header or after its end marker), as a sentence; then
// the source stays.
bool SourceHeld(std::string_view source, std::string_view made,
                const std::vector<proof::MemberFact>& existing, std::string& lacking);

// What an interrupted run may have left: the archive that this conversion
// makes (the .LZH, or with option S a .EXE or .COM program) is there already
// and holds every member of the source, as SourceHeld proves it. made: that
// archive's path; lacking as SourceHeld sets it. Says nothing either way.
bool FinishedBefore(std::string_view source, std::string_view base, std::string& made,
                    std::string& lacking);

// True when the archive `outer` (of kind outerKind) holds every member of
// `inner` (an LZH archive), both read whole. Says nothing either way.
bool ArchiveHolds(std::string_view outer, proof::Kind outerKind, std::string_view inner);

}  // namespace molt
