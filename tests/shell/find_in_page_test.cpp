/*
 * Drives FindPosition through found, next and previous, and checks the label it shows. The cases
 * cover wrap-around at both ends, zero matches and a count too large to show.
 */
#include "shell/page/find_in_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace larkspire::shell {
namespace {

TEST(FindInPage, TheCurrentMatchWrapsRoundBothEnds) {
  struct Case {
    std::string what;
    std::uint32_t count;
    std::string steps;  // n: next, p: previous
    std::string label;
  } cases[] = {
      {"first match after a search", 12, "", "1 из 12"},
      {"forward", 12, "nn", "3 из 12"},
      {"forward past the last", 3, "nnn", "1 из 3"},
      {"back from the first", 3, "p", "3 из 3"},
      {"there and back", 5, "nnpnp", "2 из 5"},
      {"single match", 1, "nnp", "1 из 1"},
      {"none", 0, "np", "Не найдено"},
      {"too many to count", 0xFFFFFFFFu, "nn", "3 из 1000+"},
      {"too many, back from the first", 0xFFFFFFFFu, "p", "1 из 1000+"},
  };
  for (const auto& c : cases) {
    FindPosition position;
    position.found(c.count);
    // Applies the steps in string order. With 5 matches, "nnpnp" moves 1→2→3→2→3→2, giving "2 из
    // 5".
    for (char step : c.steps) step == 'n' ? position.next() : position.previous();
    EXPECT_EQ(position.label(), c.label) << c.what;
  }
  // Until found is called, the label stays empty and next changes nothing visible.
  FindPosition idle;
  EXPECT_EQ(idle.label(), "");
  idle.next();
  EXPECT_EQ(idle.label(), "");
}

}  // namespace
}  // namespace larkspire::shell
