/*
 * Two one-call setters: a document-browser cache model on the engine context, and the page cache
 * off in each view's settings.
 */
#include "platform/linux/app/engine_settings.h"

namespace larkspire::linux_platform {

void configure_engine_for_one_site(WebKitWebContext* context) {
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

void configure_view_for_one_site(WebKitSettings* settings) {
  webkit_settings_set_enable_page_cache(settings, FALSE);
}

}  // namespace larkspire::linux_platform
