// The twelve service routines through which tuck reaches DOS: version, current
// drive and directory, disk space, the directory search with its accessors, and
// a file's date and time.
//
// Contract shared by all of them: every argument is passed by reference and
// numbers are signed 16-bit, except DISKFREE's free-cluster count, which is
// widened so that the free space of a real disk is true. A text argument is
// the caller's variable: a routine reads it or overwrites characters of it in
// place and never changes its length, so the caller sizes it first. A text
// handed to the system as a path or pattern ends with a NUL, which the caller
// appends.
//
// The search runs in the private SearchArea (128 bytes, the 43-byte find record
// first), never in the transfer area that the rest of the program uses. There is
// one SearchArea, so one search at a time: FINDFIRSTF abandons any earlier one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/find.h"

namespace tuck {

// The find record inside SearchArea.
constexpr size_t kSearchAreaSize = 128;
constexpr size_t kFindAttrOffset = 21;
constexpr size_t kFindTimeOffset = 22;
constexpr size_t kFindDateOffset = 24;
constexpr size_t kFindSizeOffset = 26;
constexpr size_t kFindNameOffset = 30;
constexpr size_t kFindRecordSize = 43;

// Environment variable that makes the system report another DOS version
// ("2.11"), so that old-version handling can be tried.
constexpr const char* kDosVersionVariable = "TUCK_DOS_VERSION";

void DOSVER(int16_t& major, int16_t& minor);
void CURDRIVE(std::string& drive);
void CURDIR(std::string& directory, int16_t& length);
void DISKFREE(const std::string& drive, int16_t& sectorsPerCluster, int64_t& freeClusters,
              int16_t& bytesPerSector);
void FINDFIRSTF(const std::string& pattern, const int16_t& attribute, int16_t& dosError);
void FINDNEXTF(int16_t& dosError);
void GETNAMEF(std::string& name, int16_t& length);
void GETATTRF(int16_t& attribute);
void GETSIZEF(int16_t& low, int16_t& high);
void GETTIMEF(int16_t& hour, int16_t& minute, int16_t& second);
void GETDATEF(int16_t& month, int16_t& day, int16_t& year);
void SETSTAMPF(const std::string& path, int16_t& month, const int16_t& day, const int16_t& year,
               const int16_t& hour, const int16_t& minute, const int16_t& second);

// The system side, as the routines see it: where the disk transfer area is.
// The rest of the program owns the area that is current outside a search.
uint8_t* GetTransferArea();
void SetTransferArea(uint8_t* area);

// Read-only view of SearchArea, for checks of the find record.
const uint8_t* SearchAreaBytes();

// The names the last FINDFIRSTF passed over because more than one host file
// folds to each: DOS itself never sees them, but the user should hear why.
const std::vector<dos::FoldedName>& FoldedOfSearch();

}  // namespace tuck
