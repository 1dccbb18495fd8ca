/*
 * Takes the time from MOLT_CLOCK when its text parses and passes the range checks, otherwise from
 * dos::Now.
 */
#include "molt/clock.h"

#include <cstdio>
#include <string>

#include "dos/process.h"

namespace molt {

dos::DateTime Clock() {
    std::string fixed = dos::GetEnv("MOLT_CLOCK");
    if (!fixed.empty()) {
        dos::DateTime t{};
        int n = std::sscanf(fixed.c_str(), "%d-%d-%d %d:%d:%d", &t.year, &t.month, &t.day,
                            &t.hour, &t.minute, &t.second);
        // n is 5 for "1990-01-31 12:30" and 6 with seconds; fewer fields fall through.
        if (n >= 5 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
            t.hour >= 0 && t.hour <= 23 && t.minute >= 0 && t.minute <= 59) {
            if (n == 5) t.second = 0;
            return t;
        }
    }
    return dos::Now();
}

}  // namespace molt
