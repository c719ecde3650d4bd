// Where a download goes: a name made safe from what the page or the server suggested, and a path
// in the Downloads folder that no existing file has.
#pragma once

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace trelvo {

inline constexpr std::size_t kMaxFileNameBytes = 255;

// The suggested name as a file name: its last path component, without control characters or
// invalid UTF-8, leading dots or surrounding blanks, at most 255 bytes (the extension kept);
// "download" when nothing is left.
std::string clean_download_name(std::string_view suggested);

// `name` with " (n)" before its extension, shortened to stay within 255 bytes; `n` 1 is the name.
std::string numbered_name(const std::string& name, int n);

// `folder`/`name`, or the first numbered name that no file (or link) in `folder` has yet.
Result<std::string> unused_destination(const std::string& folder, const std::string& name);

}  // namespace trelvo
