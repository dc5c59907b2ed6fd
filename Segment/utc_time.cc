#include "utc_time.h"

#include <cstdio>

namespace {

// Floor division: a moment before 1970 is in the day before, not after.
int64_t FloorDivide(int64_t value, int64_t by) {
  const int64_t quotient = value / by;
  return (value % by != 0 && (value < 0) != (by < 0)) ? quotient - 1 : quotient;
}

}  // namespace

std::string UtcTimeText(int64_t unix_milliseconds) {
  const int64_t days = FloorDivide(unix_milliseconds, 86400000);
  const int64_t in_day = unix_milliseconds - days * 86400000;
  // The proleptic Gregorian calendar from a count of days, by eras of 400
  // years (146097 days), which repeat exactly; the year starts on March 1st
  // so that the leap day falls last.
  const int64_t shifted = days + 719468;
  const int64_t era = FloorDivide(shifted, 146097);
  const int64_t day_of_era = shifted - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t month_from_march = (5 * day_of_year + 2) / 153;
  const int64_t day = day_of_year - (153 * month_from_march + 2) / 5 + 1;
  const int64_t month = month_from_march < 10 ? month_from_march + 3 : month_from_march - 9;
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  char text[160];
  static_cast<void>(std::snprintf(
      text, sizeof text, "%04lld-%02lld-%02lldT%02lld:%02lld:%02lld.%03lldZ",
      static_cast<long long>(year), static_cast<long long>(month), static_cast<long long>(day),
      static_cast<long long>(in_day / 3600000), static_cast<long long>(in_day / 60000 % 60),
      static_cast<long long>(in_day / 1000 % 60), static_cast<long long>(in_day % 1000)));
  return text;
}
