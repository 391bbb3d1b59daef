/*
 * Turns calendar dates into day counts and back through days from 1970-01-01, shifted by
 * kUnixEpochDayCount. Encoding checks its fields and throws DateError; decoding checks no range.
 * The local clocks of each platform build on this pair.
 */
#include "platform/clock.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace platform {

namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's algorithm).
long daysFromCivil(long y, unsigned m, unsigned d) {
    // The year is counted from March so that the leap day comes last: 2000-01-01 becomes year
    // 1999, day 306 of it, and in the end day 10957 from 1970.
    y -= m <= 2;
    // Division drops towards zero, so 399 is taken off first to round a negative year down: -1
    // gives era -1 and yoe 399.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long>(doe) - 719468;
}

// Undoes daysFromCivil by the same March years: doy 306 gives mp 10, which is month 1, day 1, and
// the year goes up by one again.
void civilFromDays(long z, int& y, int& m, int& d) {
    z += 719468;
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<long>(yoe) + era * 400 + (m <= 2));
}

bool isLeap(int y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int daysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

} // namespace

double encodeDateTime(int year, int month, int day, int hour, int minute, int second,
                      int millisecond) {
    // The month is tested before daysInMonth, which uses it as an index into its table.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > daysInMonth(year, month))
        throw DateError("Invalid date");
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
        millisecond < 0 || millisecond > 999)
        throw DateError("Invalid time");
    double days = static_cast<double>(daysFromCivil(year, month, day) + kUnixEpochDayCount);
    double time =
        (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / 86400000.0;
    // Day counts before 1899-12-30 carry the time of day with a positive
    // fraction after a negative whole part, as the Windows date type does.
    return days < 0 ? days - time : days + time;
}

double addDays(double dayCount, double days) {
    // On a line first (day -1000 at 06:00 is -999.75), then back.
    const double whole = std::trunc(dayCount);
    const double line = whole < 0 ? whole + std::fabs(dayCount - whole) : dayCount;
    const double moved = line + days;
    if (moved >= 0) return moved;
    // Back to a positive time after a negative day: -999.75 moved by 0.5 is -999.25, whose floor
    // is day -1000 with 0.75 left, so -1000.75 (18:00) is returned.
    const double day = std::floor(moved);
    return day - (moved - day);
}

CivilDateTime decodeDateTime(double dayCount) {
    double whole = std::trunc(dayCount);
    // The sign belongs to the day alone: -1000.25 is day -1000 at 06:00.
    double frac = std::fabs(dayCount - whole);
    long ms = std::lround(frac * 86400000.0);
    if (ms >= 86400000) {
        ms -= 86400000;
        whole += dayCount < 0 ? -1 : 1;
    }
    CivilDateTime c{};
    civilFromDays(static_cast<long>(whole) - kUnixEpochDayCount, c.year, c.month, c.day);
    c.hour = static_cast<int>(ms / 3600000);
    c.minute = static_cast<int>(ms / 60000 % 60);
    c.second = static_cast<int>(ms / 1000 % 60);
    c.millisecond = static_cast<int>(ms % 1000);
    return c;
}

double nowUtc() {
    using namespace std::chrono;
    return dayCountOfUnixSeconds(duration<double>(system_clock::now().time_since_epoch()).count());
}

} // namespace platform
