// Opens URLs with the user's default program through xdg-open.
#pragma once

#include "shell/platform_services.h"

namespace larkspire::linux_platform {

class XdgOpener final : public shell::UrlOpener {
 public:
  // Runs `xdg-open URL` found through PATH, as argv (never a shell), with the
  // standard streams on /dev/null, and waits for it without blocking the main
  // loop: xdg-open may stay until the program it started exits, so one still
  // running after a few seconds counts as opened.
  void open(const std::string& url_text, Done done) override;
};

}  // namespace larkspire::linux_platform
