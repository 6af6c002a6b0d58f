// Small files of the user's own (window state, answers, launcher entries),
// written whole or not at all.
#pragma once

#include <string>
#include <string_view>

#include "common/result.h"

namespace larkspire::linux_platform {

// Creates `folder` (0700) if needed, then writes `path` in it as a new file
// renamed over the old name: a crash leaves the old contents or the new, and a
// link planted at the name is replaced, never followed.
Status<std::string> replace_file(const std::string& folder, const std::string& path, std::string_view text,
                                 int mode = 0600);

}  // namespace larkspire::linux_platform
