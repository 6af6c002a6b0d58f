// Ownership of GLib, GObject, libsoup and WebKit handles: one small set of RAII helpers.
#pragma once

#include <memory>

#include <glib-object.h>
#include <glib.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

namespace larkspire::glib {

struct ObjectUnref {
  void operator()(gpointer object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using ObjectPtr = std::unique_ptr<T, ObjectUnref>;

// Takes over a reference the caller already owns (a "transfer full" result).
template <typename T>
ObjectPtr<T> adopt(T* object) {
  return ObjectPtr<T>(object);
}
// Adds a reference of our own.
template <typename T>
ObjectPtr<T> retain(T* object) {
  return ObjectPtr<T>(object != nullptr ? static_cast<T*>(g_object_ref(object)) : nullptr);
}

struct Free {
  void operator()(gpointer memory) const { g_free(memory); }
};
using CharPtr = std::unique_ptr<char, Free>;

struct ErrorFree {
  void operator()(GError* error) const {
    if (error != nullptr) g_error_free(error);
  }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// For GError** out-parameters: `glib::ErrorOut error; f(..., error.out()); if (error) ...`.
class ErrorOut {
 public:
  GError** out() { return &raw_; }
  explicit operator bool() const { return raw_ != nullptr; }
  const char* message() const { return raw_ != nullptr ? raw_->message : ""; }
  const GError* get() const { return raw_; }
  ~ErrorOut() { ErrorFree{}(raw_); }

 private:
  GError* raw_ = nullptr;
};

struct VariantUnref {
  void operator()(GVariant* variant) const {
    if (variant != nullptr) g_variant_unref(variant);
  }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct BytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes != nullptr) g_bytes_unref(bytes);
  }
};
using BytesPtr = std::unique_ptr<GBytes, BytesUnref>;

struct SoupHeadersUnref {
  void operator()(SoupMessageHeaders* headers) const {
    if (headers != nullptr) soup_message_headers_unref(headers);
  }
};
using SoupHeadersPtr = std::unique_ptr<SoupMessageHeaders, SoupHeadersUnref>;

struct ScriptReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const {
    if (reply != nullptr) webkit_script_message_reply_unref(reply);
  }
};
using ScriptReplyPtr = std::unique_ptr<WebKitScriptMessageReply, ScriptReplyUnref>;

}  // namespace larkspire::glib
