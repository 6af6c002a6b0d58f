/*
 * Builds UpdaterSettings from the updater section of a JSON configuration. read_updater_settings
 * reads the endpoints, the required pubkey, five boolean flags (four of them also accept a
 * kebab-case spelling) and the optional windows block. As its last step it rejects any endpoint
 * whose scheme is not https, unless insecure transport is enabled. find_setting resolves a key
 * against its alternative spelling. shipped_updater_settings passes the build-time constants
 * through the same reader, so the built-in configuration gets the same checks. Most errors are of
 * the Settings kind; an endpoint url::parse rejects gives the Url kind.
 */
#include "update/check/settings.h"

#include <larkspire/build_config.h>

#include "common/json_reader.h"
#include "update/check/manifest.h"

namespace larkspire::update {
namespace {

using nlohmann::json;

UpdateError settings_error(std::string text) { return {UpdateErrorKind::Settings, std::move(text)}; }

// The value under `key` or its alternative spelling; both at once is a repeat.
Result<const json*, UpdateError> find_setting(const json& section, std::string_view key,
                                              std::string_view alternative = {}) {
  const auto primary = section.find(key);
  const auto other = alternative.empty() ? section.end() : section.find(alternative);
  if (primary != section.end() && other != section.end()) {
    return unexpected(settings_error("duplicate field `" + std::string(key) + "`"));
  }
  if (primary != section.end()) return &*primary;
  if (other != section.end()) return &*other;
  return static_cast<const json*>(nullptr);
}

Status<UpdateError> read_flag(const json& section, std::string_view key, std::string_view alternative,
                              bool& out) {
  auto value = find_setting(section, key, alternative);
  if (!value) return unexpected(std::move(value).error());
  // An absent flag leaves `out` unchanged, so the UpdaterSettings default stays in place.
  if (*value == nullptr) return {};
  if (!(*value)->is_boolean()) {
    return unexpected(settings_error("invalid type: " + describe_json(**value) + ", expected a boolean for `" +
                                     std::string(key) + "`"));
  }
  out = (*value)->get<bool>();
  return {};
}

Result<std::vector<url::Url>, UpdateError> read_endpoints(const json& section) {
  std::vector<url::Url> endpoints;
  auto value = find_setting(section, "endpoints");
  if (!value) return unexpected(std::move(value).error());
  // A missing `endpoints` gives an empty list, which then passes the https check trivially. A null
  // value is not an array and is rejected below.
  if (*value == nullptr) return endpoints;
  if (!(*value)->is_array()) {
    return unexpected(settings_error("invalid type: " + describe_json(**value) +
                                     ", expected an array of URL strings for `endpoints`"));
  }
  // The first bad item ends the read. An unparseable URL is reported as a Url error that quotes
  // the text, not as a Settings error.
  for (const json& item : **value) {
    if (!item.is_string()) {
      return unexpected(settings_error("invalid type: " + describe_json(item) +
                                       ", expected an absolute URL string in `endpoints`"));
    }
    auto parsed = url::parse(item.get_ref<const std::string&>());
    if (!parsed) {
      return unexpected(UpdateError(UpdateErrorKind::Url,
                                    "invalid updater endpoint URL: " + item.get<std::string>()));
    }
    endpoints.push_back(std::move(*parsed));
  }
  return endpoints;
}

Result<std::optional<WindowsInstallerSettings>, UpdateError> read_windows(const json& section) {
  auto value = find_setting(section, "windows");
  if (!value) return unexpected(std::move(value).error());
  // Unlike `endpoints`, a null `windows` counts as absent.
  if (*value == nullptr || (*value)->is_null()) return std::optional<WindowsInstallerSettings>();
  const json& windows = **value;
  if (!windows.is_object()) {
    return unexpected(settings_error("invalid type: " + describe_json(windows) + ", expected an object for `windows`"));
  }
  WindowsInstallerSettings settings;
  // Both keys are optional, and no other key in the windows object is looked at.
  if (const auto mode = windows.find("installMode"); mode != windows.end()) {
    if (!mode->is_string()) return unexpected(settings_error("invalid type: " + describe_json(*mode) + ", expected a string for `installMode`"));
    settings.install_mode = mode->get<std::string>();
  }
  if (const auto args = windows.find("installerArgs"); args != windows.end()) {
    if (!args->is_array()) return unexpected(settings_error("invalid type: " + describe_json(*args) + ", expected an array of strings for `installerArgs`"));
    for (const json& arg : *args) {
      if (!arg.is_string()) return unexpected(settings_error("invalid type: " + describe_json(arg) + ", expected a string in `installerArgs`"));
      settings.installer_args.push_back(arg.get<std::string>());
    }
  }
  return std::optional<WindowsInstallerSettings>(std::move(settings));
}

}  // namespace

Result<UpdaterSettings, UpdateError> read_updater_settings(const json& section) {
  if (!section.is_object()) {
    return unexpected(settings_error("invalid type: " + describe_json(section) + ", expected the updater settings object"));
  }
  UpdaterSettings settings;

  auto endpoints = read_endpoints(section);
  if (!endpoints) return unexpected(std::move(endpoints).error());
  settings.endpoints = std::move(*endpoints);

  auto pubkey = find_setting(section, "pubkey");
  if (!pubkey) return unexpected(std::move(pubkey).error());
  // Only absence gives "missing field"; a present null fails the type check below as an invalid
  // type.
  if (*pubkey == nullptr) return unexpected(settings_error("missing field `pubkey`"));
  if (!(*pubkey)->is_string()) {
    return unexpected(settings_error("invalid type: " + describe_json(**pubkey) + ", expected a string for `pubkey`"));
  }
  settings.pubkey = (*pubkey)->get<std::string>();

  // Each Flag holds a reference to the settings field, so read_flag writes straight into
  // `settings`.
  struct Flag {
    std::string_view key;
    std::string_view alternative;
    bool& out;
  };
  const Flag flags[] = {
      {"dangerousInsecureTransportProtocol", "dangerous-insecure-transport-protocol",
       settings.dangerous_insecure_transport_protocol},
      {"dangerousAcceptInvalidCerts", "dangerous-accept-invalid-certs", settings.dangerous_accept_invalid_certs},
      {"dangerousAcceptInvalidHostnames", "dangerous-accept-invalid-hostnames",
       settings.dangerous_accept_invalid_hostnames},
      {"requireSignedVersion", "require-signed-version", settings.require_signed_version},
      {"allowDowngrades", "", settings.allow_downgrades},
  };
  // The first flag with a bad type or a repeated spelling stops the read.
  for (const Flag& flag : flags) {
    if (auto read = read_flag(section, flag.key, flag.alternative, flag.out); !read) {
      return unexpected(read.error());
    }
  }

  auto windows = read_windows(section);
  if (!windows) return unexpected(std::move(windows).error());
  settings.windows = std::move(*windows);

  // This runs after all the flags have been read, because it depends on
  // dangerous_insecure_transport_protocol.
  if (!settings.dangerous_insecure_transport_protocol) {
    for (const url::Url& endpoint : settings.endpoints) {
      if (endpoint.scheme != "https") return unexpected(UpdateError::insecure_endpoint());
    }
  }
  return settings;
}

Result<UpdaterSettings, UpdateError> shipped_updater_settings() {
  const json section = {
      {"endpoints", json::array({std::string(build::kUpdaterEndpoint)})},
      {"pubkey", std::string(build::kUpdaterPubkey)},
      {"dangerousInsecureTransportProtocol", build::kUpdaterInsecureTransport},
      // A signature must name the version it was made for, or a feed could serve an
      // older signed release as a newer one.
      {"requireSignedVersion", true},
      {"windows", {{"installMode", "passive"}}},
  };
  // Going through read_updater_settings means an unparseable endpoint constant, or an http
  // endpoint without the insecure flag, comes back as an error instead of being used as is.
  return read_updater_settings(section);
}

}  // namespace larkspire::update
