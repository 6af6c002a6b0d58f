// Camera and microphone for the portal's video consultations: asked of the user
// for the portal's own origin only, the answer remembered per origin and device
// kind. Every other origin, and every other kind of permission, is refused.
//
// The answers travel as a small key file, one group per origin:
//
//   [https://portal.larkspire.ru]
//   microphone=allow
//   camera=deny
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace larkspire::shell {

inline constexpr std::string_view MEDIA_PERMISSIONS_FILE_NAME = "media-permissions.ini";

struct MediaRequest {
  bool microphone = false;
  bool camera = false;
};

enum class MediaDecision { Ask, Allow, Deny };

// The origin of a page that may be asked at all: the default portal origin
// (`portal_origin`, serialised); nothing for every other page.
std::optional<std::string> media_origin_to_ask(std::string_view page_url, std::string_view portal_origin);

class MediaPermissions {
 public:
  // Never fails: lines that are not ours are left out.
  static MediaPermissions parse(std::string_view text);
  std::string serialize() const;

  // From the remembered answers: Allow when every kind asked for was allowed,
  // Deny when one was refused, else Ask.
  MediaDecision decide(std::string_view origin, MediaRequest request) const;
  void remember(std::string_view origin, MediaRequest request, bool allowed);

 private:
  std::map<std::string, std::map<std::string, bool>> answers_;  // origin -> kind -> allowed
};

// "Разрешить доступ к микрофону для portal.larkspire.ru?"
std::string media_question(std::string_view host, MediaRequest request);

// The question's window title, which a screen reader speaks first: "Камера и микрофон: portal.larkspire.ru".
std::string media_question_title(std::string_view host, MediaRequest request);

}  // namespace larkspire::shell
