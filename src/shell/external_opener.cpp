/*
 * Checks a scheme against EXTERNAL_SCHEMES by exact, case-sensitive match, and hands a URL to the
 * platform opener, logging a failure only when one is reported.
 */
#include "shell/external_opener.h"

#include <algorithm>

namespace larkspire::shell {

bool is_external_scheme(std::string_view scheme) {
  return std::find(EXTERNAL_SCHEMES.begin(), EXTERNAL_SCHEMES.end(), scheme) != EXTERNAL_SCHEMES.end();
}

void open_external(UrlOpener& opener, const url::Url& target) {
  opener.open(target.href(), [](Status<std::string> opened) {
    if (!opened) log_line("failed to open external URL: " + opened.error());
  });
}

}  // namespace larkspire::shell
