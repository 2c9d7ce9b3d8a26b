/*
 * Turns a day number and a two-second count, both 16 bits wide, into calendar fields or a FILETIME
 * value, and packs calendar fields back. decodeDateTime takes whole years and then whole months
 * off the day number. dateTimeToFileTime starts from its result and counts the days again from
 * 1601, so both share the same leap-year and month-length rules.
 */
#include "io/DateTime.h"

bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

namespace {

int monthLength(int year, int month) {
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
}

// Days from 1 January 1601 to 1 January of `year`.
uint64_t daysFrom1601(int year) {
    // The quotients count the leap days passed. For 1980, y is 379: 138,335 + 94 - 3 + 0 = 138,426
    // days.
    uint64_t y = static_cast<uint64_t>(year - 1601);
    return y * 365 + y / 4 - y / 100 + y / 400;
}

}  // namespace

CalendarTime decodeDateTime(uint16_t date, uint16_t time) {
    CalendarTime t{};
    // Date 60 stays in 1980 (366 days); taking off 31 and 29 leaves 0 in month 3, so it is 1 March
    // 1980.
    int days = date;
    int year = 1980;
    while (days >= (isLeapYear(year) ? 366 : 365)) {
        days -= isLeapYear(year) ? 366 : 365;
        year++;
    }
    int month = 1;
    while (month < 12 && days >= monthLength(year, month)) {
        days -= monthLength(year, month);
        month++;
    }
    t.year = year;
    t.month = month;
    t.day = days + 1;
    t.hour = time / 1800;
    t.minute = (time % 1800) / 30;
    t.second = (time % 30) * 2;
    return t;
}

uint64_t dateTimeToFileTime(uint16_t date, uint16_t time) {
    CalendarTime c = decodeDateTime(date, time);
    uint64_t days = daysFrom1601(c.year);
    for (int m = 1; m < c.month; m++) days += static_cast<uint64_t>(monthLength(c.year, m));
    days += static_cast<uint64_t>(c.day - 1);
    // An hour field above 23 (time values past 43,199) carries into the next day, as the
    // system conversion would refuse it; the archive never writes one.
    uint64_t seconds = days * 86400ULL + static_cast<uint64_t>(c.hour) * 3600ULL +
                       static_cast<uint64_t>(c.minute) * 60ULL + static_cast<uint64_t>(c.second);
    return seconds * 10000000ULL;
}

uint16_t encodeDate(int year, int month, int day) {
    int days = 0;
    for (int y = 1980; y < year; y++) days += isLeapYear(y) ? 366 : 365;
    for (int m = 1; m < month; m++) days += monthLength(year, m);
    return static_cast<uint16_t>(days + day - 1);
}

uint16_t encodeTime(int hour, int minute, int second) {
    return static_cast<uint16_t>(hour * 1800 + minute * 30 + second / 2);
}
