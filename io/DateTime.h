// The archive's 16-bit dates (days since 1 January 1980) and times (seconds / 2 since
// midnight), and their conversion to calendar fields and Windows FILETIME values.
#pragma once

#include <cstdint>

struct CalendarTime {
    int year, month, day;        // month 1..12, day 1..31
    int hour, minute, second;
};

CalendarTime decodeDateTime(uint16_t date, uint16_t time);
// 100 ns units since 1 January 1601, without a time-zone conversion.
uint64_t dateTimeToFileTime(uint16_t date, uint16_t time);

// The reverse, for writers and tests: a calendar date from 1980 to 2159.
uint16_t encodeDate(int year, int month, int day);
uint16_t encodeTime(int hour, int minute, int second);
bool isLeapYear(int year);
