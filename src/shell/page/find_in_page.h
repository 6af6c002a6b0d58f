// Find in page: which match is the current one as the user steps through them,
// and how the find bar names it ("3 из 12", "Не найдено").
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace larkspire::shell {

inline constexpr unsigned kMaxFindMatches = 1000;

// Follows the engine's wrapping search: a new text starts at the first match,
// next and previous step round the ends.
class FindPosition {
 public:
  // A new search answered with `count` matches (0: none; above kMaxFindMatches: too many to count).
  void found(std::uint32_t count);
  void next();
  void previous();
  void clear() { *this = FindPosition(); }
  std::string label() const;

 private:
  std::optional<std::uint32_t> count_;  // unset: nothing searched yet
  std::uint32_t current_ = 0;           // 1-based while there are matches
};

}  // namespace larkspire::shell
