/*
 * Converts between host times and packed DOS stamps through the C library's local-time calls.
 */
#include "dos/stamp.h"

namespace dos {

void UnixToDos(time_t t, uint16_t& date, uint16_t& time) {
    struct tm tm;
    if (!localtime_r(&t, &tm) || tm.tm_year < 80) {
        date = PackDate(1980, 1, 1);
        time = 0;
        return;
    }
    // tm_year counts from 1900, so 207 is 2107, the last year seven bits hold.
    if (tm.tm_year > 207) {
        date = PackDate(2107, 12, 31);
        time = PackTime(23, 59, 58);
        return;
    }
    date = PackDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    time = PackTime(tm.tm_hour, tm.tm_min, tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

time_t DosToUnix(uint16_t date, uint16_t time) {
    struct tm tm = {};
    tm.tm_year = DateYear(date) - 1900;
    tm.tm_mon = DateMonth(date) - 1;
    tm.tm_mday = DateDay(date);
    tm.tm_hour = TimeHour(time);
    tm.tm_min = TimeMinute(time);
    tm.tm_sec = TimeSecond(time);
    // Lets mktime work out daylight saving; zero would put summer times an hour off.
    tm.tm_isdst = -1;
    return mktime(&tm);
}

}  // namespace dos
