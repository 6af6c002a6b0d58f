// Helpers of the update client's tests: temporary folders, child processes,
// minisign fixtures and loopback feed servers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace larkspire::update::testing {

// A fresh folder under the system temporary folder, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view contents);
std::vector<std::uint8_t> to_bytes(std::string_view text);

struct CommandResult {
  int exit_code = -1;
  std::string output;  // standard output and standard error together
};
// Runs argv (no shell) and waits at most `timeout_seconds`; a child that overruns is killed.
CommandResult run_command(const std::vector<std::string>& argv, int timeout_seconds = 60);

// A minisign key pair without password, made by the minisign tool in its own folder.
class MinisignKeys {
 public:
  MinisignKeys();
  // The public key as the updater settings carry it: base64 of the whole .pub file.
  const std::string& pubkey_base64() const { return pubkey_base64_; }
  // Signs `file` with minisign; answers base64 of the whole .minisig file, as a feed
  // carries it. Legacy: the "Ed" form that signs the bytes themselves (minisign -l).
  std::string sign(const std::filesystem::path& file, std::string_view trusted_comment, bool legacy = false) const;
  std::string sign_bytes(std::string_view contents, std::string_view trusted_comment, bool legacy = false) const;

 private:
  TempDir dir_;
  std::string pubkey_base64_;
};

// Two key pairs shared by every test of the binary (key generation takes a moment).
const MinisignKeys& release_keys();
const MinisignKeys& other_keys();

// A self-signed certificate for 127.0.0.1 made with openssl.
struct TestCertificate {
  std::filesystem::path cert;
  std::filesystem::path key;
};
TestCertificate make_test_certificate(const std::filesystem::path& dir);

// The loopback server of tests/data/update/feed_server.py, plain or TLS, on an
// ephemeral port; stopped (and reaped) on destruction.
class FeedServer {
 public:
  explicit FeedServer(std::optional<TestCertificate> tls = std::nullopt);
  ~FeedServer();
  FeedServer(const FeedServer&) = delete;
  FeedServer& operator=(const FeedServer&) = delete;

  bool running() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  // "https://127.0.0.1:PORT" or "http://127.0.0.1:PORT".
  std::string origin() const;
  // Replaces the route table (JSON text, see the script).
  void set_routes(std::string_view routes_json) const;
  // One JSON object per request since the last clear.
  std::vector<std::string> requests() const;
  void clear_requests() const;

 private:
  TempDir dir_;
  bool tls_ = false;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// The SOCKS 5 proxy of tests/data/update/socks_relay.py: every connection goes to
// `target_port` on loopback; the destinations asked for are kept.
class SocksRelay {
 public:
  explicit SocksRelay(std::uint16_t target_port);
  ~SocksRelay();
  SocksRelay(const SocksRelay&) = delete;
  SocksRelay& operator=(const SocksRelay&) = delete;

  std::uint16_t port() const { return port_; }
  // "host:port" per connection, as the client named it.
  std::vector<std::string> destinations() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// A loopback port that nothing listens on.
std::uint16_t closed_port();

}  // namespace larkspire::update::testing
