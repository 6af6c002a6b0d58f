/*
 * Parses, renders and orders semantic versions. parse_semver splits off build metadata at the
 * first '+' and pre-release at the first '-' in what remains, then splits the core at dots.
 * parse_number and parse_identifiers validate the pieces. Ordering compares the three numbers,
 * then the pre-release lists through compare_identifier_lists. compare_with_build adds the build
 * lists as a final tie-break. Numeric identifiers are compared as text, so values of any length
 * order correctly without overflow.
 */
#include "update/check/semver.h"

#include <algorithm>
#include <limits>

namespace larkspire::update {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Identifiers may contain only ASCII letters, digits and hyphens.
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), is_digit);
}

// A part must be non-empty and all digits, with no leading zero except "0" itself, and must fit in
// 64 bits.
Result<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view name) {
  if (part.empty()) return unexpected("empty " + std::string(name) + " version number");
  if (!all_digits(part)) {
    return unexpected("invalid character in " + std::string(name) + " version number");
  }
  if (part.size() > 1 && part[0] == '0') {
    return unexpected("invalid leading zero in " + std::string(name) + " version number");
  }
  std::uint64_t value = 0;
  for (char c : part) {
    const auto digit = static_cast<std::uint64_t>(c - '0');
    // The bound is tested before multiplying, so the value never wraps: 18446744073709551615 is
    // accepted and 18446744073709551616 is rejected.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
      return unexpected("value of " + std::string(name) + " version number exceeds 64 bits");
    }
    value = value * 10 + digit;
  }
  return value;
}

// Splits at every dot, so an empty segment anywhere ("alpha..1", "alpha.", ".alpha" or empty text)
// is an error. The leading-zero rule applies only when asked (pre-release) and only to all-digit
// identifiers: "01" fails there but passes in build metadata, and "0a" passes in both.
Result<std::vector<std::string>, std::string> parse_identifiers(std::string_view text,
                                                                std::string_view name,
                                                                bool numeric_without_leading_zero) {
  std::vector<std::string> identifiers;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view identifier =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (identifier.empty()) return unexpected("empty identifier segment in " + std::string(name));
    if (!std::all_of(identifier.begin(), identifier.end(), is_identifier_char)) {
      return unexpected("unexpected character in " + std::string(name));
    }
    if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 &&
        identifier[0] == '0') {
      return unexpected("invalid leading zero in " + std::string(name) + " identifier");
    }
    identifiers.emplace_back(identifier);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return identifiers;
}

// Numbers of any length: by magnitude, leading zeros (allowed in build metadata) aside.
std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
  // The min handles all-zero text, where find_first_not_of returns npos: the view becomes empty,
  // so "000" equals "0". After that, the longer text is the larger number, so "10" is greater than
  // "9".
  a.remove_prefix(std::min(a.find_first_not_of('0'), a.size()));
  b.remove_prefix(std::min(b.find_first_not_of('0'), b.size()));
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_numeric = all_digits(a);
  const bool b_numeric = all_digits(b);
  if (a_numeric && b_numeric) return compare_numeric_text(a, b);
  // Numeric identifiers rank below alphanumeric ones: "1" comes before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  // Alphanumeric identifiers compare by ASCII byte order, so "Beta" comes before "alpha".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier_lists(const std::vector<std::string>& a,
                                              const std::vector<std::string>& b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When the shared prefix is equal, the shorter list comes first: "alpha" comes before "alpha.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) out += '.';
    out += parts[i];
  }
  return out;
}

}  // namespace

// The '-' and '+' sections appear only when their lists are non-empty.
std::string SemVer::to_string() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out.append("-").append(join(pre_release));
  if (!build.empty()) out.append("+").append(join(build));
  return out;
}

Result<SemVer, std::string> parse_semver(std::string_view text) {
  if (text.empty()) return unexpected(std::string("empty string, expected a semver version"));
  std::string_view core = text;
  std::string_view pre_release;
  std::string_view build;
  bool has_pre_release = false;
  bool has_build = false;
  // Build metadata is split off first, so a hyphen inside it ("1.0.0+build-5") does not start a
  // pre-release. Only the first '-' in the rest splits, so "1.0.0-rc-1" has the pre-release
  // identifier "rc-1".
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    pre_release = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre_release = true;
  }

  std::string_view numbers[3];
  std::size_t count = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = core.find('.', start);
    if (count == 3) return unexpected(std::string("unexpected extra part after patch version"));
    numbers[count++] = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // "1.2" stops with two parts. Empty parts such as in "1..3" pass this check and fail in
  // parse_number as "empty minor version number".
  if (count != 3) return unexpected(std::string("expected major.minor.patch version"));

  SemVer version;
  const std::string_view names[3] = {"major", "minor", "patch"};
  std::uint64_t* fields[3] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(numbers[i], names[i]);
    if (!number) return unexpected(number.error());
    *fields[i] = *number;
  }
  // The flag tells "1.0.0-" (an empty identifier, which is an error) apart from having no
  // pre-release at all.
  if (has_pre_release) {
    auto identifiers = parse_identifiers(pre_release, "pre-release", true);
    if (!identifiers) return unexpected(identifiers.error());
    version.pre_release = std::move(*identifiers);
  }
  if (has_build) {
    auto identifiers = parse_identifiers(build, "build metadata", false);
    if (!identifiers) return unexpected(identifiers.error());
    version.build = std::move(*identifiers);
  }
  return version;
}

std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A version without pre-release ranks above one with.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  return compare_identifier_lists(a.pre_release, b.pre_release);
}

// Build identifiers compare numerically, so 1.0.0+1 and 1.0.0+01 order as equal here even though
// operator== treats them as different.
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b) {
  if (auto order = compare_precedence(a, b); order != 0) return order;
  return compare_identifier_lists(a.build, b.build);
}

}  // namespace larkspire::update
