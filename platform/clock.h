// The clock and day-count date-times: whole days from 1899-12-30 00:00,
// the fraction is the time of day (2000-01-01 00:00 is day 36526).
#pragma once

#include <stdexcept>

#ifdef _WIN32
struct _TIME_ZONE_INFORMATION;
#endif

namespace platform {

inline constexpr long kUnixEpochDayCount = 25569; // 1970-01-01 as a day count

// Seconds since 1970-01-01 UTC as a day count (UTC).
inline double dayCountOfUnixSeconds(double seconds) {
    return kUnixEpochDayCount + seconds / 86400;
}
// The current time in UTC as a day count.
double nowUtc();

struct DateError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Current local date and time as a day count.
double nowLocal();
// A UTC date-time (day count) as this computer's local clock shows it.
double utcToLocal(double utcDayCount);
// Current offset of local time from UTC in minutes (local minus UTC),
// daylight saving included.
int utcOffsetMinutes();
// The offset in force at a local date-time (a day count), by the zone's rules
// for that date: a summer picture read in winter keeps its summer offset.
int utcOffsetMinutesAt(double localDayCount);
#ifdef _WIN32
// The same under given zone rules (nullptr: this computer's zone).
int utcOffsetMinutesAt(double localDayCount, const ::_TIME_ZONE_INFORMATION* zone);
#endif

// Day count of a calendar date and time; throws DateError when the date or
// time does not exist (month 13, 30 February, hour 24 ...).
double encodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond = 0);

// A day count moved by `days` (negative: earlier). Before 1899-12-30 the
// time of day is a positive fraction after a negative whole part, so a plain
// sum would move those the wrong way.
double addDays(double dayCount, double days);

struct CivilDateTime {
    int year, month, day, hour, minute, second, millisecond;
};
// Splits a day count back into its calendar date and time (to the millisecond).
CivilDateTime decodeDateTime(double dayCount);

} // namespace platform
