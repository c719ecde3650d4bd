// The asset protocol: which files the page may read (only those below the playback cache folder)
// and the byte ranges it asks for, so video can seek.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace trelvo {

// Resolves the path of an asset URL ("/home/u/.cache/io.trelvo.editor/morv-media/a.mp4",
// percent-encoded) to the canonical path of a regular file below `scope_root`. Refuses traversal,
// symlinks that lead out, sibling folders sharing a prefix and anything that is not a regular file.
Result<std::string> resolve_scoped_file(const std::string& scope_root, std::string_view url_path);

struct ByteRange {
  std::uint64_t first;
  std::uint64_t last;  // inclusive
  std::uint64_t length() const { return last - first + 1; }
};

enum class RangeAnswer { Whole, Partial, Unsatisfiable };

struct RangeRequest {
  RangeAnswer answer = RangeAnswer::Whole;
  ByteRange range{0, 0};
};

// Reads a Range header ("bytes=0-99", "bytes=100-", "bytes=-50") against a file of `size` bytes.
// A header that is absent or not understood answers the whole file, as HTTP allows. A partial
// answer is capped at `max_partial` bytes.
RangeRequest parse_range(const std::string* header, std::uint64_t size, std::uint64_t max_partial);

}  // namespace trelvo
