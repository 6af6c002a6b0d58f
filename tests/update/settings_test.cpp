// Reading the updater settings and building the update client.
#include <gtest/gtest.h>

#include <larkspire/build_config.h>

#include "update/check/settings.h"
#include "update/check/update_service.h"

namespace larkspire::update {
namespace {

using nlohmann::json;

TEST(UpdaterSettings, DefaultsAndBothSpellingsOfEveryKey) {
  const auto defaults = read_updater_settings(json{{"pubkey", "KEY"}});
  ASSERT_TRUE(defaults.has_value()) << defaults.error().display();
  EXPECT_TRUE(defaults->endpoints.empty());
  EXPECT_EQ(defaults->pubkey, "KEY");
  EXPECT_FALSE(defaults->dangerous_insecure_transport_protocol || defaults->dangerous_accept_invalid_certs ||
               defaults->dangerous_accept_invalid_hostnames || defaults->require_signed_version ||
               defaults->allow_downgrades);
  EXPECT_FALSE(defaults->windows.has_value());
  EXPECT_EQ(defaults->max_package_bytes, std::uint64_t{1} << 30);

  for (bool kebab : {false, true}) {
    SCOPED_TRACE(kebab ? "kebab-case" : "camelCase");
    const json section = {
        {"endpoints", json::array({"http://127.0.0.1:8080/{{target}}.json", "https://feed.example/x.json"})},
        {"pubkey", "KEY"},
        {kebab ? "dangerous-insecure-transport-protocol" : "dangerousInsecureTransportProtocol", true},
        {kebab ? "dangerous-accept-invalid-certs" : "dangerousAcceptInvalidCerts", true},
        {kebab ? "dangerous-accept-invalid-hostnames" : "dangerousAcceptInvalidHostnames", true},
        {kebab ? "require-signed-version" : "requireSignedVersion", true},
        {"allowDowngrades", true},
        {"windows", {{"installMode", "passive"}, {"installerArgs", json::array({"/S"})}}},
        {"somethingElse", 1},
    };
    const auto settings = read_updater_settings(section);
    ASSERT_TRUE(settings.has_value()) << settings.error().display();
    ASSERT_EQ(settings->endpoints.size(), 2u);
    EXPECT_EQ(settings->endpoints[0].href(), "http://127.0.0.1:8080/%7B%7Btarget%7D%7D.json");
    EXPECT_TRUE(settings->dangerous_insecure_transport_protocol && settings->dangerous_accept_invalid_certs &&
                settings->dangerous_accept_invalid_hostnames && settings->require_signed_version &&
                settings->allow_downgrades);
    EXPECT_EQ(settings->windows->install_mode, "passive");
  }
}

TEST(UpdaterSettings, RefusesInsecureEndpointsAndMalformedValues) {
  struct Case {
    json section;
    std::string expected;
  };
  const std::string insecure = "The configured updater endpoint must use a secure protocol like `https`.";
  const Case cases[] = {
      {{{"pubkey", "K"}, {"endpoints", json::array({"https://a.example/", "http://b.example/"})}}, insecure},
      {{{"pubkey", "K"}, {"endpoints", json::array({"ftp://a.example/"})}}, insecure},
      {{{"pubkey", "K"}, {"endpoints", json::array({"http://a.example/"})}, {"dangerousInsecureTransportProtocol", false}},
       insecure},
      {{{"endpoints", json::array({"https://a.example/"})}}, "missing field `pubkey`"},
      {{{"pubkey", 5}}, "invalid type: the number 5, expected a string for `pubkey`"},
      {{{"pubkey", "K"}, {"endpoints", "https://a.example/"}},
       "invalid type: a string, expected an array of URL strings for `endpoints`"},
      {{{"pubkey", "K"}, {"endpoints", json::array({"not a url"})}}, "invalid updater endpoint URL: not a url"},
      {{{"pubkey", "K"}, {"requireSignedVersion", "yes"}},
       "invalid type: a string, expected a boolean for `requireSignedVersion`"},
      {{{"pubkey", "K"}, {"requireSignedVersion", true}, {"require-signed-version", true}},
       "duplicate field `requireSignedVersion`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.section.dump());
    const auto settings = read_updater_settings(c.section);
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().display(), c.expected);
  }
}

TEST(UpdaterSettings, TheShippedSettingsFollowTheBuild) {
  const auto settings = shipped_updater_settings();
  const bool secure_origin = build::kPortalOrigin.starts_with("https://");
  if (!secure_origin && !build::kUpdaterInsecureTransport) {
    // A plain-http origin without the insecure flag must stop start-up.
    ASSERT_FALSE(settings.has_value());
    EXPECT_EQ(settings.error().kind(), UpdateErrorKind::InsecureEndpoint);
    return;
  }
  ASSERT_TRUE(settings.has_value()) << settings.error().display();
  ASSERT_EQ(settings->endpoints.size(), 1u);
  EXPECT_EQ(settings->endpoints[0].href(),
            std::string(build::kPortalOrigin) + "/downloads/apps/updates/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D.json");
  EXPECT_EQ(settings->pubkey.size(), 152u);
  EXPECT_EQ(settings->pubkey, build::kUpdaterPubkey);
  EXPECT_EQ(settings->dangerous_insecure_transport_protocol, build::kUpdaterInsecureTransport);
  EXPECT_TRUE(settings->require_signed_version);
  EXPECT_FALSE(settings->allow_downgrades);
  EXPECT_EQ(settings->windows->install_mode, "passive");
}

TEST(InstallTarget, OnlyTheAppDirThatHoldsUsrBin) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/Larkspire.AppDir/usr/bin/larkspire-portal", "/opt/Larkspire.AppDir"},
      {"/tmp/.mount_x/Larkspire.AppDir/usr/bin/larkspire-portal", "/tmp/.mount_x/Larkspire.AppDir"},
      {"/usr/bin/larkspire-portal", nullptr},
      {"/usr/local/bin/larkspire-portal", nullptr},
      {"/home/u/build/larkspire-portal", nullptr},
      {"/opt/Larkspire.AppDir/usr/bin/sub/larkspire-portal", nullptr},
      {"/opt/Larkspire.appdir/usr/bin/larkspire-portal", nullptr},
      {"/.AppDir/usr/bin/larkspire-portal", nullptr},
      {"larkspire-portal", nullptr},
  };
  for (const auto& [executable, expected] : cases) {
    SCOPED_TRACE(executable);
    const auto target = install_target_for(executable);
    if (expected != nullptr) {
      ASSERT_TRUE(target.has_value());
      EXPECT_EQ(target->string(), expected);
    } else {
      ASSERT_FALSE(target.has_value());
      EXPECT_EQ(target.error().display(), "Failed to determine updater package extract path.");
    }
  }
}

