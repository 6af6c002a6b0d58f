/*
 * Parses and prints RFC 3339 date-times. Reader is a cursor over the text. parse_rfc3339 first
 * reads the fixed-width fields and separators, then an optional fraction and the required offset,
 * and requires the end of input. Only after that does it check ranges with the calendar helpers,
 * so a shape error is reported before a range error. to_string writes the fields back, trimming
 * trailing zeros from the fraction and printing Z for a zero offset.
 */
#include "update/check/rfc3339.h"

#include <cstdio>

namespace larkspire::update {
namespace {

// pos_ never passes text_.size(), and a method that fails leaves pos_ where it was. peek may only
// be called when at_end() is false.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}
  bool at_end() const { return pos_ == text_.size(); }
  std::size_t remaining() const { return text_.size() - pos_; }
  char peek() const { return text_[pos_]; }

  // Exactly `digits` decimal digits.
  bool number(int digits, int& out) {
    // The length check comes first, so the loop never reads past the end. On a non-digit, neither
    // pos_ nor out changes.
    if (remaining() < static_cast<std::size_t>(digits)) return false;
    int value = 0;
    for (int i = 0; i < digits; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    pos_ += digits;
    out = value;
    return true;
  }
  bool expect(char c) {
    if (at_end() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool expect_either(char a, char b) {
    if (at_end() || (text_[pos_] != a && text_[pos_] != b)) return false;
    ++pos_;
    return true;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must be 1 to 12; parse_rfc3339 checks the month before calling this.
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace

Result<DateTime, std::string> parse_rfc3339(std::string_view text) {
  const std::string malformed = "not an RFC 3339 date-time (expected YYYY-MM-DDTHH:MM:SS with an offset)";
  Reader in(text);
  DateTime value;
  if (!in.number(4, value.year) || !in.expect('-') || !in.number(2, value.month) || !in.expect('-') ||
      !in.number(2, value.day) || !in.expect_either('T', 't') || !in.number(2, value.hour) ||
      !in.expect(':') || !in.number(2, value.minute) || !in.expect(':') || !in.number(2, value.second)) {
    return unexpected(malformed);
  }
  // Digits past the ninth are consumed but dropped, and shorter fractions are scaled up. ".25"
  // gives 25, times 10^7, which is 250000000; ".1234567891" keeps 123456789.
  if (in.expect('.')) {
    int digits = 0;
    std::uint32_t nanos = 0;
    while (!in.at_end() && in.peek() >= '0' && in.peek() <= '9') {
      int digit = 0;
      // This cannot fail, because the loop condition has already seen a digit.
      in.number(1, digit);
      if (digits < 9) nanos = nanos * 10 + static_cast<std::uint32_t>(digit);
      ++digits;
    }
    if (digits == 0) return unexpected(std::string("a fraction of a second needs at least one digit"));
    for (int i = digits; i < 9; ++i) nanos *= 10;
    value.nanosecond = nanos;
  }
  if (in.expect_either('Z', 'z')) {
    value.offset_minutes = 0;
  } else if (!in.at_end() && (in.peek() == '+' || in.peek() == '-')) {
    const bool negative = in.peek() == '-';
    // Consumes the sign character that was just peeked.
    in.expect(in.peek());
    int hours = 0;
    int minutes = 0;
    if (!in.number(2, hours) || !in.expect(':') || !in.number(2, minutes)) return unexpected(malformed);
    if (hours > 23 || minutes > 59) return unexpected(std::string("time zone offset out of range"));
    value.offset_minutes = (negative ? -1 : 1) * (hours * 60 + minutes);
  } else {
    return unexpected(malformed);
  }
  if (!in.at_end()) return unexpected(std::string("trailing input after the date-time"));

  // Ranges are checked after the whole text has been read, so "2023-02-29T00:00:00Z" is
  // well-formed but fails here, because 2023 is not a leap year.
  if (value.month < 1 || value.month > 12) return unexpected(std::string("month out of range"));
  if (value.day < 1 || value.day > days_in_month(value.year, value.month)) {
    return unexpected(std::string("day out of range for the month"));
  }
  if (value.hour > 23 || value.minute > 59) return unexpected(std::string("time of day out of range"));
  // A leap second exists only as the last second of a UTC minute ending 23:59.
  if (value.second > 60) return unexpected(std::string("second out of range"));
  if (value.second == 60) {
    // Converts the local minute of the day to UTC. The second modulo keeps the result
    // non-negative. Example: 02:59:60+03:00 gives 179 - 180 = -1, which becomes 1439 (23:59), so
    // it is accepted.
    const int utc_minutes = ((value.hour * 60 + value.minute - value.offset_minutes) % 1440 + 1440) % 1440;
    if (utc_minutes != 23 * 60 + 59) return unexpected(std::string("second out of range"));
  }
  return value;
}

// The fraction is padded to nine digits, then trailing zeros are trimmed: 250000000 gives
// ".250000000" and then ".25". A nonzero value always has a nonzero digit, so trimming stops. An
// offset of -330 prints as "-05:30".
std::string DateTime::to_string() const {
  char buffer[64];
  int length = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day,
                             hour, minute, second);
  std::string out(buffer, static_cast<std::size_t>(length));
  if (nanosecond != 0) {
    std::snprintf(buffer, sizeof buffer, ".%09u", nanosecond);
    std::string fraction(buffer);
    while (fraction.back() == '0') fraction.pop_back();
    out += fraction;
  }
  if (offset_minutes == 0) {
    out += 'Z';
  } else {
    const int magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buffer, sizeof buffer, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    out += buffer;
  }
  return out;
}

}  // namespace larkspire::update
