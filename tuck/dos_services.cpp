#include "tuck/dos_services.h"

#include <cstdlib>
#include <cstring>

#include "dos/drives.h"
#include "dos/errors.h"
#include "dos/files.h"
#include "dos/find.h"
#include "dos/process.h"

namespace tuck {
namespace {

// ---- The system side: what DOS itself would keep. -------------------------

// The program's own transfer area, current whenever no search is running.
uint8_t ProgramTransferArea[kSearchAreaSize] = {};
uint8_t* CurrentTransferArea = ProgramTransferArea;

// The system runs one search at a time. The reserved part of the find record
// carries the serial number of the search it belongs to, so that find-next
// continues only the search whose record it is given.
dos::DirSearch SystemSearch;
uint32_t SystemSearchSerial = 0;
constexpr size_t kSerialOffset = 1;  // inside the 21 reserved bytes

void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
    Put16(p, uint16_t(v));
    Put16(p + 2, uint16_t(v >> 16));
}
uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (uint32_t(Get16(p + 2)) << 16); }

void WriteFoundEntry(uint8_t* area, const dos::FindRecord& rec) {
    area[kFindAttrOffset] = rec.attr;
    Put16(area + kFindTimeOffset, rec.time);
    Put16(area + kFindDateOffset, rec.date);
    Put32(area + kFindSizeOffset, rec.size);
    std::memset(area + kFindNameOffset, 0, kFindRecordSize - kFindNameOffset);
    std::memcpy(area + kFindNameOffset, rec.name.data(), rec.name.size() < 12 ? rec.name.size() : 12);
}

// Find first (function 4Eh) into the current transfer area.
int SystemFindFirst(const std::string& pattern, uint8_t attribute) {
    uint8_t* area = CurrentTransferArea;
    ++SystemSearchSerial;
    std::memset(area, 0, 21);
    area[0] = attribute;
    Put32(area + kSerialOffset, SystemSearchSerial);
    int e = SystemSearch.First(pattern, attribute);
    if (e == dos::kOk) WriteFoundEntry(area, SystemSearch.Found());
    return e;
}

// Find next (function 4Fh), continuing the search whose record the current
// transfer area holds.
int SystemFindNext() {
    uint8_t* area = CurrentTransferArea;
    uint32_t serial = Get32(area + kSerialOffset);
    if (serial == 0 || serial != SystemSearchSerial) return dos::kNoMoreFiles;
    int e = SystemSearch.Next();
    if (e == dos::kOk) WriteFoundEntry(area, SystemSearch.Found());
    return e;
}

// Get DOS version (function 30h): major and minor as single bytes.
void SystemVersion(uint8_t& major, uint8_t& minor) {
    major = 3;
    minor = 30;
    std::string v = dos::GetEnv(kDosVersionVariable);
    if (v.empty()) return;
    char* end = nullptr;
    long ma = std::strtol(v.c_str(), &end, 10);
    if (end == v.c_str() || ma < 0 || ma > 255) return;
    long mi = 0;
    if (*end == '.') {
        const char* start = end + 1;
        mi = std::strtol(start, &end, 10);
        if (end == start || mi < 0 || mi > 255) return;
    }
    if (*end != '\0') return;
    major = uint8_t(ma);
    minor = uint8_t(mi);
}

// The text up to its NUL, as the system reads a path.
std::string UpToNul(const std::string& text) { return text.substr(0, text.find('\0')); }

// The search routines switch to SearchArea and always switch back.
class SearchAreaInForce {
public:
    explicit SearchAreaInForce(uint8_t* area) : saved_(GetTransferArea()) { SetTransferArea(area); }
    ~SearchAreaInForce() { SetTransferArea(saved_); }
    SearchAreaInForce(const SearchAreaInForce&) = delete;
    SearchAreaInForce& operator=(const SearchAreaInForce&) = delete;

private:
    uint8_t* saved_;
};

// ---- The routine set's own data. ------------------------------------------

uint8_t SearchArea[kSearchAreaSize] = {};

}  // namespace

uint8_t* GetTransferArea() { return CurrentTransferArea; }
void SetTransferArea(uint8_t* area) { CurrentTransferArea = area ? area : ProgramTransferArea; }
const std::vector<dos::FoldedName>& FoldedOfSearch() { return SystemSearch.Folded(); }

const uint8_t* SearchAreaBytes() { return SearchArea; }

