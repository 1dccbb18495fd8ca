// The proof that lets a conversion give its source up.
#pragma once
#include <string_view>

namespace molt {

// True when the archive that this conversion made (the .LZH, or with option S
// the program that holds one) has every member of the source, read with our
// own codecs, under the same DOS name, with the same size and content.
// Otherwise a light-red line says why and the answer is false: the source
// must stay, and its date must not pass on.
bool SourceHeld(std::string_view source, std::string_view made);

}  // namespace molt
