/*
 * Checks the extension lookup through one table of names, covering letter case, the charset suffix
 * and the fallback type.
 */
#include "util/content_type.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

// The charset is asked for on video and wasm names too, to show that rows not flagged as text
// ignore it. The last three names reach the fallback by different ways: no dot, a dot only in the
// folder, and an empty extension.
TEST(ContentType, ByExtension) {
  struct Case {
    const char* name;
    Charset charset;
    const char* type;
  } cases[] = {
      {"/index.html", Charset::Omitted, "text/html"},
      {"/index.html", Charset::Utf8, "text/html; charset=utf-8"},
      {"/assets/index-1.js", Charset::Utf8, "text/javascript; charset=utf-8"},
      {"/a/clip.MP4", Charset::Utf8, "video/mp4"},
      {"movie.Mkv", Charset::Omitted, "video/x-matroska"},
      {"voice.m4a", Charset::Omitted, "audio/mp4"},
      {"phone.3GP", Charset::Omitted, "video/3gpp"},
      {"old.avi", Charset::Omitted, "video/x-msvideo"},
      {"note.opus", Charset::Omitted, "audio/ogg"},
      {"note.weba", Charset::Omitted, "audio/webm"},
      {"favicon.ico", Charset::Omitted, "image/vnd.microsoft.icon"},
      {"a.wasm", Charset::Utf8, "application/wasm"},
      {"a.bin", Charset::Omitted, "application/octet-stream"},
      {"noext", Charset::Omitted, "application/octet-stream"},
      {"dir.v2/noext", Charset::Omitted, "application/octet-stream"},
      {"trailing.", Charset::Omitted, "application/octet-stream"},
  };
  // The name is printed because all rows fail at this same line.
  for (const Case& c : cases) EXPECT_EQ(content_type_for(c.name, c.charset), c.type) << c.name;
}

}  // namespace
}  // namespace trelvo
