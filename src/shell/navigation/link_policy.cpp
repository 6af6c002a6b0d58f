/*
 * Implements the link policy with fixed host lists. Pure checks (portal origin, sign-in host,
 * embed host) feed decide_navigation and decide_new_window_for, which return verdicts with no side
 * effects. allow_navigation and decide_new_window parse the raw text and call those deciders. They
 * then act on the verdict through the external opener and the in-portal navigation, gating
 * hand-overs and real windows on a user gesture. refresh_title_on_load resets the window title
 * after a portal or sign-in page finishes loading.
 */
#include "shell/navigation/link_policy.h"

#include <algorithm>
#include <array>

#include "shell/identity/app_info.h"
#include "shell/navigation/external_opener.h"
#include "shell/navigation/in_portal_navigation.h"
#include "shell/identity/local_pages.h"

namespace larkspire::shell {
namespace {

constexpr std::array<std::string_view, 6> SIGN_IN_HOSTS = {
    "oauth.yandex.ru", "passport.yandex.ru", "login.yandex.ru", "id.yandex.ru", "auth.yandex.ru",
    "sso.passport.yandex.ru"};
// Each suffix starts with a dot, so it matches only subdomains. A bare name or a host that merely
// ends in the same letters does not match.
constexpr std::array<std::string_view, 2> SIGN_IN_HOST_SUFFIXES = {".oauth.yandex.ru", ".passport.yandex.ru"};

constexpr std::array<std::string_view, 14> EMBED_HOSTS = {
    "youtube.com", "www.youtube.com", "m.youtube.com", "youtu.be", "www.youtu.be",
    "youtube-nocookie.com", "www.youtube-nocookie.com", "rutube.ru", "www.rutube.ru", "vk.com",
    "www.vk.com", "m.vk.com", "vkvideo.ru", "www.vkvideo.ru"};
// No suffix for the short-link domain: its other subdomains are not embed hosts.
constexpr std::array<std::string_view, 5> EMBED_HOST_SUFFIXES = {".rutube.ru", ".vk.com", ".vkvideo.ru",
                                                                 ".youtube.com", ".youtube-nocookie.com"};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& set, std::string_view value) {
  return std::find(set.begin(), set.end(), value) != set.end();
}
template <std::size_t N>
bool ends_with_any(const std::array<std::string_view, N>& suffixes, std::string_view value) {
  return std::any_of(suffixes.begin(), suffixes.end(),
                     [&](std::string_view suffix) { return value.ends_with(suffix); });
}

// Only ASCII letters are changed; every other byte is copied unchanged.
std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

bool has_host(const url::Url& target) {
  // A host of kind Empty is treated the same as no host at all.
  return target.host.has_value() && target.host->kind != url::Host::Kind::Empty;
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

bool is_portal_origin(const url::Url& target, const PortalAddress& portal) {
  if (!has_host(target) || !has_host(portal)) return false;
  // The scheme must match exactly, so the http and https forms of the same host are different
  // origins.
  if (target.scheme != portal.scheme || !(*target.host == *portal.host)) return false;
  // An omitted port is compared as the scheme's default, so an explicit default port (443 for
  // https) matches an address that leaves the port out.
  const auto effective_port = [](const url::Url& u) { return u.port ? u.port : url::default_port(u.scheme); };
  return effective_port(target) == effective_port(portal);
}

bool is_sign_in_url(const url::Url& target) {
  if (!is_web_scheme(target.scheme) || !has_host(target)) return false;
  // Host lists are compared in lower case, so mixed-case host text still matches.
  const std::string host = ascii_lower(target.hostname());
  return contains(SIGN_IN_HOSTS, host) || ends_with_any(SIGN_IN_HOST_SUFFIXES, host);
}

std::vector<std::string> sign_in_host_patterns() {
  std::vector<std::string> patterns(SIGN_IN_HOSTS.begin(), SIGN_IN_HOSTS.end());
  for (const std::string_view suffix : SIGN_IN_HOST_SUFFIXES) patterns.push_back(std::string("*").append(suffix));
  return patterns;
}

bool is_embed_host(std::string_view host_text) {
  const std::string host = ascii_lower(host_text);
  return contains(EMBED_HOSTS, host) || ends_with_any(EMBED_HOST_SUFFIXES, host);
}

NavigationVerdict decide_navigation(const url::Url& target, const PortalAddress& portal) {
  const std::string& scheme = target.scheme;
  // These schemes carry no host of their own and stay in the web view without any origin check.
  if (scheme == "data" || scheme == "blob" || scheme == "about") return {true, false};
  if (contains(LOCAL_ASSET_SCHEMES, scheme) && has_host(target) &&
      contains(LOCAL_HOSTS, ascii_lower(target.hostname()))) {
    return {true, false};
  }
  if (is_portal_origin(target, portal) || is_sign_in_url(target)) return {true, false};
  // Embed hosts are allowed only over http or https. Other schemes with the same host fall through
  // to the deny branch.
  if (is_web_scheme(scheme) && has_host(target) && is_embed_host(target.hostname())) return {true, false};
  // Anything else is cancelled. Only a scheme from EXTERNAL_SCHEMES is also handed over; all
  // others are simply dropped.
  return {false, is_external_scheme(scheme)};
}

NewWindowVerdict decide_new_window_for(const url::Url& target, const PortalAddress& portal) {
  // Only sign-in pages get a real second window.
  if (is_sign_in_url(target)) return {true, false, std::nullopt};
  if (is_portal_origin(target, portal)) {
    std::string path = target.pathname();
    // An empty pathname becomes "/". For example, pathname "/docs" with query "id=3" gives
    // "/docs?id=3".
    if (path.empty()) path.push_back('/');
    if (target.query) path.append("?").append(*target.query);
    if (target.fragment) path.append("#").append(*target.fragment);
    return {false, false, std::move(path)};
  }
  return {false, is_external_scheme(target.scheme), std::nullopt};
}

bool allow_navigation(std::string_view target, const PortalAddress& portal, UrlOpener& opener, bool user_gesture) {
  const auto parsed = url::parse(target);
  // Text that does not parse is blocked, and nothing is handed over.
  if (!parsed) return false;
  const NavigationVerdict verdict = decide_navigation(*parsed, portal);
  if (verdict.hand_to_opener) {
    if (user_gesture) {
      open_external(opener, *parsed);
    } else {
      log_line("outside link not opened: no user gesture asked for it (" + parsed->scheme + ")");
    }
  }
  // The allow verdict does not depend on user_gesture; only the hand-over does.
  return verdict.allow;
}

NewWindowDecision decide_new_window(std::string_view target, const PortalAddress& portal, UrlOpener& opener,
                                    MainWindow& main_window, bool user_gesture) {
  const auto parsed = url::parse(target);
  if (!parsed) return NewWindowDecision::Deny;
  const NewWindowVerdict verdict = decide_new_window_for(*parsed, portal);
  if (verdict.hand_to_opener) {
    if (user_gesture) {
      open_external(opener, *parsed);
    } else {
      log_line("outside link not opened: no user gesture asked for it (" + parsed->scheme + ")");
    }
  }
  // Redirecting to the main window is not gated on a gesture, because it never leaves the shell.
  if (verdict.navigate_in_main) navigate_in_portal(main_window, portal, *verdict.navigate_in_main);
  // Even an allowed sign-in window is denied without a gesture. By this point the hand-over and
  // redirect above have already run.
  if (verdict.allow && !user_gesture) {
    log_line("new window not opened: no user gesture asked for it");
    return NewWindowDecision::Deny;
  }
  return verdict.allow ? NewWindowDecision::Allow : NewWindowDecision::Deny;
}

void refresh_title_on_load(LoadEvent event, std::string_view page_url, const PortalAddress& portal,
                           MainWindow& main_window) {
  // Only a finished load sets the title; a started load is ignored.
  if (event != LoadEvent::Finished) return;
  const auto parsed = url::parse(page_url);
  if (!parsed) return;
  // For pages of any other origin, the title that was last set is left in place.
  if (is_portal_origin(*parsed, portal) || is_sign_in_url(*parsed)) main_window.set_title(window_title());
}

}  // namespace larkspire::shell