TEST(UpdateServiceBuild, NeedsEndpointsAndAnInstallTarget) {
  UpdaterSettings settings;
  settings.pubkey = "K";
  UpdateEnvironment environment;
  environment.executable_path = "/opt/Larkspire.AppDir/usr/bin/larkspire-portal";
  environment.os = "linux";
  environment.arch = "x86_64";

  const auto without_endpoints = UpdateService::create(settings, environment);
  ASSERT_FALSE(without_endpoints.has_value());
  EXPECT_EQ(without_endpoints.error().display(), "Updater does not have any endpoints set.");

  settings.endpoints.push_back(*url::parse("https://feed.example/{{target}}.json"));
  const auto built = UpdateService::create(settings, environment);
  ASSERT_TRUE(built.has_value()) << built.error().display();
  EXPECT_EQ(built->install_target(), "/opt/Larkspire.AppDir");

  environment.executable_path = "/usr/bin/larkspire-portal";
  const auto outside_appdir = UpdateService::create(settings, environment);
  ASSERT_FALSE(outside_appdir.has_value());
  EXPECT_EQ(outside_appdir.error().kind(), UpdateErrorKind::NoInstallTarget);

  const auto running = running_environment();
  ASSERT_TRUE(running.has_value());
  EXPECT_EQ(running->current_version.to_string(), build::kVersion);
  EXPECT_EQ(running->os, "linux");
  EXPECT_FALSE(running->executable_path.empty());
}

}  // namespace
}  // namespace larkspire::update
