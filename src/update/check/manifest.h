// The update manifest: the JSON object an update endpoint answers with.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "common/json_reader.h"
#include "update/check/rfc3339.h"
#include "update/check/semver.h"
#include "url/url.h"

namespace larkspire::update {

// The update client reads feeds with the project's JSON reader.
using json::describe_json;
using json::json_pointer_token;
using json::JsonDocument;
using json::read_json;

struct ManifestPlatformEntry {
  url::Url url;
  std::string signature;
};

struct UpdateManifest {
  SemVer version;  // leading "v" characters removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  std::optional<std::map<std::string, ManifestPlatformEntry>> platforms;
  // The flat form (no `platforms`): both are present after a successful decode.
  std::optional<url::Url> url;
  std::optional<std::string> signature;
};

// Decodes a document read by read_json. Errors read like "missing field `version`",
// "duplicate field `url`", "invalid value for `pub_date`: ...", "the `url` field was not
// set on the updater response".
Result<UpdateManifest, std::string> decode_manifest(const JsonDocument& document);

// read_json and decode_manifest in one step, for tools and fuzzing.
Result<UpdateManifest, std::string> parse_manifest(std::string_view text);

}  // namespace larkspire::update
