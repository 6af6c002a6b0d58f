// The portal address: the override variable and its fallbacks, and the rule
// that turns a page's root-relative link into a portal path.
#include "shell/identity/portal_address.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using larkspire::shell::DEFAULT_PORTAL_ADDRESS;
using larkspire::shell::normalize_portal_href;
using larkspire::shell::PLACEHOLDER_ORIGIN;
using larkspire::shell::resolve_portal_url;
using larkspire::shell::resolve_portal_url_from;

// The default address is stored as an origin with no path, so its href gains a trailing slash;
// every case that expects the default compares against this.
std::string default_href() { return std::string(DEFAULT_PORTAL_ADDRESS) + "/"; }

// With no value the default is used, and its origin serialization equals DEFAULT_PORTAL_ADDRESS
// exactly, without the slash that href adds.
TEST(PortalAddress, BuildDefaultIsAnOriginWithoutPath) {
  const auto address = resolve_portal_url_from(std::nullopt);
  EXPECT_EQ(address.href(), default_href());
  EXPECT_EQ(address.origin().serialize(), DEFAULT_PORTAL_ADDRESS);
  EXPECT_EQ(PLACEHOLDER_ORIGIN, "https://portal-href.invalid");
}

TEST(PortalAddress, ValueOrDefault) {
  struct Case {
    const char* what;
    std::optional<std::string> value;
    std::string href;  // empty: the default address
  };
  // Any Unicode White_Space around the value is trimmed. The scheme and host are lowercased,
  // https's port 443 is dropped and a slash is added. Text that is blank or does not parse as an
  // absolute URL falls back to the default. The last case does parse, with the host name as
  // scheme, so it is kept as written.
  const std::vector<Case> cases = {
      {"unset", std::nullopt, ""},
      {"empty", std::string(), ""},
      {"blanks only", std::string(" \t \n "), ""},
      {"Unicode white space only", std::string("\u3000\u00A0\u2003"), ""},
      {"blanks, capitals, default port", std::string("  HTTPS://Portal.Example.COM:443  "),
       "https://portal.example.com/"},
      {"Unicode white space around", std::string("\u2003\u00A0https://portal.example\u3000"),
       "https://portal.example/"},
      {"http loopback with port and path", std::string("http://127.0.0.1:1420/app/start?x=1"),
       "http://127.0.0.1:1420/app/start?x=1"},
      {"IDN host", std::string("https://портал.рф"), "https://xn--80awhdgm.xn--p1ai/"},
      {"bare host", std::string("portal.example.com"), ""},
      {"relative path", std::string("/portal"), ""},
      {"scheme alone", std::string("https://"), ""},
      {"invalid host", std::string("https://exa mple.com/"), ""},
      {"not UTF-8", std::string("https://portal.example/\xFF"), ""},
      {"ftp", std::string("ftp://files.example.com"), "ftp://files.example.com/"},
      {"host:port without scheme", std::string("portal.example.com:8443"),
       "portal.example.com:8443"},
  };
  for (const auto& c : cases) {
    // The nullopt branch stands for an unset variable; a present value, even an empty one, is
    // passed as a string_view and still ends at the default.
    const auto address = c.value ? resolve_portal_url_from(std::string_view(*c.value))
                                 : resolve_portal_url_from(std::nullopt);
    EXPECT_EQ(address.href(), c.href.empty() ? default_href() : c.href) << c.what;
  }
}

