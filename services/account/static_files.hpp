// Serves the built web app from one folder, so the browser form runs on the service's own origin.
// Only files under the folder are served: no "..", no hidden segments, no symlink that leads out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "services/account/http.hpp"

namespace trelvo::account_service {

class StaticFiles {
 public:
  explicit StaticFiles(std::filesystem::path root);
  // The file for a GET or HEAD of `path` ("/" is index.html), or nothing when there is none.
  std::optional<HttpResponse> serve(const std::string& path) const;

 private:
  std::filesystem::path root_;
};

}  // namespace trelvo::account_service
