// The update client against real loopback servers: an HTTPS feed with a
// certificate made at test time, and plain HTTP for the insecure-transport cases.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <cstdlib>
#include <memory>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "update/check/update_check.h"
#include "update/check/update_service.h"

namespace larkspire::update {
namespace {

using nlohmann::json;
using testing::FeedServer;
using testing::release_keys;
using testing::TempDir;

// Suite fixture shared by every UpdateFeed test: one temporary directory, one generated
// certificate, an HTTPS and a plain HTTP loopback server, the package bytes and their signature.
// All are built once in SetUpTestSuite, held through static raw pointers and freed in
// TearDownTestSuite, so each test sees the same servers and only swaps their routes.
class UpdateFeed : public ::testing::Test {
 protected:
  // Order matters: the certificate is written into dir_, and the HTTPS server is built from that
  // certificate, so dir_ must exist before the certificate and the certificate before https_.
  static void SetUpTestSuite() {
    // Tests never go through a proxy, whatever the environment says.
    setenv("no_proxy", "*", 1);
    // Setting both the lowercase and uppercase spelling covers whichever one the HTTP stack reads.
    setenv("NO_PROXY", "*", 1);
    dir_ = new TempDir();
    certificate_ = new testing::TestCertificate(testing::make_test_certificate(dir_->path()));
    https_ = new FeedServer(*certificate_);
    http_ = new FeedServer();

    std::string package;
    // Appends numbered lines until the text reaches 300 * 1024 = 307200 bytes, so the final size
    // is just over that. The index keeps each line distinct. The size is large enough that the
    // download test can expect more than one progress chunk.
    for (int i = 0; package.size() < 300 * 1024; ++i) package += "larkspire package block " + std::to_string(i) + "\n";
    package_ = new std::string(package);
    testing::write_file(dir_->path() / "package.tar.gz", package);
    // other.tar.gz shares the package's bytes plus a suffix, so the signature made below over
    // package.tar.gz does not cover it. The verification-failure cases serve this file.
    testing::write_file(dir_->path() / "other.tar.gz", package + "tampered");
    // One signature over package.tar.gz, made with the release key, is reused by every manifest in
    // the suite. The second argument is the tab-separated text passed to sign alongside the file.
    signature_ = new std::string(release_keys().sign(dir_->path() / "package.tar.gz",
                                                     "timestamp:1700000000\tfile:package.tar.gz\tversion:0.2.0"));
  }

  // Deletes the servers before the certificate they were built from, and the directory holding the
  // files last.
  static void TearDownTestSuite() {
    delete https_;
    delete http_;
    delete certificate_;
    delete package_;
    delete signature_;
    delete dir_;
  }

  // ASSERT stops a test when either server failed to start. Clearing the request logs means
  // requests() in a test only holds that test's traffic; the template test expects exactly one.
  void SetUp() override {
    ASSERT_TRUE(https_->running() && http_->running()) << "the loopback servers did not start";
    https_->clear_requests();
    http_->clear_requests();
  }

  // Each endpoint string is parsed and dereferenced, so every string passed in must be a valid
  // URL. The public key matches the key that signed the package, and test_ca_file makes the
  // generated certificate trusted for HTTPS to the loopback server.
  static UpdaterSettings settings_for(const std::vector<std::string>& endpoints) {
    UpdaterSettings settings;
    for (const auto& endpoint : endpoints) settings.endpoints.push_back(*url::parse(endpoint));
    settings.pubkey = release_keys().pubkey_base64();
    settings.test_ca_file = certificate_->cert.string();
    return settings;
  }

  // The executable lies under usr/bin inside an AppDir; the offer test expects the install target
  // to be the AppDir itself, /opt/Larkspire.AppDir. The version string is parsed and dereferenced,
  // so it must be valid semver. The default is 0.1.10.
  static UpdateEnvironment environment(const std::string& current_version = "0.1.10") {
    UpdateEnvironment environment;
    environment.executable_path = "/opt/Larkspire.AppDir/usr/bin/larkspire-portal";
    environment.current_version = *parse_semver(current_version);
    environment.os = "linux";
    environment.arch = "x86_64";
    return environment;
  }

  // EXPECT rather than ASSERT, because gtest's ASSERT cannot be used in a function that returns a
  // value. The built service is moved out of the result.
  static UpdateService service(const UpdaterSettings& settings, const std::string& current_version = "0.1.10") {
    auto built = UpdateService::create(settings, environment(current_version));
    EXPECT_TRUE(built.has_value());
    return std::move(*built);
  }

  // String bodies are sent as they are and other JSON is serialized, so route(404, "gone") serves
  // the text gone, not a quoted JSON string.
  static json route(int status, const json& body) {
    return {{"status", status}, {"body", body.is_string() ? body.get<std::string>() : body.dump()}};
  }

  // The fixed notes and pub_date are read back unchanged by the offer test.
  static json manifest(const std::string& version, const json& platforms) {
    return {{"version", version}, {"notes", "notes"}, {"pub_date", "2024-05-01T12:00:00Z"}, {"platforms", platforms}};
  }

