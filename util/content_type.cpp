/*
 * Finds a file name's media type by cutting out the extension, lowering its case and scanning a
 * fixed table from the top. Names without a usable extension and extensions not in the table end
 * in the same generic binary type. The charset is added last, and only to rows flagged as text.
 */
#include "util/content_type.hpp"

#include <algorithm>
#include <array>

namespace trelvo {
namespace {

struct Row {
  std::string_view extension;
  std::string_view type;
  bool text;
};

// The size must equal the number of rows: spare ones would have an empty extension, match a name
// such as "trailing." and answer an empty type.
constexpr std::array<Row, 39> kTypes{{
    {"html", "text/html", true},        {"js", "text/javascript", true},
    {"mjs", "text/javascript", true},   {"css", "text/css", true},
    {"txt", "text/plain", true},        {"vtt", "text/vtt", false},
    {"json", "application/json", false}, {"map", "application/json", false},
    {"wasm", "application/wasm", false}, {"svg", "image/svg+xml", false},
    {"png", "image/png", false},        {"jpg", "image/jpeg", false},
    {"jpeg", "image/jpeg", false},      {"gif", "image/gif", false},
    {"webp", "image/webp", false},      {"ico", "image/vnd.microsoft.icon", false},
    {"woff", "font/woff", false},       {"woff2", "font/woff2", false},
    {"ttf", "font/ttf", false},         {"mp4", "video/mp4", false},
    {"m4v", "video/mp4", false},        {"webm", "video/webm", false},
    {"mov", "video/quicktime", false},  {"mkv", "video/x-matroska", false},
    {"ogv", "video/ogg", false},        {"mp3", "audio/mpeg", false},
    {"m4a", "audio/mp4", false},        {"ogg", "audio/ogg", false},
    {"oga", "audio/ogg", false},        {"wav", "audio/wav", false},
    {"flac", "audio/flac", false},      {"pdf", "application/pdf", false},
    {"3gp", "video/3gpp", false},       {"avi", "video/x-msvideo", false},
    {"mpeg", "video/mpeg", false},      {"mpg", "video/mpeg", false},
    {"aac", "audio/aac", false},        {"opus", "audio/ogg", false},
    {"weba", "audio/webm", false},
}};

}  // namespace

std::string content_type_for(std::string_view name, Charset charset) {
  auto dot = name.rfind('.');
  auto slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: in "dir.v2/noext" the dot is at 3 and the
  // slash at 6.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && slash > dot))
    return "application/octet-stream";
  // Everything after the dot counts, so a query left on the name, as in "a.js?v=1", would match no
  // row.
  std::string ext(name.substr(dot + 1));
  // Folds ASCII letters only, whatever the locale: "MP4" becomes "mp4".
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
  for (const Row& row : kTypes)
    if (row.extension == ext) {
      std::string type(row.type);
      if (row.text && charset == Charset::Utf8) type += "; charset=utf-8";
      return type;
    }
  return "application/octet-stream";
}

}  // namespace trelvo
