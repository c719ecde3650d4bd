/*
 * Turns a scoped path and an optional Range header into a status, headers and a body stream. The
 * path is resolved first, then the file is opened and measured through that same open stream, and
 * the range is worked out from that size. For a partial answer the file is positioned before it is
 * wrapped in a stream that counts down the bytes it may still yield. Failures on the way release
 * the file and return a bodiless answer.
 */
#include "shell/asset_answer.hpp"

#include <algorithm>

#include "shell/app_origin.hpp"
#include "shell/asset_scope.hpp"
#include "util/content_type.hpp"

namespace trelvo {
namespace {

// GObject casts rely on the parent instance being the first member. `base` is an owned reference,
// and `left` is the number of bytes that may still be read.
struct BoundedStream {
  GInputStream parent;
  GInputStream* base;
  guint64 left;
};

struct BoundedStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(BoundedStream, bounded_stream, G_TYPE_INPUT_STREAM)

BoundedStream* as_bounded(gpointer stream) {
  return G_TYPE_CHECK_INSTANCE_CAST(stream, bounded_stream_get_type(), BoundedStream);
}

// Returns 0, the end of the stream, once the allowance is used up. With 100 bytes left and a
// buffer of 4096, the base is asked for 100 at most. A short read lowers `left` by what really
// came; an error (-1) leaves it unchanged and passes on the base's `error`.
gssize bounded_read(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  BoundedStream* self = as_bounded(stream);
  if (self->left == 0 || count == 0) return 0;
  gssize n = g_input_stream_read(self->base, buffer, static_cast<gsize>(std::min<guint64>(count, self->left)),
                                 cancellable, error);
  if (n > 0) self->left -= static_cast<guint64>(n);
  return n;
}

// `base` is null before it is set and after dispose; closing then simply succeeds.
gboolean bounded_close(GInputStream* stream, GCancellable* cancellable, GError** error) {
  GInputStream* base = as_bounded(stream)->base;
  return base ? g_input_stream_close(base, cancellable, error) : TRUE;
}

// The parent's dispose closes the stream, which closes the base: it goes first.
void bounded_dispose(GObject* object) {
  G_OBJECT_CLASS(bounded_stream_parent_class)->dispose(object);
  g_clear_object(&as_bounded(object)->base);
}

void bounded_stream_class_init(BoundedStreamClass* klass) {
  G_OBJECT_CLASS(klass)->dispose = bounded_dispose;
  // No asynchronous reader of its own: GIO runs these on its worker threads for the web view.
  G_INPUT_STREAM_CLASS(klass)->read_fn = bounded_read;
  G_INPUT_STREAM_CLASS(klass)->close_fn = bounded_close;
}

void bounded_stream_init(BoundedStream* self) {
  self->base = nullptr;
  self->left = 0;
}

// The page must never take a cached file for something it could run or render as a document.
constexpr std::pair<const char*, const char*> kNoSniff{"X-Content-Type-Options", "nosniff"};

AssetAnswer refusal(int status, std::string text) {
  AssetAnswer answer;
  answer.status = status;
  answer.text = std::move(text);
  answer.headers = {kNoSniff};
  return answer;
}

}  // namespace

// The caller owns the returned stream and still has to release its own reference to `base`.
// Reading starts at the current position of `base`.
GInputStream* bounded_input_stream(GInputStream* base, std::uint64_t limit) {
  auto* self = static_cast<BoundedStream*>(g_object_new(bounded_stream_get_type(), nullptr));
  self->base = G_INPUT_STREAM(g_object_ref(base));
  self->left = limit;
  return G_INPUT_STREAM(self);
}

// Clearing the source's `body` leaves one owner, so the two destructors release the stream once.
AssetAnswer::AssetAnswer(AssetAnswer&& other) noexcept
    : status(other.status),
      content_type(std::move(other.content_type)),
      headers(std::move(other.headers)),
      body(std::exchange(other.body, nullptr)),
      length(other.length),
      text(std::move(other.text)) {}

AssetAnswer::~AssetAnswer() {
  if (body) g_object_unref(body);
}

std::string playback_media_type(std::string_view name) {
  std::string type = content_type_for(name);
  // `rfind` from position 0 can match only at the start, so this is a prefix test.
  if (type.rfind("video/", 0) == 0 || type.rfind("audio/", 0) == 0) return type;
  return "application/octet-stream";
}

AssetAnswer answer_asset_request(const std::string& scope_root, std::string_view url_path,
                                 const std::string* range_header, std::uint64_t max_chunk) {
  auto path = resolve_scoped_file(scope_root, url_path);
  if (!path) return refusal(403, path.error());
  const std::string gone = "The file is no longer in the playback cache.";
  GFile* file = g_file_new_for_path(path->c_str());
  // Any failure to open, not just a missing file, ends in the 404 below.
  GFileInputStream* in = g_file_read(file, nullptr, nullptr);
  g_object_unref(file);
  if (!in) return refusal(404, gone);
  // The size of the file as opened, not as it was named: a file replaced meanwhile is answered
  // from what this stream reads.
  GFileInfo* info = g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr);
  if (!info) {
    g_object_unref(in);
    return refusal(404, gone);
  }
  auto size = static_cast<std::uint64_t>(g_file_info_get_size(info));
  g_object_unref(info);

  AssetAnswer answer;
  answer.headers = {{"Accept-Ranges", "bytes"}, {"Access-Control-Allow-Origin", kAppOrigin}, kNoSniff};
  // This one `size` feeds the range, the length and Content-Range, so the headers agree with each
  // other even if the file changes later.
  RangeRequest range = parse_range(range_header, size, max_chunk);
  if (range.answer == RangeAnswer::Unsatisfiable) {
    g_object_unref(in);
    answer.status = 416;
    answer.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return answer;
  }
  answer.content_type = playback_media_type(*path);
  if (range.answer == RangeAnswer::Whole) {
    answer.status = 200;
    answer.length = static_cast<std::int64_t>(size);
    // Bounded even for the whole file: if it grows while being read, the body still doesn't exceed
    // the announced length.
    answer.body = bounded_input_stream(G_INPUT_STREAM(in), size);
    // The bounded stream holds its own reference, so this drops only the local one.
    g_object_unref(in);
    return answer;
  }
  // The wrapper counts bytes but knows no offsets, so the file must stand at the first asked byte
  // before it is wrapped.
  if (!g_seekable_seek(G_SEEKABLE(in), static_cast<goffset>(range.range.first), G_SEEK_SET, nullptr, nullptr)) {
    g_object_unref(in);
    return refusal(404, gone);
  }
  answer.status = 206;
  answer.length = static_cast<std::int64_t>(range.range.length());
  // Both ends are inclusive: `bytes 100-199/1000` announces 100 bytes of a 1000-byte file.
  answer.headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                   std::to_string(range.range.last) + "/" + std::to_string(size));
  answer.body = bounded_input_stream(G_INPUT_STREAM(in), range.range.length());
  g_object_unref(in);
  return answer;
}

}  // namespace trelvo
