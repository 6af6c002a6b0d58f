/*
 * Implements the test helpers: temporary folders that are removed when destroyed, whole-file reads
 * and writes, child processes run without a shell, minisign keys and signatures, an openssl
 * certificate, and two loopback Python scripts. Every child is started by spawn and reaped by
 * wait_with_deadline, which kills it with SIGKILL once its deadline passes. run_command collects a
 * child's combined output through one pipe until end-of-file or the deadline. FeedServer and
 * SocksRelay read their port from the script's first "PORT n" line. They exchange routes and logs
 * with their scripts only through files in their own TempDir, and their destructors send SIGTERM
 * before reaping.
 */
#include "test_support.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "update/verify/base64.h"

namespace larkspire::update::testing {
namespace {

// Scripts are run through this absolute interpreter path because spawn uses execv, which does not
// search PATH.
constexpr const char* kPython = "/usr/bin/python3";

// Waits for the child, killing it once `deadline` has passed.
int wait_with_deadline(pid_t pid, std::chrono::steady_clock::time_point deadline) {
  int status = 0;
  // Polls with WNOHANG every 5 ms. The answer is the exit code, or -1 when waitpid fails, the
  // deadline passes or a signal ended the child; a child exiting with 3 gives 3.
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This blocking wait reaps the killed child so that no zombie is left.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

pid_t spawn(const std::vector<std::string>& argv, int stdout_fd, int stderr_fd) {
  std::vector<char*> args;
  // execv takes non-const pointers but never writes through them; the strings live in argv until
  // exec.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The child reads end-of-file on stdin instead of inheriting the test's input.
    const int null_fd = open("/dev/null", O_RDONLY);
    dup2(null_fd, STDIN_FILENO);
    dup2(stdout_fd, STDOUT_FILENO);
    dup2(stderr_fd, STDERR_FILENO);
    execv(args[0], args.data());
    // Reached only when execv fails; run_command then reports exit code 127.
    _exit(127);
  }
  return pid;
}

}  // namespace

TempDir::TempDir() {
  std::random_device random;
  const auto base = std::filesystem::temp_directory_path();
  // Random names may collide. create_directory answers false for an existing folder, so up to 100
  // names are tried before throwing.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto candidate = base / ("larkspire-update-test-" + std::to_string(random()));
    if (std::filesystem::create_directory(candidate)) {
      path_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

void write_file(const std::filesystem::path& path, std::string_view contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

std::vector<std::uint8_t> to_bytes(std::string_view text) { return {text.begin(), text.end()}; }

CommandResult run_command(const std::vector<std::string>& argv, int timeout_seconds) {
  int pipe_fds[2];
  // A failed pipe returns the default result: exit code -1 and no output.
  if (pipe(pipe_fds) != 0) return {};
  // stdout and stderr share one write end, so output holds them interleaved in arrival order.
  const pid_t pid = spawn(argv, pipe_fds[1], pipe_fds[1]);
  // The parent closes its write end so that read sees end-of-file once the child's copies are
  // closed.
  close(pipe_fds[1]);
  CommandResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_seconds);
  char buffer[4096];
  while (true) {
    pollfd watched{pipe_fds[0], POLLIN, 0};
    const int remaining_ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
    // Stops on the deadline, a poll timeout or a poll error; with 60 seconds left, poll waits at
    // most 60000 ms.
    if (remaining_ms <= 0 || poll(&watched, 1, remaining_ms) <= 0) break;
    const ssize_t count = read(pipe_fds[0], buffer, sizeof buffer);
    if (count <= 0) break;
    result.output.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipe_fds[0]);
  // wait_with_deadline kills a child still running past the deadline; a failed fork (pid -1) gives
  // -1.
  result.exit_code = pid > 0 ? wait_with_deadline(pid, deadline) : -1;
  return result;
}

MinisignKeys::MinisignKeys() {
  // -W makes a key without a password and -f overwrites existing files; both files live in this
  // object's own folder.
  const auto generated = run_command({"/usr/bin/minisign", "-G", "-W", "-f", "-p", (dir_ / "key.pub").string(),
                                      "-s", (dir_ / "key.sec").string()});
  if (generated.exit_code != 0) throw std::runtime_error("minisign -G failed: " + generated.output);
  pubkey_base64_ = encode_base64(read_file(dir_ / "key.pub"));
}

std::string MinisignKeys::sign(const std::filesystem::path& file, std::string_view trusted_comment,
                               bool legacy) const {
  // Every call writes to the same package.minisig, replacing the previous signature before reading
  // it back.
  const auto signature = dir_ / "package.minisig";
  std::vector<std::string> argv = {"/usr/bin/minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m",
                                   file.string(), "-x", signature.string(), "-t", std::string(trusted_comment)};
  if (legacy) argv.push_back("-l");
  const auto signed_result = run_command(argv);
  if (signed_result.exit_code != 0) throw std::runtime_error("minisign -S failed: " + signed_result.output);
  return encode_base64(read_file(signature));
}

std::string MinisignKeys::sign_bytes(std::string_view contents, std::string_view trusted_comment,
                                     bool legacy) const {
  // Goes through a file because sign takes a path; each call overwrites package.bin.
  const auto file = dir_ / "package.bin";
  write_file(file, contents);
  return sign(file, trusted_comment, legacy);
}

const MinisignKeys& release_keys() {
  // A function-local static, so the pair is generated on the first call and shared by every later
  // test in the binary. other_keys holds a separately generated pair.
  static const MinisignKeys keys;
  return keys;
}

const MinisignKeys& other_keys() {
  static const MinisignKeys keys;
  return keys;
}

TestCertificate make_test_certificate(const std::filesystem::path& dir) {
  TestCertificate certificate{dir / "cert.pem", dir / "key.pem"};
  const auto made = run_command({"/usr/bin/openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1",
                                 "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", certificate.key.string(),
                                 "-out", certificate.cert.string()});
  if (made.exit_code != 0) throw std::runtime_error("openssl req failed: " + made.output);
  return certificate;
}

FeedServer::FeedServer(std::optional<TestCertificate> tls) : tls_(tls.has_value()) {
  // Both files exist before the script starts, so it finds a route table and a log from the
  // outset.
  write_file(dir_ / "routes.json", "{}");
  write_file(dir_ / "requests.log", "");
  std::vector<std::string> argv = {kPython, LARKSPIRE_TEST_DATA_DIR "/update/feed_server.py", "--routes",
                                   (dir_ / "routes.json").string(), "--log", (dir_ / "requests.log").string()};
  if (tls) {
    argv.insert(argv.end(), {"--cert", tls->cert.string(), "--key", tls->key.string()});
  }
  int pipe_fds[2];
  // On failure pid_ stays -1 and port_ stays 0, so running() answers false and the destructor
  // sends no signal.
  if (pipe(pipe_fds) != 0) return;
  const int null_fd = open("/dev/null", O_WRONLY);
  pid_ = spawn(argv, pipe_fds[1], null_fd);
  close(pipe_fds[1]);
  close(null_fd);

  // Bounded wait for the "PORT n" line.
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watched{pipe_fds[0], POLLIN, 0};
    // poll times out every 200 ms, and the loop retries until the 15-second deadline.
    if (poll(&watched, 1, 200) <= 0) continue;
    // End-of-file means the script exited before printing its line.
    if (read(pipe_fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    line += c;
  }
  close(pipe_fds[0]);
  // Only a line starting with "PORT " sets the port, so "PORT 8080" gives 8080; any other line
  // leaves port_ at 0.
  if (line.rfind("PORT ", 0) == 0) port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
}

FeedServer::~FeedServer() {
  if (pid_ > 0) {
    // SIGTERM first; wait_with_deadline sends SIGKILL if the script is still running after five
    // seconds.
    kill(pid_, SIGTERM);
    wait_with_deadline(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
}

std::string FeedServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

void FeedServer::set_routes(std::string_view routes_json) const {
  // Written aside and renamed, so that the server never reads half a file.
  write_file(dir_ / "routes.json.new", routes_json);
  std::filesystem::rename(dir_ / "routes.json.new", dir_ / "routes.json");
}

std::vector<std::string> FeedServer::requests() const {
  std::vector<std::string> lines;
  std::istringstream log(read_file(dir_ / "requests.log"));
  // Blank lines are skipped, so an empty log gives an empty list.
  for (std::string line; std::getline(log, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

void FeedServer::clear_requests() const { write_file(dir_ / "requests.log", ""); }

namespace {

// Starts a loopback script that prints "PORT n" once it listens; the port, or 0.
std::uint16_t start_script(const std::vector<std::string>& argv, pid_t& pid) {
  // On the 15-second timeout the answer is 0 while pid still names the started child, which the
  // caller's destructor then stops.
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 0;
  const int null_fd = open("/dev/null", O_WRONLY);
  pid = spawn(argv, pipe_fds[1], null_fd);
  close(pipe_fds[1]);
  close(null_fd);
  std::string line;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  char c = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd watched{pipe_fds[0], POLLIN, 0};
    if (poll(&watched, 1, 200) <= 0) continue;
    if (read(pipe_fds[0], &c, 1) != 1 || c == '\n') break;
    line += c;
  }
  close(pipe_fds[0]);
  return line.rfind("PORT ", 0) == 0 ? static_cast<std::uint16_t>(std::stoi(line.substr(5))) : 0;
}

}  // namespace

SocksRelay::SocksRelay(std::uint16_t target_port) {
  // Emptied before the script starts, so destinations() lists only this relay's connections.
  write_file(dir_ / "destinations.log", "");
  port_ = start_script({kPython, LARKSPIRE_TEST_DATA_DIR "/update/socks_relay.py", "--to",
                        std::to_string(target_port), "--log", (dir_ / "destinations.log").string()},
                       pid_);
}

SocksRelay::~SocksRelay() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    wait_with_deadline(pid_, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
}

std::vector<std::string> SocksRelay::destinations() const {
  std::vector<std::string> lines;
  std::istringstream log(read_file(dir_ / "destinations.log"));
  for (std::string line; std::getline(log, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

std::uint16_t closed_port() {
  // Binding port 0 on loopback lets the kernel pick a free port, and getsockname reads it back.
  // The socket never listens and is closed before returning.
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t length = sizeof address;
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

}  // namespace larkspire::update::testing
