// larkspire-update: for whoever publishes releases, to check a package signature
// and an update feed with the same code and rules as the shell.
//
//   larkspire-update verify --package FILE --signature TEXT_OR_@FILE --pubkey TEXT_OR_@FILE
//                           --version V [--require-signed-version]
//   larkspire-update check [--endpoint URL] [--current-version V] [--target T] [--arch A]
//                          [--download] [--pubkey TEXT_OR_@FILE] [--ca-file PEM]
//
// A value given as @FILE is read from the file; a file that holds a minisign key or
// signature file itself (not its base64) is encoded as the feed and settings carry it.
// Without --endpoint and --pubkey the build's own endpoint and release key are used.
// --target names the operating system in the feed's keys and templates ("linux",
// "darwin", "windows"); --ca-file trusts the certificates of a PEM file instead of the
// system's (a staging feed with its own certificate authority).
//
//   larkspire-update install --package FILE --target DIR [--signature TEXT_OR_@FILE]
//                            [--max-unpacked-bytes N] [--no-flush]
//
// puts an already verified package in place of the AppDir DIR exactly as the shell's
// update does (no signature check here: that is verify's business) and prints "ok". An
// installation for all users hands the package and its signature (--signature, else
// FILE.minisig) to the installed AppDir's privileged installer, which checks it itself.
// --no-flush skips writing the tree to disk before the swap (the benchmark's comparison).
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <larkspire/build_config.h>

#include "update/verify/base64.h"
#include "update/install/install.h"
#include "update/check/desktop_proxy.h"
#include "update/check/settings.h"
#include "update/verify/signature.h"
#include "update/check/update_service.h"

