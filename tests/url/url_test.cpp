// What the conformance data does not cover: byte input that is not UTF-8,
// the value type's host kinds and origins, and inputs long enough to expose
// a quadratic step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace {

namespace url = larkspire::url;
using Kind = url::Host::Kind;

struct ByteCase {
  std::string input;
  std::string href;  // empty: failure
};

TEST(UrlParse, InvalidUtf8IsDecodedWithReplacementFirst) {
  const std::vector<ByteCase> cases = {
      // A lone continuation byte and a truncated sequence in the path and query.
      {"https://example.org/a\x80z", "https://example.org/a%EF%BF%BDz"},
      {"https://example.org/?q=\xE2\x82", "https://example.org/?q=%EF%BF%BD"},
      // One U+FFFD per maximal ill-formed subsequence.
      {"https://example.org/#\xF0\x9F\x98", "https://example.org/#%EF%BF%BD"},
      {"https://example.org/\xC0\xAF", "https://example.org/%EF%BF%BD%EF%BF%BD"},
      // Surrogates encoded in UTF-8 are not scalar values.
      {"https://example.org/\xED\xA0\x80", "https://example.org/%EF%BF%BD%EF%BF%BD%EF%BF%BD"},
      // The tab is removed after decoding, so it still breaks the sequence.
      {"https://example.org/\xC3\t\xA9", "https://example.org/%EF%BF%BD%EF%BF%BD"},
      {"https://example.org/\xC3\xA9", "https://example.org/%C3%A9"},
      // U+FFFD in a domain, raw or percent-encoded bytes that are not UTF-8: failure.
      {"https://exa\xFFmple.org/", ""},
      {"https://exa%FFmple.org/", ""},
      {"https://%C3%A9xample.org/", "https://xn--xample-9ua.org/"},
      // Opaque hosts and opaque paths percent-encode the replacement.
      {"sc://h\xFE/", "sc://h%EF%BF%BD/"},
      {"mailto:\xFF@example.org", "mailto:%EF%BF%BD@example.org"},
      {std::string("https://example.org/\0x", 22), "https://example.org/%00x"},
  };
  for (const auto& c : cases) {
    const auto parsed = url::parse(c.input);
    if (c.href.empty()) {
      EXPECT_FALSE(parsed) << c.input << " gave " << parsed->href();
    } else {
      ASSERT_TRUE(parsed) << c.input;
      EXPECT_EQ(parsed->href(), c.href) << c.input;
    }
  }
}

TEST(UrlParse, HostKindsAndValues) {
  const auto ipv4 = url::parse("http://0x7f.1/");
  ASSERT_TRUE(ipv4);
  EXPECT_EQ(ipv4->host->kind, Kind::Ipv4);
  EXPECT_EQ(ipv4->host->ipv4, 0x7F000001u);
  EXPECT_EQ(ipv4->hostname(), "127.0.0.1");

  const auto ipv6 = url::parse("http://[0:0:0:0:0:ffff:192.168.0.1]:8080/");
  ASSERT_TRUE(ipv6);
  EXPECT_EQ(ipv6->host->kind, Kind::Ipv6);
  EXPECT_EQ(ipv6->host->ipv6[5], 0xFFFF);
  EXPECT_EQ(ipv6->host->ipv6[6], 0xC0A8);
  EXPECT_EQ(ipv6->host_text(), "[::ffff:c0a8:1]:8080");

  const auto domain = url::parse("HTTPS://Пример.РФ/");
  ASSERT_TRUE(domain);
  EXPECT_EQ(domain->host->kind, Kind::Domain);
  EXPECT_EQ(domain->href(), "https://xn--e1afmkfd.xn--p1ai/");

  const auto opaque = url::parse("foo://Host.Example/");
  ASSERT_TRUE(opaque);
  EXPECT_EQ(opaque->host->kind, Kind::Opaque);
  EXPECT_EQ(opaque->hostname(), "Host.Example");

  const auto empty = url::parse("file:///etc/hosts");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->host->kind, Kind::Empty);

  const auto null_host = url::parse("mailto:someone@example.org");
  ASSERT_TRUE(null_host);
  EXPECT_FALSE(null_host->host);
  EXPECT_TRUE(null_host->has_opaque_path);
  EXPECT_EQ(null_host->opaque_path, "someone@example.org");
}

