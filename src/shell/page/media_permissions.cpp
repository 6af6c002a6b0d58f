/*
 * Decides camera and microphone access per origin from remembered answers, held as origin → device
 * kind → allowed and carried as a small key file. media_origin_to_ask admits only a page on the
 * portal's own origin. parse and serialize move the map to and from text. decide reads it for a
 * request, and remember stores one answer for each kind the request names. kinds_of gives all
 * three the same kind names.
 */
#include "shell/page/media_permissions.h"

#include <vector>

#include "url/url.h"

namespace larkspire::shell {
namespace {

constexpr std::string_view kMicrophone = "microphone";
constexpr std::string_view kCamera = "camera";
// parse keeps at most this many origin groups. Past it, lines for a new origin are skipped, while
// origins already held still update.
constexpr std::size_t kMaxOrigins = 64;

std::vector<std::string_view> kinds_of(MediaRequest request) {
  std::vector<std::string_view> kinds;
  if (request.microphone) kinds.push_back(kMicrophone);
  if (request.camera) kinds.push_back(kCamera);
  return kinds;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\r')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> media_origin_to_ask(std::string_view page_url, std::string_view portal_origin) {
  const auto page = url::parse(page_url);
  const auto portal = url::parse(portal_origin);
  if (!page || !portal) return std::nullopt;
  const url::Origin origin = page->origin();
  // Opaque origins are refused even when both sides match. Otherwise the serialised origin is
  // returned only when it equals the portal's.
  if (origin.opaque || !(origin == portal->origin())) return std::nullopt;
  return origin.serialize();
}

MediaPermissions MediaPermissions::parse(std::string_view text) {
  MediaPermissions permissions;
  std::optional<std::string> group;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      // The header text serves as both page and portal, so the group is kept only when it is a
      // non-opaque origin whose serialised form is exactly the bracketed text. Any other header
      // clears group, and the lines under it are skipped until the next valid header.
      const auto origin = media_origin_to_ask(line.substr(1, line.size() - 2), line.substr(1, line.size() - 2));
      group = origin && *origin == line.substr(1, line.size() - 2) ? origin : std::nullopt;
      continue;
    }
    const auto equals = line.find('=');
    if (!group || equals == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, equals));
    const std::string_view value = trim(line.substr(equals + 1));
    // Unknown kinds and values are dropped, and for a repeated key the last line wins.
    if ((key != kMicrophone && key != kCamera) || (value != "allow" && value != "deny")) continue;
    if (permissions.answers_.size() >= kMaxOrigins && !permissions.answers_.count(*group)) continue;
    permissions.answers_[*group][std::string(key)] = value == "allow";
  }
  return permissions;
}

std::string MediaPermissions::serialize() const {
  std::string text;
  for (const auto& [origin, kinds] : answers_) {
    text += "[" + origin + "]\n";
    for (const auto& [kind, allowed] : kinds) text += kind + "=" + (allowed ? "allow" : "deny") + "\n";
  }
  return text;
}

MediaDecision MediaPermissions::decide(std::string_view origin, MediaRequest request) const {
  const auto kinds = kinds_of(request);
  if (kinds.empty()) return MediaDecision::Deny;
  const auto found = answers_.find(std::string(origin));
  bool all_allowed = true;
  // A remembered deny wins over an unanswered kind in either order. Microphone unanswered with
  // camera denied gives Deny, while microphone allowed with camera unanswered gives Ask.
  for (const auto kind : kinds) {
    if (found == answers_.end()) return MediaDecision::Ask;
    const auto answer = found->second.find(std::string(kind));
    if (answer == found->second.end()) {
      all_allowed = false;
      continue;
    }
    if (!answer->second) return MediaDecision::Deny;
  }
  return all_allowed ? MediaDecision::Allow : MediaDecision::Ask;
}

void MediaPermissions::remember(std::string_view origin, MediaRequest request, bool allowed) {
  for (const auto kind : kinds_of(request)) answers_[std::string(origin)][std::string(kind)] = allowed;
}

std::string media_question(std::string_view host, MediaRequest request) {
  std::string_view what = "к микрофону";
  // The camera flag picks the wording first. Without it the microphone wording is used, also for a
  // request with neither flag.
  if (request.camera) what = request.microphone ? "к камере и микрофону" : "к камере";
  return "Разрешить доступ " + std::string(what) + " для " + std::string(host) + "?";
}

std::string media_question_title(std::string_view host, MediaRequest request) {
  std::string_view what = "Микрофон";
  if (request.camera) what = request.microphone ? "Камера и микрофон" : "Камера";
  return std::string(what) + ": " + std::string(host);
}

}  // namespace larkspire::shell
