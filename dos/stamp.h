// DOS packed dates and times, in local time, two-second steps.
#pragma once
#include <cstdint>
#include <ctime>

namespace dos {

inline uint16_t PackDate(int year, int month, int day) {
    return uint16_t(((year - 1980) << 9) | (month << 5) | day);
}
inline uint16_t PackTime(int hour, int minute, int second) {
    return uint16_t((hour << 11) | (minute << 5) | (second >> 1));
}
inline int DateYear(uint16_t d) { return (d >> 9) + 1980; }
inline int DateMonth(uint16_t d) { return (d >> 5) & 15; }
inline int DateDay(uint16_t d) { return d & 31; }
inline int TimeHour(uint16_t t) { return t >> 11; }
inline int TimeMinute(uint16_t t) { return (t >> 5) & 63; }
inline int TimeSecond(uint16_t t) { return (t & 31) * 2; }

// A host time as a DOS date and time; before 1980 gives 1 January 1980 00:00:00,
// after 2107 gives 31 December 2107 23:59:58.
void UnixToDos(time_t t, uint16_t& date, uint16_t& time);
// A DOS date and time as a host time (local time). Out-of-range fields are
// normalised the way mktime does.
time_t DosToUnix(uint16_t date, uint16_t time);

}  // namespace dos