// A non-default port stays in the origin as a number, while https on 443 leaves the port empty.
TEST(PortalAddress, OriginOfResolvedAddresses) {
  const auto loopback = resolve_portal_url_from("http://127.0.0.1:1420/app");
  const auto origin = loopback.origin();
  EXPECT_FALSE(origin.opaque);
  EXPECT_EQ(origin.scheme, "http");
  EXPECT_EQ(origin.host.serialize(), "127.0.0.1");
  EXPECT_EQ(origin.port, 1420);

  // The blanks are trimmed, the capitals lowered and 443 dropped, so the origin serializes with
  // neither port nor capitals.
  const auto https = resolve_portal_url_from(" https://Portal.Example:443 ");
  EXPECT_EQ(https.origin().serialize(), "https://portal.example");
  EXPECT_FALSE(https.origin().port);

  // A host name taken for a scheme: the address has an opaque origin that no
  // page shares, not even the address itself.
  const auto odd = resolve_portal_url_from("portal.example.com:8443");
  // The text before the first colon becomes the scheme and the rest the path.
  EXPECT_EQ(odd.scheme, "portal.example.com");
  EXPECT_EQ(odd.pathname(), "8443");
  EXPECT_TRUE(odd.origin().opaque);
  EXPECT_FALSE(odd.origin() == odd.origin());
}

// The one test that goes through the process environment.
TEST(PortalAddress, ReadsTheEnvironmentVariable) {
  // The old value is copied first, since the pointer getenv returns may not stay valid after
  // setenv changes the variable.
  const char* saved = std::getenv("LARKSPIRE_PORTAL_URL");
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;

  // The blanks around the value check that resolve_portal_url trims just as
  // resolve_portal_url_from does.
  ASSERT_EQ(setenv("LARKSPIRE_PORTAL_URL", " http://127.0.0.1:1420/dev ", 1), 0);
  EXPECT_EQ(resolve_portal_url().href(), "http://127.0.0.1:1420/dev");
  ASSERT_EQ(unsetenv("LARKSPIRE_PORTAL_URL"), 0);
  EXPECT_EQ(resolve_portal_url().href(), default_href());

  // If the variable was unset to begin with, the unsetenv above already left it so; only a prior
  // value needs restoring.
  if (previous) setenv("LARKSPIRE_PORTAL_URL", previous->c_str(), 1);
}

// Dot segments are removed, including percent-encoded ones in either case, and "/.." stops at the
// root. Blanks, quotes and non-ASCII letters are percent-encoded as UTF-8. Empty "?" or "#"
// markers are kept, and "/@host" stays a plain path on the portal.
TEST(NormalizePortalHref, AcceptsRootRelativeLinks) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/", "/"},
      {"/messages?conversation=42#m-17", "/messages?conversation=42#m-17"},
      {"/a/b/../c", "/a/c"},
      {"/a/./b/%2e%2E/c", "/a/c"},
      {"/..", "/"},
      {"/with blank", "/with%20blank"},
      {"/search?q=a b", "/search?q=a%20b"},
      {"/page?", "/page?"},
      {"/page#", "/page#"},
      {"/page?#", "/page?#"},
      {"/заявки", "/%D0%B7%D0%B0%D1%8F%D0%B2%D0%BA%D0%B8"},
      {"/@other.example/x", "/@other.example/x"},
      {"/x?a='b'", "/x?a=%27b%27"},
  };
  for (const auto& [href, expected] : cases) {
    EXPECT_EQ(normalize_portal_href(href), expected) << href;
  }
}

// Only a single leading slash followed by printable text is accepted. Relative, blank-led, scheme
// and network-path links are refused, as are backslashes, C0 and C1 controls, DEL, NUL and invalid
// UTF-8.
TEST(NormalizePortalHref, RefusesEverythingElse) {
  const std::vector<std::string> refused = {
      "",
      "messages",
      " /messages",
      "//other.example/x",
      "https://other.example/",
      "javascript:alert(1)",
      "/a\\b",
      "\\/x",
      "/a\nb",
      "/a\tb",
      "/a\rb",
      "/a\u0085b",
      "/a\u009Fb",
      "/a\x7F",
      std::string("/a\0b", 4),
      "/a\xFF",
      // Dot segments that would leave a network-path reference ("//host/...").
      "/.//other.example/x",
      "/a/..//other.example/x",
      "/%2e//other.example",
  };
  for (const auto& href : refused) {
    // A refused link gives an empty result, which EXPECT_FALSE reads as false.
    EXPECT_FALSE(normalize_portal_href(href)) << href;
  }
}

}  // namespace
