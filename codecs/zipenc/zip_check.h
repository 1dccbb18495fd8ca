// Reads back a ZIP archive as written here and checks every member.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "codecs/stream/stream.h"

namespace zipenc {

// True when the end record, the central directory and every local header
// agree, and every member inflates (or is stored) to its size and CRC-32.
// `why` names the first fault otherwise. The archive is read in a stream:
// memory stays the same whatever the sizes of the archive and its members.
bool CheckArchive(codec::Input& archive, std::string* why);
bool CheckArchive(const uint8_t* data, size_t size, std::string* why);

}  // namespace zipenc
