// The portal probe, run by the shell itself over libsoup: the same GIO proxy
// resolver and TLS trust store as the engine's network process, and no response
// header of the portal can hide an answer from it. Also how GLib's errors and
// certificates read in the shell core's terms, for the probe and for failed loads.
#pragma once

#include <functional>
#include <string>

#include <gio/gio.h>

#include "platform/linux/support/glib_ptr.h"
#include "shell/platform_services.h"

namespace larkspire::linux_platform {

class SoupPortalProbe final : public shell::PortalProbe {
 public:
  void probe(const std::string& url_text, std::chrono::milliseconds limit, Done done) override;
  bool network_available() const override;

 private:
  glib::ObjectPtr<SoupSession> session_;  // made on the first probe
};

shell::NetworkErrorCause network_error_cause(const GError* error);
shell::CertificateFlags certificate_flags(GTlsCertificateFlags flags);

// Whether GIO's proxy resolver sends `url` through a proxy; `done` runs on the main thread.
void lookup_through_proxy(const std::string& url, std::function<void(bool)> done);

// One log line with the certificate's problem, subject, issuer and validity; the same
// certificate and problem for the same address is logged once in a row.
void log_rejected_certificate(const std::string& url, GTlsCertificate* certificate, GTlsCertificateFlags flags);

}  // namespace larkspire::linux_platform
