#include "update/check/http_client.h"

#include <gtest/gtest.h>

namespace larkspire::update {
namespace {

TEST(ProxyChoice, HandsTheDesktopsAnswerToLibcurl) {
  struct Case {
    std::vector<std::string> answer;
    std::optional<std::string> expected;
  } cases[] = {
      // A direct answer overrides http_proxy and the like in the environment.
      {{"direct://"}, ""},
      {{"http://proxy.corp:3128"}, "http://proxy.corp:3128"},
      {{"http://user:secret@proxy.corp:3128"}, "http://user:secret@proxy.corp:3128"},
      {{"https://proxy.corp:443"}, "https://proxy.corp:443"},
      // SOCKS names are resolved at the proxy, as GIO does for SOCKS 5 and 4a.
      {{"socks5://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
      {{"socks://127.0.0.1:1080"}, "socks5h://127.0.0.1:1080"},
      {{"socks4a://127.0.0.1:1080"}, "socks4a://127.0.0.1:1080"},
      {{"socks4://127.0.0.1:1080"}, "socks4://127.0.0.1:1080"},
      {{"SOCKS5://Proxy:1080"}, "socks5h://Proxy:1080"},
      // The first entry libcurl can use wins; the rest are fall-backs libcurl does not try.
      {{"ftp://proxy:21", "http://proxy.corp:8080", "direct://"}, "http://proxy.corp:8080"},
      {{"socks5://a:1", "socks4a://a:1", "socks4://a:1"}, "socks5h://a:1"},
      {{"direct://", "http://proxy.corp:8080"}, ""},
      // Nothing usable, or the resolver failed: libcurl's own default.
      {{}, std::nullopt},
      {{"ftp://proxy:21"}, std::nullopt},
      {{"not a uri"}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(curl_proxy_for(c.answer), c.expected) << (c.answer.empty() ? "(empty)" : c.answer.front());
  }
}

}  // namespace
}  // namespace larkspire::update
