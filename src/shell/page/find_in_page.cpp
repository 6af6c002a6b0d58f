/*
 * Tracks the current match of a find-in-page search and formats the find bar's label. For a
 * counted result the position wraps round the ends; beyond kMaxFindMatches it only steps up, or
 * down to no lower than 1.
 */
#include "shell/page/find_in_page.h"

namespace larkspire::shell {

void FindPosition::found(std::uint32_t count) {
  count_ = count;
  current_ = count > 0 ? 1 : 0;
}

void FindPosition::next() {
  if (!count_ || *count_ == 0) return;
  if (*count_ > kMaxFindMatches) {
    ++current_;
    return;
  }
  // With 5 matches, next from 5 gives 5 % 5 + 1 = 1.
  current_ = current_ % *count_ + 1;
}

void FindPosition::previous() {
  if (!count_ || *count_ == 0) return;
  if (*count_ > kMaxFindMatches) {
    if (current_ > 1) --current_;
    return;
  }
  current_ = current_ <= 1 ? *count_ : current_ - 1;
}

std::string FindPosition::label() const {
  if (!count_) return "";
  if (*count_ == 0) return "Не найдено";
  if (*count_ > kMaxFindMatches) return std::to_string(current_) + " из " + std::to_string(kMaxFindMatches) + "+";
  return std::to_string(current_) + " из " + std::to_string(*count_);
}

}  // namespace larkspire::shell
