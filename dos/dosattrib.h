// Hidden and system, where a DOS user on a Unix file server expects them:
// Samba's "user.DOSATTRIB" extended attribute. Samba 3 and the first Samba 4
// releases stored a hex text ("0x22"); current Samba stores a versioned binary
// value (NDR: an empty text, a version, then a record that holds the attribute
// word). Both are read; what is written is the current form, and an existing
// value keeps whatever else it records. A file system without user extended
// attributes has no hidden or system files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dos {

// The attribute word of a value, false when it holds none that reads.
bool ParseDosAttrib(const uint8_t* value, size_t size, uint32_t& attrib);
// A new value in the current form (version 5) holding attrib alone.
std::vector<uint8_t> EncodeDosAttrib(uint32_t attrib);
// Puts attrib into an existing value, keeping the rest of it where the layout
// allows; otherwise the value becomes a new one.
void PatchDosAttrib(std::vector<uint8_t>& value, uint32_t attrib);

// kHidden and kSystem of a host file or directory, from its value.
uint8_t HostHiddenSystem(const std::string& hostPath);
// Gives a host file the hidden and system bits of attr (the other bits of its
// value as the rest of attr says). A file with neither and no value is left
// without one. 0, or a DOS error; a file system without user extended
// attributes is no error, it keeps none.
int SetHostHiddenSystem(const std::string& hostPath, uint8_t attr);
// The same for a new file, open as fd, that has no value yet.
int MarkHiddenSystem(int fd, uint8_t attr);

}  // namespace dos
