/*
 * Writes each log line to stderr with one write call, prefixed and flushed immediately.
 */
#include <cstdio>
#include <string>

#include "shell/platform_services.h"

namespace larkspire::shell {

void log_line(const std::string& text) {
  const std::string line = "larkspire-native: " + text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace larkspire::shell
