// The larkspire-update developer command, run as a publisher would.
#include <gtest/gtest.h>

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "test_support.h"
#include "update/verify/base64.h"

#ifdef LARKSPIRE_UPDATE_CLI

namespace larkspire::update {
namespace {

using testing::release_keys;
using testing::run_command;
using testing::TempDir;

// The signature and key are given either inline as base64 or as @file. The command prints ok and
// exits 0, or exits 1 with the display text.
TEST(LarkspireUpdateCommand, VerifyPrintsOkOrTheDisplayText) {
  TempDir dir;
  const std::string package = "package bytes for the command";
  testing::write_file(dir / "package.tar.gz", package);
  // The signed comment carries version:0.2.0, which --version is checked against; the tab
  // separates it from the timestamp field.
  const std::string signature = release_keys().sign(dir / "package.tar.gz", "timestamp:1\tversion:0.2.0");
  // The trailing newline shows that a line end in an @file is accepted.
  testing::write_file(dir / "signature.b64", signature + "\n");
  testing::write_file(dir / "pubkey.b64", release_keys().pubkey_base64() + "\n");
  testing::write_file(dir / "changed.tar.gz", package + "!");
  // The files minisign wrote, as they are: the command encodes them itself.
  const auto raw_signature = decode_base64(signature);
  const auto raw_pubkey = decode_base64(release_keys().pubkey_base64());
  testing::write_file(dir / "package.tar.gz.minisig", std::string(raw_signature->begin(), raw_signature->end()));
  testing::write_file(dir / "release.pub", std::string(raw_pubkey->begin(), raw_pubkey->end()));

  struct Case {
    std::vector<std::string> arguments;
    int exit_code;
    std::string output;
  };
  const std::string file = (dir / "package.tar.gz").string();
  // With --require-signed-version a leading "v" in --version still matches the signed 0.2.0. A
  // package changed by one byte, a different key and a different version each give their own text.
  const Case cases[] = {
      {{"--package", file, "--signature", "@" + (dir / "signature.b64").string(), "--pubkey",
        "@" + (dir / "pubkey.b64").string(), "--version", "0.2.0"},
       0, "ok\n"},
      {{"--package", file, "--signature", "@" + (dir / "package.tar.gz.minisig").string(), "--pubkey",
        "@" + (dir / "release.pub").string(), "--version", "0.2.0"},
       0, "ok\n"},
      {{"--package", file, "--signature", signature, "--pubkey", release_keys().pubkey_base64(), "--version",
        "v0.2.0", "--require-signed-version"},
       0, "ok\n"},
      {{"--package", (dir / "changed.tar.gz").string(), "--signature", signature, "--pubkey",
        release_keys().pubkey_base64(), "--version", "0.2.0"},
       1, "The signature verification failed\n"},
      {{"--package", file, "--signature", signature, "--pubkey", testing::other_keys().pubkey_base64(), "--version",
        "0.2.0"},
       1, "The signature was created with a different key than the one provided\n"},
      {{"--package", file, "--signature", signature, "--pubkey", release_keys().pubkey_base64(), "--version",
        "0.3.0"},
       1,
       "The update was signed for version 0.2.0 but the update endpoint announced version 0.3.0. The endpoint "
       "response may have been tampered with to force installing a different release.\n"},
  };
  for (const auto& c : cases) {
    // argv[0] is the built command's path from the LARKSPIRE_UPDATE_CLI macro, without which this
    // whole file compiles to nothing.
    std::vector<std::string> argv = {LARKSPIRE_UPDATE_CLI, "verify"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const auto result = run_command(argv);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.output;
    EXPECT_EQ(result.output, c.output);
  }
  // Leaving out the signature, key and version is a usage error, exit code 2, apart from a failed
  // verification's 1.
  EXPECT_EQ(run_command({LARKSPIRE_UPDATE_CLI, "verify", "--package", file}).exit_code, 2);
}

TEST(LarkspireUpdateCommand, CheckAndDownloadAgainstAnHttpsFeed) {
  // no_proxy set to "*" keeps any proxy in the environment from coming between the command and the
  // local server.
  setenv("no_proxy", "*", 1);
  TempDir dir;
  const auto certificate = testing::make_test_certificate(dir.path());
  testing::FeedServer server(certificate);
  ASSERT_TRUE(server.running());
  const std::string package = "the package of version 0.2.0";
  testing::write_file(dir / "package.tar.gz", package);
  const std::string signature = release_keys().sign(dir / "package.tar.gz", "version:0.2.0");
  const nlohmann::json manifest = {
      {"version", "0.2.0"},
      {"notes", "Fixes"},
      {"platforms", {{"linux-aarch64", {{"url", server.origin() + "/package.tar.gz"}, {"signature", signature}}}}}};
  server.set_routes(nlohmann::json{{"/feed/linux-aarch64.json", {{"body", manifest.dump()}}},
                                   {"/package.tar.gz", {{"body_file", (dir / "package.tar.gz").string()}}}}
                        .dump());
  // With target linux and arch aarch64, the template {{target}}-{{arch}} becomes
  // /feed/linux-aarch64.json, the route the server answers. The test certificate is accepted
  // through --ca-file.
  const std::vector<std::string> base = {LARKSPIRE_UPDATE_CLI, "check", "--endpoint",
                                         server.origin() + "/feed/{{target}}-{{arch}}.json", "--ca-file",
                                         certificate.cert.string(), "--arch", "aarch64"};

  auto checked = run_command(base);
  ASSERT_EQ(checked.exit_code, 0) << checked.output;
  const auto offer = nlohmann::json::parse(checked.output);
  EXPECT_EQ(offer["version"], "0.2.0");
  EXPECT_EQ(offer["target"], "linux-aarch64");
  EXPECT_EQ(offer["download_url"], server.origin() + "/package.tar.gz");
  EXPECT_EQ(offer["signature"], signature);
  EXPECT_EQ(offer["notes"], "Fixes");
  // The manifest has no pub_date, so the offer carries null rather than leaving the field out.
  EXPECT_TRUE(offer["pub_date"].is_null());

  auto up_to_date = base;
  // A current version equal to the offered one gives "no update" and still exit code 0.
  up_to_date.insert(up_to_date.end(), {"--current-version", "0.2.0"});
  const auto none = run_command(up_to_date);
  EXPECT_EQ(none.exit_code, 0);
  EXPECT_EQ(none.output, "no update\n");

  auto download = base;
  // --download fetches the package and checks it against the given key; the output reports the
  // verified size, here the package string's length.
  download.insert(download.end(), {"--download", "--pubkey", release_keys().pubkey_base64()});
  const auto downloaded = run_command(download);
  EXPECT_EQ(downloaded.exit_code, 0) << downloaded.output;
  EXPECT_NE(downloaded.output.find("verified package: " + std::to_string(package.size()) + " bytes\n"),
            std::string::npos)
      << downloaded.output;

  auto wrong_key = base;
  wrong_key.insert(wrong_key.end(), {"--download", "--pubkey", testing::other_keys().pubkey_base64()});
  const auto refused = run_command(wrong_key);
  // The failure text comes last in the output, after whatever the download step printed.
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_TRUE(refused.output.ends_with("The signature was created with a different key than the one provided\n"))
      << refused.output;

  auto unknown_arch = base;
  // The last argument is the arch value, so only the architecture changes.
  unknown_arch.back() = "riscv64";
  const auto unsupported = run_command(unknown_arch);
  EXPECT_EQ(unsupported.exit_code, 1);
  EXPECT_EQ(unsupported.output,
            "Unsupported application architecture, expected one of `x86`, `x86_64`, `arm` or `aarch64`.\n");
}

TEST(LarkspireUpdateCommand, CheckFollowsTheDesktopsProxySettings) {
  // The desktop's settings in a key file of this test's own (GNOME's proxy resolver
  // reads them through GSettings), and an environment proxy that must lose to them.
  testing::FeedServer server;
  ASSERT_TRUE(server.running());
  // The relay forwards its connections to the feed server and records the destination each client
  // asked it for.
  testing::SocksRelay socks(server.port());
  ASSERT_NE(socks.port(), 0);
  const std::string port = std::to_string(server.port());
  // An HTTP proxy on a closed port: a request sent to it would fail, so the environment proxy must
  // not be used in the manual cases.
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(testing::closed_port());
  // ignore-hosts is an empty string array in GVariant text form, so no host bypasses the manual
  // proxy.
  const std::string manual = "[system/proxy]\nmode='manual'\nignore-hosts=@as []\n";
  struct Case {
    std::string name;
    std::string settings;         // the org.gnome.system.proxy key file
    std::string environment_proxy;
    std::string endpoint;
    std::string requested_path;   // as the server saw it: absolute only through an HTTP proxy
    std::string socks_destination;  // what the SOCKS proxy was asked for, if it was
  } cases[] = {
      {"manual http proxy", manual + "[system/proxy/http]\nhost='127.0.0.1'\nport=" + port + "\n", dead_proxy,
       "http://updates.invalid/feed/{{target}}-{{arch}}.json", "http://updates.invalid/feed/linux-x86_64.json", ""},
      {"no proxy, although the environment names one", "[system/proxy]\nmode='none'\n",
       "http://127.0.0.1:" + port, "http://127.0.0.1:" + port + "/feed/{{target}}-{{arch}}.json",
       "/feed/linux-x86_64.json", ""},
      // The name is left to the SOCKS proxy, which alone can resolve it.
      {"manual SOCKS proxy", manual + "[system/proxy/socks]\nhost='127.0.0.1'\nport=" + std::to_string(socks.port()) +
           "\n",
       dead_proxy, "http://updates.invalid/feed/{{target}}-{{arch}}.json", "/feed/linux-x86_64.json",
       "updates.invalid:80"},
  };
  for (const Case& c : cases) {
    TempDir config;
    std::filesystem::create_directories(config / "glib-2.0/settings");
    testing::write_file(config / "glib-2.0/settings/keyfile", c.settings);
    // The route is keyed by the path the server should see, and its 204 answer makes the command
    // print "no update".
    server.set_routes(nlohmann::json{{c.requested_path, {{"status", 204}}}}.dump());
    // Cleared each case, so the single expected request is this case's own.
    server.clear_requests();
    // env -u drops any no_proxy, including the one the previous test set in this process. The
    // GSettings variables point the command at this case's key file as the GNOME desktop settings.
    const auto result =
        run_command({"/usr/bin/env", "-u", "no_proxy", "-u", "NO_PROXY", "GSETTINGS_BACKEND=keyfile",
                     "XDG_CONFIG_HOME=" + config.path().string(), "XDG_CURRENT_DESKTOP=GNOME",
                     "http_proxy=" + c.environment_proxy, "HTTP_PROXY=" + c.environment_proxy, LARKSPIRE_UPDATE_CLI,
                     "check", "--endpoint", c.endpoint, "--arch", "x86_64", "--target", "linux"});
    EXPECT_EQ(result.output, "no update\n") << c.name;
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u) << c.name;
    // Through the HTTP proxy the server sees the absolute URL; directly or through SOCKS it sees
    // only the path.
    EXPECT_EQ(nlohmann::json::parse(requests[0])["path"], c.requested_path) << c.name;
    // In the SOCKS case the relay must have been asked for the unresolved host name with port 80.
    if (!c.socks_destination.empty()) {
      EXPECT_EQ(socks.destinations(), std::vector<std::string>{c.socks_destination}) << c.name;
    }
  }
}

}  // namespace
}  // namespace larkspire::update

#endif