  // Platform entry pointing at the HTTPS server's package.tar.gz with the suite signature.
  static json package_entry() {
    return {{"url", https_->origin() + "/package.tar.gz"}, {"signature", *signature_}};
  }

  // Routes for the package files next to the given feed routes.
  static void serve(const FeedServer& server, json routes) {
    // body_file serves the bytes from disk instead of inline. These two routes overwrite any
    // same-named routes in the argument, which is taken by value.
    routes["/package.tar.gz"] = {{"body_file", (dir_->path() / "package.tar.gz").string()}};
    routes["/other.tar.gz"] = {{"body_file", (dir_->path() / "other.tar.gz").string()}};
    // The whole table goes to the server as one JSON string.
    server.set_routes(routes.dump());
  }

  // Checks a feed whose manifest announces `download_url`, and answers the offer.
  static UpdateOffer offer_for(const std::string& download_url, UpdaterSettings settings = settings_for({})) {
    // Any endpoints in the settings argument are overwritten below, so only its other fields take
    // effect.
    json routes = {{"/feed.json", route(200, manifest("0.2.0", {{"linux-x86_64",
                                                               {{"url", download_url}, {"signature", *signature_}}}}))}};
    serve(*https_, routes);
    settings.endpoints = {*url::parse(https_->origin() + "/feed.json")};
    // A fresh service per call. The offer is only dereferenced after the EXPECT has recorded
    // whether an offer came back.
    const auto offer = service(settings).check_for_update();
    EXPECT_TRUE(offer.has_value() && offer->has_value());
    return **offer;
  }

