// larkspire-url: prints how the shell reads a URL.
//
//   larkspire-url URL [BASE]   one URL, as a JSON object of its parts
//   larkspire-url --jsonl      {"input", "base"} objects on stdin, one answer per line
//   larkspire-url --bench FILE [ROUNDS]
//                              parses every line of FILE (no base) and serialises
//                              it, ROUNDS times; the last line gives the speed
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "url/url.h"

namespace {

namespace url = larkspire::url;
using Json = nlohmann::ordered_json;

constexpr const char* kUsage =
    "usage: larkspire-url URL [BASE]\n"
    "       larkspire-url --jsonl < cases.jsonl\n"
    "       larkspire-url --bench FILE [ROUNDS]\n";

// Builds the answer object for one parse: a failed parse gives only {"failure": true}, a parsed
// URL gives its parts, and the ordered JSON type keeps the keys in the order written here.
Json describe(const std::optional<url::Url>& parsed) {
  if (!parsed) return Json{{"failure", true}};
  return Json{
      {"href", parsed->href()},         {"origin", parsed->origin().serialize()},
      {"protocol", parsed->protocol()}, {"username", parsed->username},
      {"password", parsed->password},   {"host", parsed->host_text()},
      {"hostname", parsed->hostname()}, {"port", parsed->port_text()},
      {"pathname", parsed->pathname()}, {"search", parsed->search()},
      {"hash", parsed->hash()},
  };
}

std::optional<url::Url> parse_with_base(std::string_view input,
                                        std::optional<std::string_view> base_text) {
  // Without a base the input is parsed alone; with one, a base that fails to parse makes the whole
  // answer a failure, and the input is then never parsed.
  if (!base_text) return url::parse(input);
  const auto base = url::parse(*base_text);
  if (!base) return std::nullopt;
  return url::parse(input, &*base);
}

void print(const Json& answer) {
  // Every part of a parsed URL is ASCII; replace guards the error answers.
  std::cout << answer.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
}

int run_jsonl() {
  std::string line;
  while (std::getline(std::cin, line)) {
    // Blank lines (only spaces, tabs or CR) get no answer line at all, so answers match only the
    // non-blank request lines.
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    // With exceptions off, a line that is not JSON comes back as a non-object value, so it takes
    // the error answer below and the loop goes on to the next line.
    const Json request = Json::parse(line, nullptr, /*allow_exceptions=*/false);
    if (!request.is_object() || !request.contains("input") || !request["input"].is_string() ||
        (request.contains("base") && !request["base"].is_null() && !request["base"].is_string())) {
      print(Json{{"failure", true}, {"error", "expected {\"input\": string, \"base\": string or null}"}});
      continue;
    }
    std::optional<std::string> base;
    // An absent or null "base" leaves the optional empty, so the input is parsed without a base.
    if (request.contains("base") && request["base"].is_string()) base = request["base"].get<std::string>();
    print(describe(parse_with_base(request["input"].get<std::string>(), base)));
  }
  std::cout.flush();
  return 0;
}

// Reads this thread's CPU clock as seconds, e.g. tv_sec 2 and tv_nsec 500000000 give 2.5.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

int run_bench(const char* path, const char* rounds_text) {
  std::ifstream file(path);
  if (!file) {
    std::cerr << "larkspire-url: cannot read " << path << '\n';
    return 2;
  }
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (std::string line; std::getline(file, line);) {
    // Empty lines are dropped, and the byte count takes each line without its newline, so the MB/s
    // figures measure URL text only.
    if (line.empty()) continue;
    bytes += line.size();
    lines.push_back(std::move(line));
  }
  if (lines.empty()) {
    std::cerr << "larkspire-url: no URLs in " << path << '\n';
    return 2;
  }
  // strtol gives 0 for text with no leading digits, which fails the check below; text such as "5x"
  // is read as 5.
  const long rounds = rounds_text != nullptr ? std::strtol(rounds_text, nullptr, 10) : 200;
  if (rounds <= 0) {
    std::cerr << kUsage;
    return 2;
  }

  // sink adds up href lengths so that the parses and serialisations have a used result; it is
  // printed as the checksum.
  std::size_t sink = 0, failures = 0;
  auto one_round = [&] {
    for (const auto& line : lines) {
      const auto parsed = url::parse(line);
      if (parsed) {
        sink += parsed->href().size();
      } else {
        ++failures;
      }
    }
  };
  // The warm-up round is the only one whose failures are kept: the timed rounds keep adding to
  // failures, but the snapshot below is what gets printed.
  one_round();  // warm-up
  const std::size_t failures_per_round = failures;
  // The figure uses this thread's CPU time, so that other work on a shared
  // machine does not count; wall time is printed beside it.
  const double cpu_start = thread_cpu_seconds();
  const auto wall_start = std::chrono::steady_clock::now();
  for (long r = 0; r < rounds; ++r) one_round();
  const double cpu = thread_cpu_seconds() - cpu_start;
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();

  // For example, 1000 lines over 200 rounds make 200000 parses; 0.5 s of CPU time then prints
  // ns_per_url 2500.0.
  const double parses = static_cast<double>(lines.size()) * static_cast<double>(rounds);
  const double total_bytes = static_cast<double>(bytes) * static_cast<double>(rounds);
  std::printf("urls %zu bytes %zu rounds %ld failures_per_round %zu checksum %zu\n", lines.size(),
              bytes, rounds, failures_per_round, sink);
  std::printf("wall_ns_per_url %.1f wall_mb_per_s %.1f\n", wall * 1e9 / parses,
              total_bytes / wall / 1e6);
  std::printf("ns_per_url %.1f mb_per_s %.1f\n", cpu * 1e9 / parses, total_bytes / cpu / 1e6);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // With no arguments first is empty, and argc 1 matches no mode, so the usage text goes to
    // stderr with status 2.
    const std::string_view first = argc > 1 ? argv[1] : "";
    if (argc == 2 && first == "--jsonl") return run_jsonl();
    if ((argc == 3 || argc == 4) && first == "--bench") {
      return run_bench(argv[2], argc == 4 ? argv[3] : nullptr);
    }
    if (argc == 2 || argc == 3) {
      if (first == "--help" || first == "-h") {
        std::cout << kUsage;
        return 0;
      }
      const std::optional<std::string_view> base =
          argc == 3 ? std::optional<std::string_view>(argv[2]) : std::nullopt;
      // A URL that fails to parse still exits 0; the failure shows only in the printed JSON.
      print(describe(parse_with_base(first, base)));
      return 0;
    }
    std::cerr << kUsage;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "larkspire-url: " << error.what() << '\n';
    return 1;
  }
}
