/*
 * Reads the system clock once and derives both date and time from that one reading, so the two
 * cannot disagree around midnight.
 */
#include "zell/utc_timestamp.h"

#include <chrono>
#include <cstdio>

namespace zell::tool {

std::string utc_timestamp_now() {
  using namespace std::chrono;
  const auto now = floor<seconds>(system_clock::now());
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  // What is left after whole days is the time since midnight: 3661 s becomes 01:01:01.
  const hh_mm_ss hms{now - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

}  // namespace zell::tool
