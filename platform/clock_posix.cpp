// The local clock on POSIX: the C library's zone rules (TZ).
#include "platform/clock.h"

#include <cmath>
#include <ctime>
#include <sys/time.h>

namespace platform {

// tm_gmtoff is in seconds east of UTC and already holds daylight saving.
int utcOffsetMinutes() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return static_cast<int>(local.tm_gmtoff / 60);
}

double utcToLocal(double utcDayCount) {
    // Rounded because the day count is a double and may fall just short of the second meant. Only
    // the offset comes from this value, so the result keeps its milliseconds.
    double seconds = std::round((utcDayCount - kUnixEpochDayCount) * 86400.0);
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    ::localtime_r(&t, &local);
    return utcDayCount + local.tm_gmtoff / 86400.0;
}

int utcOffsetMinutesAt(double localDayCount) {
    CivilDateTime c = decodeDateTime(localDayCount);
    std::tm t{};
    t.tm_year = c.year - 1900;
    t.tm_mon = c.month - 1;
    t.tm_mday = c.day;
    t.tm_hour = c.hour;
    t.tm_min = c.minute;
    t.tm_sec = c.second;
    t.tm_isdst = -1; // the zone's rules decide
    // mktime also fills in tm_gmtoff for the date given; when it fails, the offset in force now is
    // used.
    if (std::mktime(&t) == static_cast<std::time_t>(-1)) return utcOffsetMinutes();
    return static_cast<int>(t.tm_gmtoff / 60);
}

double nowLocal() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::time_t secs = tv.tv_sec;
    std::tm local{};
    ::localtime_r(&secs, &local);
    // A leap second may show as 60, which encodeDateTime would refuse, so it is held at 59.
    return encodeDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                          local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                          static_cast<int>(tv.tv_usec / 1000));
}

} // namespace platform