namespace {

using namespace larkspire;
using namespace larkspire::update;

constexpr int kUsageError = 2;

// Output goes through stdio, not iostreams: setting up the standard streams and their
// locale at start-up is a measurable share of a whole verification run.
void print_line(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
}
void print_line(std::string_view text) { print_line(stdout, text); }

int usage() {
  std::fputs("usage:\n"
             "  larkspire-update verify --package FILE --signature TEXT_OR_@FILE --pubkey TEXT_OR_@FILE\n"
             "                          --version V [--require-signed-version]\n"
             "  larkspire-update check [--endpoint URL] [--current-version V] [--target T] [--arch A]\n"
             "                         [--download] [--pubkey TEXT_OR_@FILE] [--ca-file PEM]\n"
             "  larkspire-update install --package FILE --target DIR [--signature TEXT_OR_@FILE]\n"
             "                           [--max-unpacked-bytes N] [--no-flush]\n",
             stderr);
  return kUsageError;
}

void cannot_read(const std::string& path) { print_line(stderr, "cannot read " + path); }

class FileDescriptor {
 public:
  explicit FileDescriptor(const std::string& path) : descriptor_(open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~FileDescriptor() {
    if (descriptor_ >= 0) close(descriptor_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  bool ok() const { return descriptor_ >= 0; }
  int get() const { return descriptor_; }

  // Up to `size` bytes at the current offset: how many, 0 at the end, -1 on an error.
  ssize_t read_some(void* into, std::size_t size) const {
    while (true) {
      const ssize_t count = read(descriptor_, into, size);
      if (count >= 0 || errno != EINTR) return count;
    }
  }

 private:
  int descriptor_;
};

bool read_whole_file(const std::string& path, std::string& out) {
  const FileDescriptor file(path);
  if (!file.ok()) return false;
  out.clear();
  constexpr std::size_t kStep = 8 * 1024;
  while (true) {
    const std::size_t used = out.size();
    out.resize(used + kStep);
    const ssize_t count = file.read_some(out.data() + used, kStep);
    if (count < 0) return false;
    out.resize(used + static_cast<std::size_t>(count));
    if (count == 0) return true;
  }
}

// A package file mapped read-only: verified straight from the page cache, without
// copying it into a heap buffer first (that copy alone costs more than the hash).
class MappedFile {
 public:
  explicit MappedFile(const std::string& path) {
    descriptor_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor_ < 0) return;
    struct stat info {};
    if (fstat(descriptor_, &info) != 0 || !S_ISREG(info.st_mode)) return;
    size_ = static_cast<std::size_t>(info.st_size);
    if (size_ == 0) {
      ok_ = true;
      return;
    }
    void* mapped = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE | MAP_POPULATE, descriptor_, 0);
    if (mapped == MAP_FAILED) return;
    data_ = static_cast<const std::uint8_t*>(mapped);
    ok_ = true;
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
    if (descriptor_ >= 0) close(descriptor_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  std::span<const std::uint8_t> bytes() const { return {data_, data_ == nullptr ? 0 : size_}; }

 private:
  int descriptor_ = -1;
  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  bool ok_ = false;
};

// TEXT, or @FILE: the file's base64 text, or a minisign file to encode.
bool resolve_text_argument(const std::string& argument, std::string& out) {
  if (!argument.starts_with("@")) {
    out = argument;
    return true;
  }
  std::string contents;
  if (!read_whole_file(argument.substr(1), contents)) {
    cannot_read(argument.substr(1));
    return false;
  }
  if (contents.starts_with("untrusted comment:")) {
    out = encode_base64(contents);
    return true;
  }
  while (!contents.empty() && (contents.back() == '\n' || contents.back() == '\r' || contents.back() == ' ')) {
    contents.pop_back();
  }
  out = contents;
  return true;
}

struct Arguments {
  std::map<std::string, std::string> values;
  std::vector<std::string> flags;
  bool has(const std::string& name) const { return values.contains(name); }
  bool flag(const std::string& name) const {
    for (const auto& f : flags) {
      if (f == name) return true;
    }
    return false;
  }
};

bool parse_arguments(int argc, char** argv, const std::vector<std::string>& value_options,
                     const std::vector<std::string>& flag_options, Arguments& out) {
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    bool known = false;
    for (const auto& name : flag_options) {
      if (option == name) {
        out.flags.push_back(name);
        known = true;
      }
    }
    for (const auto& name : value_options) {
      if (option == name) {
        if (i + 1 >= argc) return false;
        out.values[name] = argv[++i];
        known = true;
      }
    }
    if (!known) return false;
  }
  return true;
}

int run_verify(int argc, char** argv) {
  Arguments args;
  if (!parse_arguments(argc, argv, {"--package", "--signature", "--pubkey", "--version"},
                       {"--require-signed-version"}, args) ||
      !args.has("--package") || !args.has("--signature") || !args.has("--pubkey") || !args.has("--version")) {
    return usage();
  }
  std::string signature;
  std::string pubkey;
  if (!resolve_text_argument(args.values["--signature"], signature) ||
      !resolve_text_argument(args.values["--pubkey"], pubkey)) {
    return 1;
  }
  const std::string& path = args.values["--package"];
  const std::string& version = args.values["--version"];
  const bool require_signed_version = args.flag("--require-signed-version");
  auto verifier = PackageVerifier::create(signature, pubkey);
  if (!verifier) {
    print_line(verifier.error().display());
    return 1;
  }
  Status<UpdateError> verified;
  if (verifier->is_prehashed()) {
    // The hashed form needs no whole copy: stream the file through one buffer. Reading
    // beats mapping here: mapping 100 MiB costs more in page tables than the copies do.
    const FileDescriptor file(path);
    if (!file.ok()) {
      cannot_read(path);
      return 1;
    }
    posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    constexpr std::size_t kChunkBytes = 256 * 1024;  // stays in the CPU cache between read and hash
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kChunkBytes);
    while (true) {
      const ssize_t count = file.read_some(buffer.get(), kChunkBytes);
      if (count < 0) {
        cannot_read(path);
        return 1;
      }
      if (count == 0) break;
      verifier->add_chunk(std::span<const std::uint8_t>(buffer.get(), static_cast<std::size_t>(count)));
    }
    verified = verifier->finish(version, require_signed_version);
  } else {
    const MappedFile package(path);
    if (!package.ok()) {
      cannot_read(path);
      return 1;
    }
    verified = verifier->verify(package.bytes(), version, require_signed_version);
  }
  if (!verified) {
    print_line(verified.error().display());
    return 1;
  }
  print_line("ok");
  return 0;
}

int run_check(int argc, char** argv) {
  Arguments args;
  if (!parse_arguments(argc, argv, {"--endpoint", "--current-version", "--target", "--arch", "--pubkey", "--ca-file"},
                       {"--download"}, args)) {
    return usage();
  }
  // The build's own settings, with what the command line replaces; read through the
  // same rules as at start-up, so an http endpoint needs a build that allows it.
  nlohmann::json section = {
      {"endpoints", nlohmann::json::array({args.has("--endpoint") ? args.values["--endpoint"]
                                                                   : std::string(build::kUpdaterEndpoint)})},
      {"pubkey", std::string(build::kUpdaterPubkey)},
      {"dangerousInsecureTransportProtocol", build::kUpdaterInsecureTransport},
      {"windows", {{"installMode", "passive"}}},
  };
  if (args.has("--pubkey")) {
    std::string pubkey;
    if (!resolve_text_argument(args.values["--pubkey"], pubkey)) return 1;
    section["pubkey"] = pubkey;
  }
  auto settings = read_updater_settings(section);
  if (!settings) {
    print_line(settings.error().display());
    return 1;
  }
  if (args.has("--ca-file")) settings->test_ca_file = args.values["--ca-file"];

  auto environment = running_environment();
  if (!environment) {
    print_line(environment.error().display());
    return 1;
  }
  // This tool never installs; it stands where the shell would, inside an AppDir.
  environment->executable_path = "/opt/Larkspire.AppDir/usr/bin/larkspire-portal";
  if (args.has("--current-version")) {
    auto version = parse_semver(args.values["--current-version"]);
    if (!version) {
      print_line("invalid --current-version: " + version.error());
      return 1;
    }
    environment->current_version = std::move(*version);
  }
  if (args.has("--target")) environment->os = args.values["--target"];
  if (args.has("--arch")) environment->arch = args.values["--arch"];
  // The desktop's proxy settings, as the shell's own check follows them.
  environment->proxy_lookup = desktop_proxy_lookup();

  auto service = UpdateService::create(*settings, std::move(*environment));
  if (!service) {
    print_line(service.error().display());
    return 1;
  }
  const auto checked = service->check_for_update();
  if (!checked) {
    print_line(checked.error().display());
    return 1;
  }
  if (!checked->has_value()) {
    print_line("no update");
    return 0;
  }
  const UpdateOffer& offer = **checked;
  nlohmann::json printed = {
      {"version", offer.version},
      {"current_version", offer.current_version},
      {"target", offer.target},
      {"download_url", offer.download_url.href()},
      {"signature", offer.signature},
      {"notes", offer.notes ? nlohmann::json(*offer.notes) : nlohmann::json(nullptr)},
      {"pub_date", offer.pub_date ? nlohmann::json(offer.pub_date->to_string()) : nlohmann::json(nullptr)},
  };
  print_line(printed.dump(2, ' ', false, nlohmann::json::error_handler_t::replace));
  if (!args.flag("--download")) return 0;

  const auto package = service->download_and_verify(offer);
  if (!package) {
    print_line(package.error().display());
    return 1;
  }
  print_line("verified package: " + std::to_string(package->size()) + " bytes");
  return 0;
}

int run_install(int argc, char** argv) {
  Arguments args;
  if (!parse_arguments(argc, argv, {"--package", "--target", "--max-unpacked-bytes", "--signature"}, {"--no-flush"},
                       args) ||
      !args.has("--package") || !args.has("--target")) {
    return usage();
  }
  InstallOptions options;
  options.flush = !args.flag("--no-flush");
  UpdateOffer offer;
  const std::string beside = args.values["--package"] + ".minisig";
  if (args.has("--signature")) {
    if (!resolve_text_argument(args.values["--signature"], offer.signature)) return 1;
  } else if (std::string contents; access(beside.c_str(), F_OK) == 0) {
    if (!read_whole_file(beside, contents)) {
      cannot_read(beside);
      return 1;
    }
    offer.signature = encode_base64(contents);
  }
  if (args.has("--max-unpacked-bytes")) {
    const std::string& text = args.values["--max-unpacked-bytes"];
    std::size_t used = 0;
    try {
      options.max_unpacked_bytes = std::stoull(text, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used == 0 || used != text.size()) return usage();
  }
  const MappedFile package(args.values["--package"]);
  if (!package.ok()) {
    cannot_read(args.values["--package"]);
    return 1;
  }
  offer.install_target = args.values["--target"];
  const auto installed = install_bundle(offer, package.bytes(), options);
  if (!installed) {
    print_line(installed.error().display());
    return 1;
  }
  print_line("ok");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  try {
    if (command == "verify") return run_verify(argc, argv);
    if (command == "check") return run_check(argc, argv);
    if (command == "install") return run_install(argc, argv);
  } catch (const std::exception& error) {
    print_line(stderr, std::string("larkspire-update: ") + error.what());
    return 1;
  }
  return usage();
}
