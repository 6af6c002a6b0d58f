/*
 * Recognises the connection page by its LOCAL_PAGE_SCHEME scheme and localhost host alone; a URL
 * that does not parse is not it.
 */
#include "shell/bridge/page_commands.h"

#include "shell/identity/local_pages.h"
#include "url/url.h"

namespace larkspire::shell {

bool is_connection_page(std::string_view page_url) {
  const auto parsed = url::parse(page_url);
  return parsed && parsed->scheme == LOCAL_PAGE_SCHEME && parsed->hostname() == "localhost";
}

}  // namespace larkspire::shell
