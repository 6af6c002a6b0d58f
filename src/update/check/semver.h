// Semantic versions (semver.org 2.0.0): parsing, rendering and ordering.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace larkspire::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;

  std::string to_string() const;
  // Exact identity: every part, build metadata included.
  bool operator==(const SemVer&) const = default;
};

// Strict: "1.2.3", "1.2.3-beta.1+build.5"; no leading "v", no leading zeros in
// numeric parts, no empty identifiers.
Result<SemVer, std::string> parse_semver(std::string_view text);

// Precedence of semver.org 2.0.0, build metadata ignored.
std::strong_ordering compare_precedence(const SemVer& a, const SemVer& b);

// Precedence, then build metadata as the final tie-break, identifier by identifier
// (numeric ones numerically and below alphanumeric ones; fewer identifiers first).
std::strong_ordering compare_with_build(const SemVer& a, const SemVer& b);

}  // namespace larkspire::update