TEST(UrlParse, OriginsAndDefaultPorts) {
  struct Case {
    std::string a, b;
    bool same;
  };
  const std::vector<Case> cases = {
      {"https://portal.example/a", "HTTPS://PORTAL.example:443/b?c", true},
      {"https://portal.example/", "http://portal.example/", false},
      {"https://portal.example/", "https://portal.example:8443/", false},
      {"http://127.0.0.1:1420/", "http://127.1:1420/x", true},
      {"https://xn--e1afmkfd.xn--p1ai/", "https://пример.рф/", true},
      {"ws://a.example/", "http://a.example/", false},
      // Opaque origins are never the same, not even as themselves.
      {"data:text/plain,x", "data:text/plain,x", false},
      {"file:///a", "file:///a", false},
  };
  for (const auto& c : cases) {
    const auto a = url::parse(c.a);
    const auto b = url::parse(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(a->origin() == b->origin(), c.same) << c.a << " vs " << c.b;
  }

  EXPECT_EQ(url::parse("https://a.example:443/")->origin().serialize(), "https://a.example");
  EXPECT_EQ(url::parse("http://[::1]:8080/")->origin().serialize(), "http://[::1]:8080");
  EXPECT_EQ(url::parse("blob:https://a.example:444/uuid")->origin().serialize(),
            "https://a.example:444");
  EXPECT_EQ(url::parse("tel:+7-900")->origin().serialize(), "null");

  EXPECT_EQ(url::default_port("http"), 80);
  EXPECT_EQ(url::default_port("ws"), 80);
  EXPECT_EQ(url::default_port("https"), 443);
  EXPECT_EQ(url::default_port("wss"), 443);
  EXPECT_EQ(url::default_port("ftp"), 21);
  EXPECT_FALSE(url::default_port("file"));
  EXPECT_FALSE(url::default_port("gopher"));
  EXPECT_FALSE(url::default_port("HTTP"));  // schemes are stored lower-case
}

TEST(UrlParse, DomainToAscii) {
  EXPECT_EQ(url::domain_to_ascii("пример.рф"), "xn--e1afmkfd.xn--p1ai");
  EXPECT_EQ(url::domain_to_ascii("Example.COM"), "example.com");
  EXPECT_EQ(url::domain_to_ascii("faß.de"), "xn--fa-hia.de");  // non-transitional
  EXPECT_EQ(url::domain_to_ascii("☕.example"), "xn--53h.example");
  // Hyphen and length checks are off.
  EXPECT_EQ(url::domain_to_ascii("-пример-.рф"), "xn-----nlcluqhd.xn--p1ai");
  EXPECT_EQ(url::domain_to_ascii(std::string(70, 'a') + ".ру"),
            std::string(70, 'a') + ".xn--p1ag");
  // Joiners and bidi are checked; forbidden code points fail.
  EXPECT_FALSE(url::domain_to_ascii("a\u200Cb.пример"));
  EXPECT_FALSE(url::domain_to_ascii("a<b.example"));
  EXPECT_FALSE(url::domain_to_ascii(""));
  EXPECT_FALSE(url::domain_to_ascii("\xFF.example"));
}

// Long runs of dots, slashes, percent signs and at signs parse in linear time
// (a quadratic step would take minutes here and time the test out).
TEST(UrlParse, LongInputsStayLinear) {
  constexpr std::size_t kRepeat = 200000;
  std::string dots = "https://h/";
  for (std::size_t i = 0; i < kRepeat; ++i) dots += "../";
  EXPECT_EQ(url::parse(dots)->href(), "https://h/");

  std::string segments = "https://h/";
  for (std::size_t i = 0; i < kRepeat; ++i) segments += "a/./%2e%2E/b/";
  EXPECT_EQ(url::parse(segments)->path.size(), kRepeat + 1);

  const std::string slashes = "https:" + std::string(kRepeat, '/') + "h" + std::string(kRepeat, '\\');
  EXPECT_EQ(url::parse(slashes)->path.size(), kRepeat);

  const std::string percents = "https://h/" + std::string(kRepeat, '%') + "?" +
                               std::string(kRepeat, '%') + "#" + std::string(kRepeat, '%');
  EXPECT_EQ(url::parse(percents)->href().size(), percents.size());

  const std::string ats = "https://" + std::string(kRepeat, '@') + "h/";
  EXPECT_EQ(url::parse(ats)->username.size(), 3 * (kRepeat - 1));

  const std::string dotted_host = "https://" + std::string(kRepeat, '.') + "1/";
  EXPECT_FALSE(url::parse(dotted_host));

  const std::string long_label = "https://" + std::string(kRepeat, 'a') + ".рф/";
  EXPECT_TRUE(url::parse(long_label));
}

}  // namespace
