// Downloads of the app's page (a file the page saves through a link): each goes into the user's
// Downloads folder under a cleaned name that no file has yet, and the page is told whether the
// file was written (web/shell/downloads.ts).
#pragma once

#include <webkit2/webkit2.h>

namespace trelvo {

// Handles every download that `context`'s views start.
void handle_downloads(WebKitWebContext* context);

}  // namespace trelvo
