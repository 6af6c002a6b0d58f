// The shell's own pages (connection, failure and crash pages) in high contrast while the
// desktop's theme is a high-contrast one.
#pragma once

#include <webkit2/webkit2.h>

namespace larkspire::linux_platform {

// Adds the high-contrast style sheet (black on white, or white on black for the inverse) to
// the shell's pages of `manager` while GTK's theme is "HighContrast" or "HighContrastInverse",
// and follows the theme when the user changes it
// (the next load of a shell page shows the change).
void follow_high_contrast_theme(WebKitUserContentManager* manager);

}  // namespace larkspire::linux_platform
