// Answering a request of one of the shell's URI schemes.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

namespace trelvo {

inline constexpr const char* kAppOrigin = "trelvo://localhost";

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes `request` with the status, the content type, the body and extra headers.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::string body, const HeaderList& headers = {});

// True for a URI on the app's own origin.
bool on_app_origin(const char* uri);

}  // namespace trelvo
