// Answering a request of one of the shell's URI schemes.
#pragma once

#include <webkit2/webkit2.h>

#include <string>
#include <utility>
#include <vector>

#include "shell/app_origin.hpp"

namespace trelvo {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Finishes `request` with the status, the content type, the body and extra headers.
void finish_scheme_request(WebKitURISchemeRequest* request, int status, const std::string& content_type,
                           std::string body, const HeaderList& headers = {});

// The same with a body that the web view reads from `body` as it needs it (`length` bytes, or -1
// when unknown).
void finish_scheme_request_with_stream(WebKitURISchemeRequest* request, int status,
                                       const std::string& content_type, GInputStream* body, gint64 length,
                                       const HeaderList& headers = {});

// True for a URI on the app's own origin.
bool on_app_origin(const char* uri);

}  // namespace trelvo