  // Raw static pointers, null until SetUpTestSuite, so the objects live across every test in the
  // suite.
  static TempDir* dir_;
  static testing::TestCertificate* certificate_;
  static FeedServer* https_;
  static FeedServer* http_;
  static std::string* package_;
  static std::string* signature_;
};

TempDir* UpdateFeed::dir_ = nullptr;
testing::TestCertificate* UpdateFeed::certificate_ = nullptr;
FeedServer* UpdateFeed::https_ = nullptr;
FeedServer* UpdateFeed::http_ = nullptr;
std::string* UpdateFeed::package_ = nullptr;
std::string* UpdateFeed::signature_ = nullptr;

// One row of the endpoint table. Each field is copied into the settings or into the service's
// environment before the check.
struct FeedCase {
  std::string name;
  std::vector<std::string> endpoints;  // paths on the HTTPS server, or "refused"
  json routes;
  std::string current_version = "0.1.10";
  // Copied into settings.allow_downgrades for that case.
  bool allow_downgrades = false;
  // Expected: an offer ("offer <version> <platform key>"), "no offer", or an error display text
  // (a trailing "*" compares a prefix only).
  std::string expected;
};

// Flattens a check result into one comparable string: the error's display text, "no offer" for
// success without an offer, or "offer" followed by the version and the chosen platform key in
// target.
std::string describe(const Result<std::optional<UpdateOffer>, UpdateError>& result) {
  if (!result) return result.error().display();
  if (!*result) return "no offer";
  return "offer " + (*result)->version + " " + (*result)->target;
}

// Table-driven test. Each case re-serves its routes on the shared HTTPS server and builds a fresh
// service, so no state carries over between cases.
TEST_F(UpdateFeed, EndpointLoopVersionRuleAndPlatformKeys) {
  const json entry = package_entry();
  const json good = route(200, manifest("0.2.0", {{"linux-x86_64", entry}}));
  const json undecodable = route(200, json{{"platforms", json::object()}});
  const std::string no_release = "Could not fetch a valid release JSON from the remote";
  // The rows pin down these rules. A refused connection or a 404 passes to the next endpoint, but
  // the refusal or decode error is reported if nothing later answers. A body that is not JSON ends
  // the check. The -app platform key beats the plain key. A flat manifest needs url and signature.
  // Pre-releases rank below their release, build metadata compared higher yields an offer, and
  // downgrades are allowed only when asked, never to an equal version.
  const std::vector<FeedCase> cases = {
      {"204 means no update", {"/a.json"}, {{"/a.json", {{"status", 204}}}}, "0.1.10", false, "no offer"},
      {"404 on the only endpoint", {"/a.json"}, {{"/a.json", route(404, "gone")}}, "0.1.10", false, no_release},
      {"first refuses, second answers", {"refused", "/a.json"}, {{"/a.json", good}}, "0.1.10", false,
       "offer 0.2.0 linux-x86_64"},
      {"only endpoint refuses", {"refused"}, json::object(), "0.1.10", false, "error sending request for url (*"},
      {"404 then an answer", {"/a.json", "/b.json"}, {{"/a.json", route(404, "")}, {"/b.json", good}}, "0.1.10",
       false, "offer 0.2.0 linux-x86_64"},
      {"a refusal is remembered past a 404", {"refused", "/a.json"}, {{"/a.json", route(404, "")}}, "0.1.10", false,
       "error sending request for url (*"},
      {"a body that is not JSON ends the check", {"/a.json", "/b.json"},
       {{"/a.json", route(200, "<html>maintenance</html>")}, {"/b.json", good}}, "0.1.10", false,
       "[json.exception.parse_error.101]*"},
      {"an undecodable manifest lets the next endpoint answer", {"/a.json", "/b.json"},
       {{"/a.json", undecodable}, {"/b.json", good}}, "0.1.10", false, "offer 0.2.0 linux-x86_64"},
      {"an undecodable manifest is remembered past a 404", {"/a.json", "/b.json"},
       {{"/a.json", undecodable}, {"/b.json", route(404, "")}}, "0.1.10", false, "missing field `version`"},
      {"name instead of version", {"/a.json"},
       {{"/a.json", route(200, json{{"name", "0.3.0"}, {"platforms", {{"linux-x86_64", entry}}}})}}, "0.1.10", false,
       "offer 0.3.0 linux-x86_64"},
      {"v0.2.0 with only linux-x86_64", {"/a.json"}, {{"/a.json", route(200, manifest("v0.2.0", {{"linux-x86_64", entry}}))}},
       "0.1.10", false, "offer 0.2.0 linux-x86_64"},
      {"the -app key comes first", {"/a.json"},
       {{"/a.json", route(200, manifest("0.2.0", {{"linux-x86_64", entry}, {"linux-x86_64-app", entry}}))}}, "0.1.10",
       false, "offer 0.2.0 linux-x86_64-app"},
      {"no fallback key", {"/a.json"}, {{"/a.json", route(200, manifest("0.2.0", {{"darwin-x86_64", entry}}))}},
       "0.1.10", false,
       "None of the fallback platforms `[\"linux-x86_64-app\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"flat form", {"/a.json"},
       {{"/a.json", route(200, json{{"version", "0.2.0"}, {"url", entry["url"]}, {"signature", entry["signature"]}})}},
       "0.1.10", false, "offer 0.2.0 linux-x86_64"},
      {"flat form without url", {"/a.json"}, {{"/a.json", route(200, json{{"version", "0.2.0"}})}}, "0.1.10", false,
       "the `url` field was not set on the updater response"},
      {"flat form without signature", {"/a.json"},
       {{"/a.json", route(200, json{{"version", "0.2.0"}, {"url", entry["url"]}})}}, "0.1.10", false,
       "the `signature` field was not set on the updater response"},
      {"bad pub_date", {"/a.json"},
       {{"/a.json", route(200, json{{"version", "0.2.0"}, {"pub_date", "2024-02-30T00:00:00Z"},
                                    {"platforms", {{"linux-x86_64", entry}}}})}},
       "0.1.10", false, "invalid value for `pub_date`: day out of range for the month"},
      {"repeated url in a platform entry", {"/a.json"},
       {{"/a.json", {{"body", R"({"version": "0.2.0", "platforms": {"linux-x86_64": {"url": "https://a.example/",
                                  "url": "https://b.example/", "signature": "s"}}})"}}}},
       "0.1.10", false, "duplicate field `url`"},
      {"equal version", {"/a.json"}, {{"/a.json", route(200, manifest("0.1.10", {{"linux-x86_64", entry}}))}},
       "0.1.10", false, "no offer"},
      {"lower version", {"/a.json"}, {{"/a.json", route(200, manifest("0.1.9", {{"linux-x86_64", entry}}))}}, "0.1.10",
       false, "no offer"},
      {"pre-release of the running version", {"/a.json"},
       {{"/a.json", route(200, manifest("0.1.10-beta.1", {{"linux-x86_64", entry}}))}}, "0.1.10", false, "no offer"},
      {"build metadata breaks the tie", {"/a.json"},
       {{"/a.json", route(200, manifest("0.1.10+build5", {{"linux-x86_64", entry}}))}}, "0.1.10", false,
       "offer 0.1.10+build5 linux-x86_64"},
      {"lower build metadata", {"/a.json"},
       {{"/a.json", route(200, manifest("0.1.10+build5", {{"linux-x86_64", entry}}))}}, "0.1.10+build6", false,
       "no offer"},
      {"downgrade when allowed", {"/a.json"}, {{"/a.json", route(200, manifest("0.1.9", {{"linux-x86_64", entry}}))}},
       "0.1.10", true, "offer 0.1.9 linux-x86_64"},
      {"same version with downgrades allowed", {"/a.json"},
       {{"/a.json", route(200, manifest("0.1.10", {{"linux-x86_64", entry}}))}}, "0.1.10", true, "no offer"},
      {"a feed body that breaks off", {"/a.json", "/b.json"},
       {{"/a.json", {{"body", R"({"version": "0.2.0", "platforms": {)"}, {"mode", "truncate"}}}, {"/b.json", good}},
       "0.1.10", false, "error reading the response body from url (*"},
  };
  const std::string refused = "https://127.0.0.1:" + std::to_string(testing::closed_port()) + "/feed.json";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve(*https_, c.routes);
    std::vector<std::string> endpoints;
    // "refused" maps to that URL. Every other entry is a path appended to the HTTPS server's
    // origin.
    for (const auto& endpoint : c.endpoints) endpoints.push_back(endpoint == "refused" ? refused : https_->origin() + endpoint);
    UpdaterSettings settings = settings_for(endpoints);
    settings.allow_downgrades = c.allow_downgrades;
    const std::string actual = describe(service(settings, c.current_version).check_for_update());
    // A trailing "*" compares only the text before it. For "error sending request for url (*", the
    // first 31 characters are compared, and the URL and cause that follow may vary.
    if (c.expected.ends_with("*")) {
      EXPECT_EQ(actual.substr(0, c.expected.size() - 1), c.expected.substr(0, c.expected.size() - 1)) << actual;
    } else {
      EXPECT_EQ(actual, c.expected);
    }
  }
}

// Checks that each offer field comes from the manifest, the settings or the environment.
TEST_F(UpdateFeed, AnOfferCarriesTheManifestAndTheSettings) {
  const json body = manifest("v0.2.0", {{"linux-x86_64", package_entry()}});
  serve(*https_, {{"/a.json", route(200, body)}});
  UpdaterSettings settings = settings_for({https_->origin() + "/a.json"});
  settings.require_signed_version = true;
  const auto offer = service(settings).check_for_update();
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  const UpdateOffer& o = **offer;
  // The manifest says v0.2.0; the offer carries it without the leading v.
  EXPECT_EQ(o.version, "0.2.0");
  EXPECT_EQ(o.current_version, "0.1.10");
  EXPECT_EQ(o.notes, "notes");
  EXPECT_EQ(o.pub_date->to_string(), "2024-05-01T12:00:00Z");
  EXPECT_EQ(o.download_url.href(), https_->origin() + "/package.tar.gz");
  EXPECT_EQ(o.signature, *signature_);
  // raw_json equals body.dump() because route serialized the same object when serving it.
  EXPECT_EQ(o.raw_json, body.dump());
  EXPECT_EQ(o.pubkey, release_keys().pubkey_base64());
  EXPECT_TRUE(o.require_signed_version);
  EXPECT_EQ(o.install_target, "/opt/Larkspire.AppDir");
}

// Checks endpoint templating and the default request headers against the server's request log.
TEST_F(UpdateFeed, TheRequestCarriesTheTemplateValuesAndHeaders) {
  serve(*https_, {{"/updates/linux-x86_64-app.json", {{"status", 204}}}});
  // The expected path shows the substitutions: target becomes linux, arch becomes x86_64,
  // bundle_type becomes app, and current_version becomes 1.2.0+build5, with its + percent-encoded
  // as %2B in the query.
  const auto settings =
      settings_for({https_->origin() + "/updates/{{target}}-{{arch}}-{{bundle_type}}.json?from={{current_version}}"});
  // A 204 answer gives success with no offer.
  const auto result = service(settings, "1.2.0+build5").check_for_update();
  ASSERT_TRUE(result.has_value()) << result.error().display();
  EXPECT_FALSE(result->has_value());

  // Each logged request is a JSON string with the path and a headers object.
  const auto requests = https_->requests();
  ASSERT_EQ(requests.size(), 1u);
  const json request = json::parse(requests[0]);
  EXPECT_EQ(request["path"], "/updates/linux-x86_64-app.json?from=1.2.0%2Bbuild5");
  EXPECT_EQ(request["headers"]["Accept"], "application/json");
  // The User-Agent stays larkspire-updater/0.1.10 even though this service runs as 1.2.0+build5,
  // so it does not come from current_version.
  EXPECT_EQ(request["headers"]["User-Agent"], "larkspire-updater/0.1.10");

  // A header set in code wins over the default Accept.
  UpdateEnvironment custom = environment();
  // The lowercase accept header replaces the default Accept outright, as the next checks show:
  // header names are matched without regard to case.
  custom.headers = {{"accept", "application/vnd.larkspire+json"}, {"X-Channel", "beta"}};
  https_->clear_requests();
  // The create result is dereferenced directly; only success of the check is asserted here.
  ASSERT_TRUE(UpdateService::create(settings, custom)->check_for_update().has_value());
  const json custom_request = json::parse(https_->requests().at(0));
  EXPECT_EQ(custom_request["headers"]["accept"], "application/vnd.larkspire+json");
  EXPECT_FALSE(custom_request["headers"].contains("Accept"));
  EXPECT_EQ(custom_request["headers"]["X-Channel"], "beta");
}

// Checks each of the two dangerous flags lifting its own certificate check while the other check
// stays in force.
TEST_F(UpdateFeed, CertificatesAreCheckedUnlessTheDangerousFlagsSayOtherwise) {
  serve(*https_, {{"/a.json", {{"status", 204}}}});
  UpdaterSettings settings = settings_for({https_->origin() + "/a.json"});
  // Without the test CA the generated certificate is not trusted, so the TLS handshake fails as an
  // Http error.
  settings.test_ca_file.reset();
  const auto untrusted = service(settings).check_for_update();
  ASSERT_FALSE(untrusted.has_value());
  EXPECT_EQ(untrusted.error().kind(), UpdateErrorKind::Http);

  // Accepting invalid certificates lets the same request through, and the 204 gives no offer.
  settings.dangerous_accept_invalid_certs = true;
  const auto accepted = service(settings).check_for_update();
  ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
  EXPECT_FALSE(accepted->has_value());

  // The certificate names 127.0.0.1, not localhost: trusted, but for another host.
  UpdaterSettings by_name = settings_for({"https://localhost:" + std::to_string(https_->port()) + "/a.json"});
  const auto wrong_host = service(by_name).check_for_update();
  ASSERT_FALSE(wrong_host.has_value());
  EXPECT_EQ(wrong_host.error().kind(), UpdateErrorKind::Http);
  // The certificate is trusted again here, since test_ca_file is set; only the host name check is
  // lifted.
  by_name.dangerous_accept_invalid_hostnames = true;
  const auto host_accepted = service(by_name).check_for_update();
  EXPECT_TRUE(host_accepted.has_value()) << host_accepted.error().display();
}

// The insecure flag is read from the JSON key dangerousInsecureTransportProtocol. Without it,
// read_updater_settings refuses an http endpoint; with it, both the feed and the package download
// work over plain HTTP.
TEST_F(UpdateFeed, PlainHttpWithTheInsecureTransportFlag) {
  const auto refused = read_updater_settings(
      json{{"pubkey", release_keys().pubkey_base64()}, {"endpoints", json::array({http_->origin() + "/a.json"})}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "The configured updater endpoint must use a secure protocol like `https`.");

  auto settings = read_updater_settings(json{{"pubkey", release_keys().pubkey_base64()},
                                             {"endpoints", json::array({http_->origin() + "/a.json"})},
                                             {"dangerousInsecureTransportProtocol", true}});
  ASSERT_TRUE(settings.has_value()) << settings.error().display();

  serve(*http_, {{"/a.json", {{"status", 204}}}});
  const auto none = service(*settings).check_for_update();
  ASSERT_TRUE(none.has_value()) << none.error().display();
  EXPECT_FALSE(none->has_value());

  serve(*http_, {{"/a.json", route(200, manifest("0.2.0", {{"linux-x86_64",
                                                           {{"url", http_->origin() + "/package.tar.gz"},
                                                            {"signature", *signature_}}}}))}});
  const auto offer = service(*settings).check_for_update();
  // On failure the message is "no offer" when the check succeeded without an offer, and the error
  // text otherwise.
  ASSERT_TRUE(offer.has_value() && offer->has_value()) << (offer ? "no offer" : offer.error().display());
  const auto package = service(*settings).download_and_verify(**offer);
  ASSERT_TRUE(package.has_value()) << package.error().display();
  EXPECT_EQ(package->size(), package_->size());
}

// The progress callback gets each chunk's length and the optional total. The finish callback must
// run exactly once, after all progress: the EXPECT inside progress fails if any chunk arrives
// after finish.
TEST_F(UpdateFeed, DownloadVerifiesOneBufferAndReportsProgress) {
  const UpdateOffer offer = offer_for(https_->origin() + "/package.tar.gz");
  std::size_t received = 0;
  std::size_t chunks = 0;
  std::optional<std::uint64_t> announced;
  int finished = 0;
  // The offer came from another service instance; download_and_verify works from the offer it is
  // given, at its download_url.
  const auto package = service(settings_for({https_->origin()})).download_and_verify(
      offer,
      [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        ++chunks;
        announced = total;
        EXPECT_EQ(finished, 0);
      },
      [&] { ++finished; });
  ASSERT_TRUE(package.has_value()) << package.error().display();
  EXPECT_EQ(std::string(package->begin(), package->end()), *package_);
  EXPECT_EQ(received, package_->size());
  EXPECT_GT(chunks, 1u);
  EXPECT_EQ(announced, package_->size());
  EXPECT_EQ(finished, 1);

  // back() is the newest request, the download. The download asks for application/octet-stream
  // instead of the feed's application/json.
  const json request = json::parse(https_->requests().back());
  EXPECT_EQ(request["headers"]["Accept"], "application/octet-stream");
  EXPECT_EQ(request["headers"]["User-Agent"], "larkspire-updater/0.1.10");
}

// offer_for served the feed first; the routes are then replaced, so only the unannounced package
// is served for the download.
TEST_F(UpdateFeed, WithoutContentLengthProgressHasNoTotal) {
  const UpdateOffer offer = offer_for(https_->origin() + "/unannounced.tar.gz");
  // no_length sends the body without a Content-Length header, so every progress call should get an
  // empty total.
  serve(*https_, {{"/unannounced.tar.gz", {{"body", *package_}, {"mode", "no_length"}}}});
  std::size_t received = 0;
  bool any_total = false;
  const auto package = service(settings_for({https_->origin()})).download_and_verify(
      offer, [&](std::size_t length, std::optional<std::uint64_t> total) {
        received += length;
        any_total = any_total || total.has_value();
      });
  ASSERT_TRUE(package.has_value()) << package.error().display();
  EXPECT_EQ(received, package_->size());
  EXPECT_FALSE(any_total);
}

// Each case serves a different answer at /download. A failed download must return an error, never
// partial bytes. A redirect target allowed by the transport rules must still verify.
TEST_F(UpdateFeed, DownloadFailuresReturnNoBytes) {
  struct DownloadCase {
    std::string name;
    json download_route;
    std::uint64_t max_package_bytes;
    bool insecure_transport;
    std::string expected;  // a trailing "*" compares a prefix; empty: verified bytes
  };
  const std::string http_package = http_->origin() + "/package.tar.gz";
  // 1 << 20 is 1048576 bytes, the cap named in the endless-body message. The 4096 cap is far below
  // the roughly 300 KiB package, so the announced length alone exceeds it. A redirect to http
  // fails unless insecure transport is allowed.
  const std::vector<DownloadCase> cases = {
      {"500", route(500, "boom"), kDefaultMaxPackageBytes, false,
       "`Download request failed with status: 500 Internal Server Error`"},
      {"404", route(404, ""), kDefaultMaxPackageBytes, false, "`Download request failed with status: 404 Not Found`"},
      {"truncated body", {{"body", *package_}, {"mode", "truncate"}}, kDefaultMaxPackageBytes, false,
       "error reading the response body from url (*"},
      {"a package the signature does not cover", {{"body_file", (dir_->path() / "other.tar.gz").string()}},
       kDefaultMaxPackageBytes, false, "The signature verification failed"},
      {"an endless body", {{"mode", "endless"}}, 1 << 20, false,
       "`Download exceeds the maximum package size of 1048576 bytes`"},
      {"an announced length over the bound", {{"body_file", (dir_->path() / "package.tar.gz").string()}}, 4096, false,
       "`Download exceeds the maximum package size of 4096 bytes`"},
      {"redirect within https", {{"status", 302}, {"location", https_->origin() + "/package.tar.gz"}},
       kDefaultMaxPackageBytes, false, ""},
      {"redirect from https to http refused", {{"status", 302}, {"location", http_package}}, kDefaultMaxPackageBytes,
       false, "error sending request for url (*"},
      {"redirect from https to http with the insecure flag", {{"status", 301}, {"location", http_package}},
       kDefaultMaxPackageBytes, true, ""},
  };
  // Empties the HTTP server's custom routes; serve still adds the package files, so the http
  // redirect target resolves.
  serve(*http_, json::object());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings settings = settings_for({});
    settings.max_package_bytes = c.max_package_bytes;
    settings.dangerous_insecure_transport_protocol = c.insecure_transport;
    json routes = {{"/feed.json", route(200, manifest("0.2.0", {{"linux-x86_64",
                                                                 {{"url", https_->origin() + "/download"},
                                                                  {"signature", *signature_}}}}))},
                   {"/download", c.download_route}};
    serve(*https_, routes);
    settings.endpoints = {*url::parse(https_->origin() + "/feed.json")};
    // One client serves both the check and the download, so the download runs under this case's
    // size cap and transport flag.
    const UpdateService client = service(settings);
    const auto offer = client.check_for_update();
    ASSERT_TRUE(offer.has_value() && offer->has_value());
    bool finished = false;
    const auto package = client.download_and_verify(**offer, {}, [&] { finished = true; });
    if (c.expected.empty()) {
      ASSERT_TRUE(package.has_value()) << package.error().display();
      EXPECT_EQ(package->size(), package_->size());
      continue;
    }
    ASSERT_FALSE(package.has_value());
    const std::string& actual = package.error().display();
    if (c.expected.ends_with("*")) {
      EXPECT_EQ(actual.substr(0, c.expected.size() - 1), c.expected.substr(0, c.expected.size() - 1)) << actual;
    } else {
      EXPECT_EQ(actual, c.expected);
    }
    // The finish callback runs only when the whole body has been read. Of the failing cases, only
    // the signature mismatch reads the full body, so it alone sets finished; a 500 or an oversized
    // body leaves it false.
    EXPECT_EQ(finished, c.expected == "The signature verification failed");
  }
}

// With a one-second stall timeout, a server that stops sending ends the feed read and the package
// download with a body-read error instead of hanging.
TEST_F(UpdateFeed, AStalledServerEndsTheCheckAndTheDownload) {
  UpdaterSettings settings = settings_for({});
  settings.stall_timeout_seconds = 1;
  json routes = {{"/stalled-feed.json", {{"mode", "stall"}}},
                 {"/feed.json", route(200, manifest("0.2.0", {{"linux-x86_64",
                                                              {{"url", https_->origin() + "/stalled-package"},
                                                               {"signature", *signature_}}}}))},
                 {"/stalled-package", {{"mode", "stall"}}}};
  serve(*https_, routes);

  // The stalled feed route answers the check itself.
  settings.endpoints = {*url::parse(https_->origin() + "/stalled-feed.json")};
  const auto stalled_check = service(settings).check_for_update();
  ASSERT_FALSE(stalled_check.has_value());
  EXPECT_NE(stalled_check.error().display().find("error reading the response body"), std::string::npos)
      << stalled_check.error().display();

  // The feed answers normally here, so only the package download meets the stall.
  settings.endpoints = {*url::parse(https_->origin() + "/feed.json")};
  const UpdateService client = service(settings);
  const auto offer = client.check_for_update();
  ASSERT_TRUE(offer.has_value() && offer->has_value());
  const auto package = client.download_and_verify(**offer);
  ASSERT_FALSE(package.has_value());
  EXPECT_NE(package.error().display().find("error reading the response body"), std::string::npos)
      << package.error().display();
}

// The prompt text is Russian and shows both versions. The second check shows markup characters
// inserted unchanged, with no escaping.
TEST(UpdatePrompt, TheMessageNamesBothVersionsAsPlainText) {
  EXPECT_EQ(update_prompt_message("2.0.0", "1.9.3"),
            "Доступна версия 2.0.0 (сейчас установлена 1.9.3).\n\n"
            "Обновить приложение сейчас? После установки оно перезапустится.");
  EXPECT_EQ(update_prompt_message("1.0.0-<b>&x", "1"), "Доступна версия 1.0.0-<b>&x (сейчас установлена 1).\n\n"
                                                       "Обновить приложение сейчас? После установки оно перезапустится.");
}

// Test double for the dialog: it records each question as "<new> over <current>", runs an optional
// hook while asked, and returns a fixed answer, which may be an error.
class ScriptedPrompt : public UpdatePrompt {
 public:
  explicit ScriptedPrompt(Result<bool, std::string> answer, std::function<void()> while_asked = {})
      : answer_(std::move(answer)), while_asked_(std::move(while_asked)) {}
  // The hook runs before the answer is returned, so a close started in it is under way when the
  // check resumes.
  Result<bool, std::string> ask(const std::string& new_version, const std::string& current_version) override {
    asked.push_back(new_version + " over " + current_version);
    if (while_asked_) while_asked_();
    return answer_;
  }
  std::vector<std::string> asked;

