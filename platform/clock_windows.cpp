// The local clock on Windows: the time-zone API, with the rules of the
// date asked about (a summer picture read in winter keeps its summer offset).
#include "platform/clock.h"

#include <windows.h>

#include <cmath>

namespace platform {

namespace {

SYSTEMTIME systemTimeOf(double dayCount) {
    CivilDateTime c = decodeDateTime(dayCount);
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(c.year);
    t.wMonth = static_cast<WORD>(c.month);
    t.wDay = static_cast<WORD>(c.day);
    t.wHour = static_cast<WORD>(c.hour);
    t.wMinute = static_cast<WORD>(c.minute);
    t.wSecond = static_cast<WORD>(c.second);
    t.wMilliseconds = static_cast<WORD>(c.millisecond);
    return t;
}

// Second 60 is held at 59, since encodeDateTime throws above that.
double dayCountOf(const SYSTEMTIME& t) {
    return encodeDateTime(t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                          t.wSecond > 59 ? 59 : t.wSecond, t.wMilliseconds);
}

} // namespace

int utcOffsetMinutes() {
    TIME_ZONE_INFORMATION zone{};
    DWORD which = ::GetTimeZoneInformation(&zone);
    // Windows counts bias as UTC minus local, hence the change of sign at the end: Bias -60 with
    // DaylightBias -60 gives +120 minutes. A zone without daylight saving reports neither season,
    // and Bias stands alone.
    long bias = zone.Bias;
    if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
    if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
    return static_cast<int>(-bias);
}

double utcToLocal(double utcDayCount) {
    SYSTEMTIME utc = systemTimeOf(utcDayCount), local{};
    // A date the API refuses, such as one before 1601, gets the offset in force now.
    if (!::SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local))
        return utcDayCount + utcOffsetMinutes() / 1440.0;
    return dayCountOf(local);
}

int utcOffsetMinutesAt(double localDayCount, const _TIME_ZONE_INFORMATION* zone) {
    SYSTEMTIME local = systemTimeOf(localDayCount), utc{};
    if (!::TzSpecificLocalTimeToSystemTime(zone, &local, &utc)) return utcOffsetMinutes();
    // Rounded, not cut: the difference of two day counts may come out a hair under a whole minute,
    // and 119.9999 must give 120.
    return static_cast<int>(std::lround((dayCountOf(local) - dayCountOf(utc)) * 1440.0));
}

// No zone given means this computer's own rules.
int utcOffsetMinutesAt(double localDayCount) {
    return utcOffsetMinutesAt(localDayCount, nullptr);
}

double nowLocal() {
    SYSTEMTIME t{};
    ::GetLocalTime(&t);
    return dayCountOf(t);
}

} // namespace platform
