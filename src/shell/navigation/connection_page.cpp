/*
 * Builds the Content-Security-Policy header text for the connection page. connect-src is assembled
 * from the web origins of the resolved and default portal addresses, with duplicates dropped,
 * followed by the sign-in host patterns. The script and style hashes supplied by the caller are
 * inserted verbatim. Every other directive is a fixed string.
 */
#include "shell/navigation/connection_page.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "shell/navigation/link_policy.h"
#include "shell/identity/local_pages.h"

namespace larkspire::shell {
namespace {

// scheme://host[:port] of an http or https address; nothing for any other.
std::optional<std::string> web_origin_source(const PortalAddress& address) {
  // Other schemes have no host origin to connect to, so they add nothing to connect-src.
  if (address.scheme != "http" && address.scheme != "https") return std::nullopt;
  const std::string origin = address.origin().serialize();
  // An opaque origin serialises as "null"; putting that into connect-src would name no host, so it
  // is skipped.
  if (origin == "null") return std::nullopt;
  return origin;
}

}  // namespace

std::string connection_page_csp(const PortalAddress& resolved, const PortalAddress& default_portal,
                                const InlineSourceHashes& inline_sources) {
  std::vector<std::string> connect;
  // When the resolved address equals the default portal, both give the same origin and connect-src
  // lists it once.
  for (const PortalAddress* address : {&resolved, &default_portal}) {
    const auto source = web_origin_source(*address);
    if (source && std::find(connect.begin(), connect.end(), *source) == connect.end()) connect.push_back(*source);
  }
  // "http://host" also matches https://host in a source list.
  for (const std::string& host : sign_in_host_patterns()) connect.push_back("http://" + host);
  std::string connect_src;
  // Each source carries its own leading space, which gives the space after "connect-src". With no
  // sources the directive would be left empty.
  for (const std::string& source : connect) connect_src += " " + source;
  return "default-src 'none'; script-src " + std::string(inline_sources.script) + "; style-src " +
         std::string(inline_sources.style) + "; img-src 'self'; connect-src" + connect_src +
         "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'; object-src 'none'";
}

}  // namespace larkspire::shell