 private:
  Result<bool, std::string> answer_;
  std::function<void()> while_asked_;
};

// When the shell's main thread closes the update lifetime during the check.
enum class CloseAt { Never, Prompt, Installation };

// Drives run_update_check end to end with injected client, prompt, installer, relaunch and log
// steps. It compares the questions asked and the event list per case, with the same "*" prefix
// rule as above.
TEST_F(UpdateFeed, TheUpdateCheckFromFeedToRelaunch) {
  struct CheckCase {
    std::string name;
    // A null route, json(), selects the unreachable endpoint instead of the HTTPS server.
    json feed_route;                  // empty: the endpoint refuses connections
    Result<bool, std::string> answer = true;
    bool install_fails = false;
    std::vector<std::string> asked;   // what the prompt was asked
    std::vector<std::string> events;  // log lines, "install <bytes>", "relaunch"
    CloseAt close_at = CloseAt::Never;
  };
  const json offer_with_good_package =
      route(200, manifest("v0.2.0", {{"linux-x86_64", package_entry()}}));
  const json offer_with_tampered_package = route(
      200, manifest("0.2.0", {{"linux-x86_64",
                               {{"url", https_->origin() + "/other.tar.gz"}, {"signature", *signature_}}}}));
  // The install step records the byte count it received, so this line shows the full package
  // reached it.
  const std::string installed = "install " + std::to_string(package_->size());
  // The cases cover consent, refusal and a dialog error; a feed that is old, empty or unreachable;
  // a bad signature; a failed install; and a close during the prompt or during installation. Each
  // failure appears as one log line with its own prefix.
  const std::vector<CheckCase> cases = {
      {"consent installs and relaunches", offer_with_good_package, true, false, {"0.2.0 over 0.1.10"},
       {installed, "relaunch"}},
      {"later does nothing", offer_with_good_package, false, false, {"0.2.0 over 0.1.10"}, {}},
      {"no answer from the dialog", offer_with_good_package, unexpected(std::string("the shell is closing")), false,
       {"0.2.0 over 0.1.10"}, {"dialog join failed: the shell is closing"}},
      {"the running version is announced", route(200, manifest("0.1.10", {{"linux-x86_64", package_entry()}})),
       true, false, {}, {}},
      {"204: nothing new", {{"status", 204}}, true, false, {}, {}},
      {"unreachable feed", json(), true, false, {}, {"check failed: error sending request for url (*"}},
      {"a package the signature does not cover", offer_with_tampered_package, true, false, {"0.2.0 over 0.1.10"},
       {"install failed: The signature verification failed"}},
      {"installation fails", offer_with_good_package, true, true, {"0.2.0 over 0.1.10"},
       {"install failed: Failed to move the new app into place"}},
      {"the shell closes while the prompt is up: nothing is downloaded or installed", offer_with_good_package, true,
       false, {"0.2.0 over 0.1.10"}, {}, CloseAt::Prompt},
      {"the shell closes during the installation: it finishes, and no relaunch follows", offer_with_good_package,
       true, false, {"0.2.0 over 0.1.10"},
       {installed, "installed; the new version runs from the next start (the shell is closing)"},
       CloseAt::Installation},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdaterSettings settings = settings_for({});
    if (c.feed_route.is_null()) {
      settings.endpoints = {*url::parse("https://127.0.0.1:9/feed.json")};
    } else {
      serve(*https_, {{"/feed.json", c.feed_route}});
      settings.endpoints = {*url::parse(https_->origin() + "/feed.json")};
    }
    // A fresh lifetime per case, since a closed lifetime refuses further installations.
    UpdateLifetime lifetime;
    // The main thread's close, which must wait for an installation that has begun.
    std::atomic<bool> closed{false};
    std::thread closer;
    // Starts close() on a second thread and spins until closing() reports true, so the close has
    // begun when this returns. That thread is joined after the check.
    const auto close_now = [&] {
      closer = std::thread([&] {
        lifetime.close();
        closed = true;
      });
      while (!lifetime.closing()) std::this_thread::yield();
    };
    // Only the Prompt case closes while the dialog is up; nullptr becomes an empty std::function,
    // which the prompt skips.
    ScriptedPrompt prompt(c.answer, c.close_at == CloseAt::Prompt ? std::function<void()>(close_now) : nullptr);
    std::vector<std::string> events;
    UpdateCheckSteps steps;
    // make_client captures this case's settings by reference and builds the client from the
    // default environment.
    steps.make_client = [&] { return UpdateService::create(settings, environment()); };
    steps.prompt = &prompt;
    steps.lifetime = &lifetime;
    // In the Installation case the close begins mid-install. After 50 ms the close must still be
    // blocked, because close() waits for an installation that has begun. A failing install returns
    // an Io error instead of recording bytes.
    steps.install = [&](const UpdateOffer&, std::span<const std::uint8_t> bytes) -> Status<UpdateError> {
      if (c.close_at == CloseAt::Installation) {
        close_now();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(closed) << "the shell closed while the installation ran";
      }
      if (c.install_fails) return unexpected(UpdateError(UpdateErrorKind::Io, "Failed to move the new app into place"));
      events.push_back("install " + std::to_string(bytes.size()));
      return {};
    };
    steps.relaunch = [&] { events.push_back("relaunch"); };
    steps.log = [&](const std::string& line) { events.push_back(line); };
    // Runs on this thread; the closer thread, if started, is joined right after.
    run_update_check(steps);
    if (closer.joinable()) closer.join();

    EXPECT_EQ(prompt.asked, c.asked);
    // The first event is printed on a size mismatch to show which path the check took.
    ASSERT_EQ(events.size(), c.events.size()) << (events.empty() ? "" : events.front());
    for (std::size_t i = 0; i < events.size(); ++i) {
      const std::string& wanted = c.events[i];
      if (wanted.ends_with("*")) {
        EXPECT_EQ(events[i].substr(0, wanted.size() - 1), wanted.substr(0, wanted.size() - 1)) << events[i];
      } else {
        EXPECT_EQ(events[i], wanted);
      }
    }
  }
}

// end_installation(true) returning true marks a relaunch under way. close() blocks until
// end_relaunch, shown by closed staying false for 50 ms. Once closed, begin_installation returns
// false.
TEST(UpdateLifetime, ClosingWaitsForARelaunchThatBeganAndStopsWhatHasNot) {
  UpdateLifetime lifetime;
  ASSERT_TRUE(lifetime.begin_installation());
  ASSERT_TRUE(lifetime.end_installation(/*installed=*/true));  // the relaunch is under way
  std::atomic<bool> closed{false};
  std::thread closer([&] {
    lifetime.close();
    closed = true;
  });
  while (!lifetime.closing()) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(closed);
  lifetime.end_relaunch();
  closer.join();
  EXPECT_TRUE(closed);
  // Once closed, nothing begins.
  EXPECT_FALSE(lifetime.begin_installation());
}

// Only make_client and log are set. A client that cannot be built must produce exactly one log
// line, "init failed: " plus the error text, with no further steps.
TEST(UpdateCheck, AClientThatCannotBeBuiltIsLoggedAsInit) {
  std::vector<std::string> lines;
  UpdateCheckSteps steps;
  steps.make_client = []() -> Result<UpdateService, UpdateError> { return unexpected(UpdateError::no_install_target()); };
  steps.log = [&](const std::string& line) { lines.push_back(line); };
  run_update_check(steps);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "init failed: " + UpdateError::no_install_target().display());
}

}  // namespace
}  // namespace larkspire::update
