// Reads back a ZIP archive as written here and checks every member.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/stream/stream.h"

namespace zipenc {

// Ok when the end record, the central directory and every local header
// agree, and every member inflates (or is stored) to its size and CRC-32;
// otherwise the first fault, its text naming the member. The archive is read
// in a stream: memory stays the same whatever the sizes of the archive and
// its members.
codec::Status CheckArchive(codec::Input& archive);
codec::Status CheckArchive(const uint8_t* data, size_t size);

}  // namespace zipenc
