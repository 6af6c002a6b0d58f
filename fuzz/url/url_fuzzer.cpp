// Feeds arbitrary bytes to the URL parser as input and base, and checks that
// what it produces is stable: the serialisation of every parsed URL parses
// back to the same serialisation, and the portal link rule is idempotent.
//
// Layout of the fuzz input: the first byte picks where the input ends and
// the base begins (0: no base).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shell/identity/portal_address.h"
#include "url/url.h"

namespace {

namespace url = larkspire::url;

[[noreturn]] void fail(const char* what, std::string_view a, std::string_view b) {
  std::fprintf(stderr, "%s\n  first:  %.*s\n  second: %.*s\n", what, static_cast<int>(a.size()),
               a.data(), static_cast<int>(b.size()), b.data());
  std::abort();
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

void check_url(const url::Url& parsed) {
  const std::string href = parsed.href();
  if (!is_ascii(href)) fail("href is not ASCII", href, "");
  const auto again = url::parse(href);
  if (!again) fail("href does not parse", href, "");
  const std::string href_again = again->href();
  if (href_again != href) fail("href does not read back as itself", href, href_again);
  // The getters and the origin must not trip a sanitizer either.
  const std::string parts = parsed.protocol() + parsed.host_text() + parsed.hostname() +
                            parsed.port_text() + parsed.pathname() + parsed.search() +
                            parsed.hash() + parsed.origin().serialize();
  if (!is_ascii(parts)) fail("a getter is not ASCII", parts, "");
  if (again->origin().serialize() != parsed.origin().serialize()) {
    fail("origin changes on reparse", parsed.origin().serialize(), again->origin().serialize());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = data[0] == 0 ? all.size() : std::min<std::size_t>(data[0] - 1, all.size());
  const std::string_view input = all.substr(0, split);
  const std::string_view base_text = all.substr(split);

  const auto alone = url::parse(input);
  if (alone) check_url(*alone);

  if (data[0] != 0) {
    const auto base = url::parse(base_text);
    if (base) {
      check_url(*base);
      const auto relative = url::parse(input, &*base);
      if (relative) check_url(*relative);
    }
  }

  const auto normalized = larkspire::shell::normalize_portal_href(input);
  if (normalized) {
    const auto twice = larkspire::shell::normalize_portal_href(*normalized);
    if (!twice || *twice != *normalized) fail("portal link rule is not idempotent", *normalized, twice.value_or("(refused)"));
  }
  (void)url::domain_to_ascii(input);
  return 0;
}
