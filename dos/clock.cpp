/*
 * Reads the wall clock once and splits it into local calendar fields, cutting microseconds down to
 * hundredths: 129999 gives 12.
 */
#include "dos/clock.h"

#include <sys/time.h>

#include <ctime>

namespace dos {

DateTime Now() {
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    time_t t = tv.tv_sec;
    struct tm tm;
    localtime_r(&t, &tm);
    return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
                    tm.tm_hour,        tm.tm_min,     tm.tm_sec,  int(tv.tv_usec / 10000)};
}

}  // namespace dos
