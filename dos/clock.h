// The system clock, in local time.
#pragma once

namespace dos {

struct DateTime {
    int year, month, day, dayOfWeek;  // dayOfWeek 0 = Sunday
    int hour, minute, second, hundredths;
};
DateTime Now();

}  // namespace dos
