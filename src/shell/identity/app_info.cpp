/*
 * Formats PROFILE_STORE_ID as lower-case hex in 8-4-4-4-12 groups, with dashes before bytes 4, 6,
 * 8 and 10.
 */
#include "shell/identity/app_info.h"

#include <cstdio>

namespace larkspire::shell {

std::string profile_store_uuid() {
  std::string text;
  char hex[3];
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(hex, sizeof hex, "%02x", PROFILE_STORE_ID[i]);
    text += hex;
  }
  return text;
}

}  // namespace larkspire::shell
