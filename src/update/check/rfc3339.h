// Internet date-time values (RFC 3339, section 5.6).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"

namespace larkspire::update {

struct DateTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;           // 60 only for a leap second
  std::uint32_t nanosecond = 0;
  int offset_minutes = 0;   // east of UTC

  // "2024-05-01T12:30:00Z", "2024-05-01T12:30:00.25+03:00".
  std::string to_string() const;
  bool operator==(const DateTime&) const = default;
};

// Accepts "T"/"t" between date and time and "Z"/"z" for UTC; fractions of a
// second beyond nanoseconds are cut.
Result<DateTime, std::string> parse_rfc3339(std::string_view text);

}  // namespace larkspire::update