void DOSVER(int16_t& major, int16_t& minor) {
    uint8_t ma, mi;
    SystemVersion(ma, mi);
    if (ma == 0) {  // DOS 1 reports major 0
        ma = 1;
        mi = 0;
    }
    major = ma;
    minor = mi;
}

void CURDRIVE(std::string& drive) {
    dos::Location loc;
    std::string why;
    if (drive.empty() || !dos::CurrentLocation(loc, why)) return;
    drive[0] = loc.drive;
}

void CURDIR(std::string& directory, int16_t& length) {
    dos::Location loc;
    std::string why;
    std::string dir;
    if (dos::CurrentLocation(loc, why)) dir = loc.dir;
    dir.push_back('\0');
    for (size_t i = 0; i < dir.size() && i < directory.size(); ++i) directory[i] = dir[i];
    length = 63;
    for (size_t i = 0; i < 64 && i < directory.size(); ++i) {
        if (directory[i] == '\0') {
            length = int16_t(i);
            break;
        }
    }
}

void DISKFREE(const std::string& drive, int16_t& sectorsPerCluster, int64_t& freeClusters,
              int16_t& bytesPerSector) {
    int number = drive.empty() ? 0 : (static_cast<unsigned char>(drive[0]) & 31);
    dos::DiskSpace space;
    bool known = number <= 26 && dos::DiskFree(number == 0 ? 0 : char('A' + number - 1), space);
    if (!known) {
        sectorsPerCluster = -1;
        freeClusters = 0;
        bytesPerSector = 0;
        return;
    }
    sectorsPerCluster = int16_t(space.sectorsPerCluster);
    freeClusters = int64_t(space.freeClusters);
    bytesPerSector = int16_t(space.bytesPerSector);
}

void FINDFIRSTF(const std::string& pattern, const int16_t& attribute, int16_t& dosError) {
    SearchAreaInForce inForce(SearchArea);
    if (pattern.empty()) {
        dosError = -1;
        return;
    }
    dosError = int16_t(SystemFindFirst(UpToNul(pattern), uint8_t(attribute)));
}

void FINDNEXTF(int16_t& dosError) {
    SearchAreaInForce inForce(SearchArea);
    dosError = int16_t(SystemFindNext());
}

void GETNAMEF(std::string& name, int16_t& length) {
    if (name.size() < 12) {
        length = -1;
        return;
    }
    int16_t n = 0;
    while (n < 12 && SearchArea[kFindNameOffset + n] != 0) {
        name[size_t(n)] = char(SearchArea[kFindNameOffset + n]);
        ++n;
    }
    length = n;
}

void GETATTRF(int16_t& attribute) { attribute = SearchArea[kFindAttrOffset]; }

void GETSIZEF(int16_t& low, int16_t& high) {
    low = int16_t(Get16(SearchArea + kFindSizeOffset));
    high = int16_t(Get16(SearchArea + kFindSizeOffset + 2));
}

void GETTIMEF(int16_t& hour, int16_t& minute, int16_t& second) {
    uint16_t t = Get16(SearchArea + kFindTimeOffset);
    hour = int16_t(t >> 11);
    minute = int16_t((t >> 5) & 63);
    second = int16_t((t & 31) * 2);
}

void GETDATEF(int16_t& month, int16_t& day, int16_t& year) {
    uint16_t d = Get16(SearchArea + kFindDateOffset);
    day = int16_t(d & 31);
    month = int16_t((d >> 5) & 15);
    year = int16_t((d >> 9) + 1980);
}

void SETSTAMPF(const std::string& path, int16_t& month, const int16_t& day, const int16_t& year,
               const int16_t& hour, const int16_t& minute, const int16_t& second) {
    dos::File file;
    if (file.Open(UpToNul(path), dos::File::kWrite) != dos::kOk) {
        month = -1;
        return;
    }
    // A year below 1980 is a two-digit year. The fields are ORed unmasked: an
    // out-of-range value spills into its neighbour, as the packed form does.
    int yearField = (year >= 1980 ? year - 1980 : year - 80) & 0x7F;
    auto bits = [](int v) { return uint32_t(uint16_t(v)); };
    uint16_t date = uint16_t((bits(yearField) << 9) | (bits(month) << 5) | bits(day));
    uint16_t time = uint16_t((bits(hour) << 11) | (bits(minute) << 5) | bits(second >> 1));
    file.SetStamp(date, time);  // outcome not reported, as the service's is not
    file.Close();
}

}  // namespace tuck
