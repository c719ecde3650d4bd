// The answer to one asset-protocol request, made off the UI thread: the scope check, the file
// opened and positioned at the asked range, and a body stream that yields at most the answered
// bytes, read by the web view as it needs them, so memory stays small whatever the file's size.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace trelvo {

// The most one partial answer carries; a player asks again for the rest.
inline constexpr std::uint64_t kMaxAssetChunk = 4u << 20;

struct AssetAnswer {
  int status = 500;
  std::string content_type = "text/plain";
  std::vector<std::pair<std::string, std::string>> headers;
  GInputStream* body = nullptr;  // owned; null for a refusal, whose text is `text`
  std::int64_t length = 0;
  std::string text;

  AssetAnswer() = default;
  AssetAnswer(AssetAnswer&& other) noexcept;
  AssetAnswer& operator=(AssetAnswer&&) = delete;
  AssetAnswer(const AssetAnswer&) = delete;
  ~AssetAnswer();
};

// The type a cached file is served as: the video or audio type of its extension (any case) in the
// shared table (util/content_type.hpp), "application/octet-stream" for everything else, so no
// cached name can make the page render a document or run a script. Every answer also carries
// X-Content-Type-Options: nosniff.
std::string playback_media_type(std::string_view name);

// Answers a request for `url_path` (percent-encoded, absolute) with an optional Range header:
// 200 with the whole file, 206 with at most `max_chunk` bytes of the asked range, 416 for a range
// past the end, 403 for a file outside `scope_root`, 404 for one that went away. Blocks on the
// file system; run it on a worker.
AssetAnswer answer_asset_request(const std::string& scope_root, std::string_view url_path,
                                 const std::string* range_header, std::uint64_t max_chunk = kMaxAssetChunk);

// A stream that yields at most `limit` bytes of `base` (which it takes a reference to).
GInputStream* bounded_input_stream(GInputStream* base, std::uint64_t limit);

}  // namespace trelvo
