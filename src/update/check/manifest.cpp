/*
 * Turns a JSON document into an UpdateManifest, accepting either a `platforms` map of
 * url/signature entries or a flat top-level `url` and `signature`. decode_manifest first checks
 * for repeated keys through the document's key_repeats record, because a parsed object holds each
 * key only once. It then reads `version` (or its alias `name`), `notes` and `pub_date`, and
 * finally one of the two forms. Each step returns its first error as text, so decoding stops at
 * the first problem. parse_manifest is read_json followed by decode_manifest.
 */
#include "update/check/manifest.h"

namespace larkspire::update {
namespace {

using nlohmann::json;

// Message builders for the wording the header promises, with the key in backticks. invalid_type
// names the value it found through describe_json.
std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }
std::string invalid_type(const json& value, std::string_view expected, std::string_view key) {
  return "invalid type: " + describe_json(value) + ", expected " + std::string(expected) + " for `" +
         std::string(key) + "`";
}

// An optional string field: absent or null gives nothing.
Result<std::optional<std::string>, std::string> optional_string(const json& object, std::string_view key) {
  const auto found = object.find(key);
  // Absent and null are treated alike; a present value of any other non-string type is an error
  // rather than being ignored.
  if (found == object.end() || found->is_null()) return std::optional<std::string>();
  if (!found->is_string()) return unexpected(invalid_type(*found, "a string", key));
  return std::optional<std::string>(found->get<std::string>());
}

// Requires a string that url::parse accepts; any parse failure is reported as "not an absolute
// URL" for the given key.
Result<url::Url, std::string> absolute_url(const json& value, std::string_view key) {
  if (!value.is_string()) return unexpected(invalid_type(value, "an absolute URL string", key));
  auto parsed = url::parse(value.get_ref<const std::string&>());
  if (!parsed) return unexpected("invalid value for `" + std::string(key) + "`: not an absolute URL");
  return std::move(*parsed);
}

// `pointer` is this entry's location in the document and is used only for key_repeats. Checks run
// in a fixed order: repeats, then presence of `url` and then `signature`, then the url's type and
// parse, then the signature's type. An entry lacking both fields therefore reports `url`.
Result<ManifestPlatformEntry, std::string> decode_entry(const json& value, const std::string& pointer,
                                                        const JsonDocument& document,
                                                        std::string_view platform_key) {
  if (!value.is_object()) {
    return unexpected("invalid type: " + describe_json(value) + ", expected an object for platform `" +
                      std::string(platform_key) + "`");
  }
  // Repeats are checked before the lookups, since find returns only one of the repeated values.
  for (std::string_view key : {"url", "signature"}) {
    if (document.key_repeats(pointer, key)) return unexpected(duplicate_field(key));
  }
  const auto url_value = value.find("url");
  if (url_value == value.end()) return unexpected(missing_field("url"));
  const auto signature_value = value.find("signature");
  if (signature_value == value.end()) return unexpected(missing_field("signature"));
  auto url = absolute_url(*url_value, "url");
  if (!url) return unexpected(std::move(url).error());
  if (!signature_value->is_string()) return unexpected(invalid_type(*signature_value, "a string", "signature"));
  return ManifestPlatformEntry{std::move(*url), signature_value->get<std::string>()};
}

}  // namespace

Result<UpdateManifest, std::string> decode_manifest(const JsonDocument& document) {
  const json& root = document.value;
  if (!root.is_object()) return unexpected("invalid type: " + describe_json(root) + ", expected the update manifest object");

  // `name` is another spelling of `version`: both at once count as a repeat.
  const bool has_version = root.contains("version");
  const bool has_name = root.contains("name");
  // Example: {"version":"1.0.0","name":"1.0.0"} fails as duplicate field `version`, and so does an
  // object that repeats `name` alone.
  if ((has_version && has_name) || document.key_repeats("", "version") || document.key_repeats("", "name")) {
    return unexpected(duplicate_field("version"));
  }
  // All root-level repeats are reported before any value is read, so a repeat takes precedence
  // over every other error.
  for (std::string_view key : {"notes", "pub_date", "platforms", "url", "signature"}) {
    if (document.key_repeats("", key)) return unexpected(duplicate_field(key));
  }

  UpdateManifest manifest;
  // At most one of the two spellings exists here, because both at once were rejected above.
  const json* version = has_version ? &root.at("version") : has_name ? &root.at("name") : nullptr;
  if (version == nullptr) return unexpected(missing_field("version"));
  if (!version->is_string()) return unexpected(invalid_type(*version, "a version string", "version"));
  // Every leading 'v' is dropped, so "v1.2.3" and "vv1.2.3" both decode as 1.2.3, while
  // parse_semver itself rejects a 'v'.
  std::string_view version_text = version->get_ref<const std::string&>();
  while (!version_text.empty() && version_text.front() == 'v') version_text.remove_prefix(1);
  auto parsed_version = parse_semver(version_text);
  if (!parsed_version) return unexpected("invalid value for `version`: " + parsed_version.error());
  manifest.version = std::move(*parsed_version);

  auto notes = optional_string(root, "notes");
  if (!notes) return unexpected(std::move(notes).error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(root, "pub_date");
  if (!pub_date) return unexpected(std::move(pub_date).error());
  // The date is parsed only when the field is present and not null; a parse failure keeps
  // parse_rfc3339's reason after the prefix.
  if (*pub_date) {
    auto parsed = parse_rfc3339(**pub_date);
    if (!parsed) return unexpected("invalid value for `pub_date`: " + parsed.error());
    manifest.pub_date = *parsed;
  }

  // A present, non-null `platforms` takes precedence. Top-level `url` and `signature` are then
  // never read, and manifest.url and manifest.signature stay empty.
  if (const auto platforms = root.find("platforms"); platforms != root.end() && !platforms->is_null()) {
    if (!platforms->is_object()) return unexpected(invalid_type(*platforms, "an object", "platforms"));
    std::map<std::string, ManifestPlatformEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      // Two packages under one key leave it open which one is meant.
      if (document.key_repeats("/platforms", key)) return unexpected(duplicate_field(key));
      // The pointer passed to decode_entry for key_repeats is built from the key through
      // json_pointer_token.
      const std::string pointer = "/platforms/" + json_pointer_token(key);
      auto entry = decode_entry(value, pointer, document, key);
      if (!entry) return unexpected(std::move(entry).error());
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
    return manifest;
  }

  const auto url_value = root.find("url");
  // The flat form needs `url`; null counts as absent. Both cases get the "not set" message instead
  // of "missing field".
  if (url_value == root.end() || url_value->is_null()) {
    return unexpected(std::string("the `url` field was not set on the updater response"));
  }
  auto url = absolute_url(*url_value, "url");
  if (!url) return unexpected(std::move(url).error());
  auto signature = optional_string(root, "signature");
  if (!signature) return unexpected(std::move(signature).error());
  // An absent or null signature gets the same "not set" wording as the url.
  if (!*signature) return unexpected(std::string("the `signature` field was not set on the updater response"));
  manifest.url = std::move(*url);
  manifest.signature = std::move(**signature);
  return manifest;
}

Result<UpdateManifest, std::string> parse_manifest(std::string_view text) {
  auto document = read_json(text);
  if (!document) return unexpected(std::move(document).error());
  return decode_manifest(*document);
}

}  // namespace larkspire::update
