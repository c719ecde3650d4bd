#include "commands/dovn_relay.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <system_error>
#include <thread>

#include "account/auth_client.hpp"
#include "account/paths.hpp"
#include "account/records.hpp"
#include "account/request.hpp"
#include "commands/answers.hpp"
#include "commands/args.hpp"
#include "commands/session.hpp"
#include "util/base64.hpp"
#include "util/hex.hpp"
#include "util/utf8.hpp"

namespace trelvo {

std::int64_t unix_seconds_now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

namespace {

// At most this many threads decode one move payload.
constexpr std::size_t kMoveDecodeThreads = 4;

std::string_view trim_trailing_slashes(std::string_view s) {
  while (s.ends_with('/')) s.remove_suffix(1);
  return s;
}

bool is_base64url_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool all_base64url(std::string_view s) { return std::all_of(s.begin(), s.end(), is_base64url_char); }

// Printable ASCII, space included: nothing that could end a header line.
bool is_header_text(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

}  // namespace

DovnRouteMemory::Digest DovnRouteMemory::digest(std::string_view ticket) {
  Digest d{};
  unsigned int length = 0;
  EVP_Digest(ticket.data(), ticket.size(), d.data(), &length, EVP_sha256(), nullptr);
  return d;
}

void DovnRouteMemory::remember(std::string_view answer, std::int64_t now) {
  auto doc = parse_strict(answer);
  if (!doc) return;
  ObjectReader root = ObjectReader::root(*doc);
  std::string ticket = root.text("ticket");
  std::int64_t expires_at = root.int64("expiresAt");
  Entry entry{expires_at, {}};
  bool readable = true;
  for (ObjectReader route : root.objects("candidates")) {
    std::string address = route.text("address");
    std::int64_t port = route.int64("port");
    const Json* origin = route.optional_any("origin");
    if (!route.ok() || (origin && !origin->is_string() && !origin->is_null())) {
      readable = false;
      break;
    }
    std::string built =
        dovn_route_origin(address, port, origin && origin->is_string() ? origin->get_ref<const std::string&>() : "");
    entry.origins.emplace_back(trim_trailing_slashes(built));
  }
  Digest key = digest(ticket);
  wipe(ticket);
  wipe_json(doc->value);
  if (!readable || !root.ok() || expires_at <= now) return;

  std::lock_guard lock(mu_);
  std::erase_if(entries_, [&](const auto& e) { return e.second.expires_at <= now; });
  while (entries_.size() >= kCapacity && !entries_.count(key)) {
    auto soonest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.expires_at < b.second.expires_at;
    });
    entries_.erase(soonest);
  }
  entries_[key] = std::move(entry);
}

bool DovnRouteMemory::offered(std::string_view ticket, std::string_view origin, std::int64_t now) {
  Digest key = digest(ticket);
  origin = trim_trailing_slashes(origin);
  std::lock_guard lock(mu_);
  auto it = entries_.find(key);
  if (it == entries_.end()) return false;
  if (it->second.expires_at <= now) {
    entries_.erase(it);
    return false;
  }
  const auto& origins = it->second.origins;
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

std::size_t DovnRouteMemory::size() {
  std::lock_guard lock(mu_);
  return entries_.size();
}

DovnRouteMemory& dovn_route_memory() {
  static DovnRouteMemory memory;
  return memory;
}

std::string dovn_route_origin(std::string_view address, std::int64_t port, std::string_view origin) {
  if (!origin.empty()) {
    if (origin.ends_with('/')) origin.remove_suffix(1);
    return std::string(origin);
  }
  std::string host = address.find(':') != std::string_view::npos ? "[" + std::string(address) + "]"
                                                                  : std::string(address);
  return "http://" + host + ":" + std::to_string(port);
}

namespace {

// A route origin the relay may send to: trimmed of every trailing "/", an absolute http or https
// URL with a host and no user, password, query or fragment.
std::optional<std::string> node_origin(std::string_view origin) {
  std::string trimmed(trim_trailing_slashes(origin));
  // curl answers "no query" for an empty one ("http://host?"), which would still make the path a
  // query once appended; the text itself must hold neither mark.
  if (trimmed.find_first_of("?#") != std::string::npos) return std::nullopt;

  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  bool fine = curl_url_set(url, CURLUPART_URL, trimmed.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, 0) != CURLUE_OK) return std::nullopt;
    std::string out(text ? text : "");
    curl_free(text);
    return out;
  };
  if (fine) {
    auto scheme = part(CURLUPART_SCHEME);
    auto host = part(CURLUPART_HOST);
    fine = scheme && (*scheme == "http" || *scheme == "https") && host && !host->empty() &&
           !part(CURLUPART_USER) && !part(CURLUPART_PASSWORD) && !part(CURLUPART_OPTIONS) &&
           !part(CURLUPART_QUERY) && !part(CURLUPART_FRAGMENT);
  }
  curl_url_cleanup(url);
  if (!fine) return std::nullopt;
  return trimmed;
}

}  // namespace

Result<std::string> dovn_storage_move_upload_url(std::string_view origin, std::string_view path) {
  constexpr std::string_view kMovePrefix = "/v1/storage/move/";
  Error invalid(kRelayRouteInvalid);
  auto trimmed = node_origin(origin);
  if (!trimmed) return invalid;

  if (path.size() < kMovePrefix.size() || path.size() > 512 || !path.starts_with(kMovePrefix)) return invalid;
  if (path.find("..") != std::string_view::npos) return invalid;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#') return invalid;
  }
  return *trimmed + std::string(path);
}

namespace {

// What encodeURIComponent leaves as it is.
bool is_component_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("-_.!~*'()", c) != nullptr);
}

}  // namespace

bool dovn_file_content_path(std::string_view path) {
  std::string_view id;
  for (std::string_view prefix : {std::string_view("/v1/files/"), std::string_view("/v1/spaces/public/content/")})
    if (path.starts_with(prefix)) id = path.substr(prefix.size());
  if (id.empty() || id.size() > 256 * 3) return false;
  std::string decoded;
  for (std::size_t i = 0; i < id.size(); ++i) {
    char c = id[i];
    if (c == '%') {
      if (i + 2 >= id.size()) return false;
      int high = hex_value(id[i + 1]), low = hex_value(id[i + 2]);
      if (high < 0 || low < 0) return false;
      decoded.push_back(static_cast<char>(high * 16 + low));
      i += 2;
    } else if (is_component_char(c)) {
      decoded.push_back(c);
    } else {
      return false;
    }
  }
  if (decoded.size() > 256 || decoded == "." || decoded == "..") return false;
  return std::none_of(decoded.begin(), decoded.end(), [](char ch) {
    auto u = static_cast<unsigned char>(ch);
    return ch == '/' || ch == '\\' || u < 0x20 || u == 0x7F;
  });
}

std::chrono::milliseconds dovn_move_transfer_timeout(std::uint64_t bytes) {
  std::uint64_t seconds = bytes / 64000 + (bytes % 64000 != 0);
  return std::chrono::milliseconds(std::max<std::uint64_t>(120000, seconds * 1000));
}

std::optional<std::vector<std::uint8_t>> decode_move_payload(std::string_view text) {
  // The last group keeps the strict reader (padding, spare bits); every group before it is plain
  // symbols, which the library's block decoder checks and decodes. That decoder skips white space
  // at either end of what it is given, so each piece must begin and end with a symbol, and it
  // takes padding inside a text, so none may be there.
  if (text.size() % 4 != 0) return std::nullopt;
  if (text.empty()) return std::vector<std::uint8_t>();
  std::string_view bulk = text.substr(0, text.size() - 4);
  auto tail = base64_decode(text.substr(bulk.size()));
  if (!tail) return std::nullopt;
  auto symbol = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
  };
  constexpr std::size_t kPiece = 4 * 1024 * 1024;
  std::vector<std::uint8_t> out(bulk.size() / 4 * 3 + tail->size());
  const std::size_t pieces = (bulk.size() + kPiece - 1) / kPiece;
  auto decode_piece = [&](std::size_t k) {
    std::string_view piece = bulk.substr(k * kPiece, kPiece);
    if (!symbol(piece.front()) || !symbol(piece.back()) || std::memchr(piece.data(), '=', piece.size()))
      return false;
    int n = EVP_DecodeBlock(out.data() + k * (kPiece / 4 * 3), reinterpret_cast<const unsigned char*>(piece.data()),
                            static_cast<int>(piece.size()));
    return n >= 0 && static_cast<std::size_t>(n) == piece.size() / 4 * 3;
  };
  // The pieces are independent: a file of tens of megabytes is decoded on a few threads at once,
  // each taking the next piece until none is left or one has failed.
  std::atomic<std::size_t> next{0};
  std::atomic<bool> fine{true};
  auto work = [&] {
    for (std::size_t k = next++; k < pieces && fine.load(std::memory_order_relaxed); k = next++)
      if (!decode_piece(k)) fine = false;
  };
  std::vector<std::thread> helpers;
  const std::size_t wanted =
      std::min<std::size_t>({pieces, kMoveDecodeThreads, std::max(1u, std::thread::hardware_concurrency())});
  for (std::size_t i = 1; i < wanted; ++i) {
    try {
      helpers.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // no thread to spare: the others, this one included, take its pieces
    }
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  if (!fine) return std::nullopt;
  std::uint8_t* at = out.data() + bulk.size() / 4 * 3;
  std::copy(tail->begin(), tail->end(), at);
  return out;
}

std::string dovn_response_error_message(long status, std::string_view body) {
  if (auto error = read_record<ErrorResponse>(body)) return error->error;
  return "Dovn request failed (" + std::to_string(status) + ").";
}

namespace {

struct UploadReceiver {
  CURL* handle = nullptr;
  bool head = false;  // the head of a final (not interim) answer arrived
  std::string body;
  bool overflow = false;
};

std::size_t on_upload_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<UploadReceiver*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    r->head = false;
  } else if (line == "\r\n" || line == "\n") {
    long status = 0;
    curl_easy_getinfo(r->handle, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 200) r->head = true;
  }
  return size * count;
}

std::size_t on_upload_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<UploadReceiver*>(user);
  std::size_t n = size * count;
  if (r->body.size() + n > kMaxAnswerBytes) {
    r->overflow = true;
    return 0;
  }
  r->body.append(data, n);
  return n;
}

struct UploadHeaders {
  std::string_view ticket, content_type, storage_move, storage_metadata;
  std::uint64_t chunk_length = 0;
};

curl_slist* upload_header_list(const UploadHeaders& h) {
  curl_slist* list = nullptr;
  // Without this curl asks for a 100-continue on large bodies and waits a second for it.
  list = curl_slist_append(list, "Expect:");
  Secret auth;
  auth.append("authorization: Bearer ");
  auth.append(h.ticket);
  list = curl_slist_append(list, auth.data());
  list = curl_slist_append(list, ("content-type: " + std::string(h.content_type)).c_str());
  list = curl_slist_append(list, ("x-trelvo-chunk-length: " + std::to_string(h.chunk_length)).c_str());
  list = curl_slist_append(list, ("x-trelvo-storage-move: " + std::string(h.storage_move)).c_str());
  list = curl_slist_append(list, ("x-trelvo-storage-metadata: " + std::string(h.storage_metadata)).c_str());
  return list;
}

// The PUT's answer as the command's result: the node's status and error text, or the interrupted
// sentence when no final head came.
CommandResult upload_result(bool head, long status, bool body_whole, const std::string& body) {
  if (!head || status < 200 || status > 0xFFFF) return Error(kRelayInterrupted);
  // A body that did not arrive whole (dropped, stalled past the idle limit, too long) reads as none.
  std::string text = body_whole ? replace_invalid_utf8(body) : std::string();
  bool ok = status >= 200 && status <= 299;
  JsonObjectWriter result;
  if (ok) result.null("error");
  else result.text("error", replace_invalid_utf8(dovn_response_error_message(status, text)));
  result.boolean("ok", ok).unsigned_integer("status", static_cast<std::uint64_t>(status));
  return passed_unchanged(std::move(result).finish().view());
}

// One PUT of `headers.chunk_length` bytes to `url`; `set_body` gives the handle its body (bytes
// in memory, or a read callback).
struct PutOutcome {
  CURLcode rc = CURLE_OK;
  long status = 0;
  UploadReceiver answer;
};

bool put_upload(AuthClient& client, const std::string& url, const UploadHeaders& headers, RelayLimits limits,
                const std::function<void(CURL*)>& set_body, PutOutcome& out) {
  CURL* h = client.transfer_client().new_request();
  if (!h) return false;
  UploadReceiver& r = out.answer;
  r.handle = h;
  curl_slist* list = upload_header_list(headers);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  set_body(h);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idle.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_upload_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_upload_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  out.rc = curl_easy_perform(h);
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &out.status);
  curl_easy_cleanup(h);
  free_sensitive_headers(list);
  return true;
}

CommandResult put_bytes(AuthClient& client, const std::string& url, const UploadHeaders& headers,
                        const std::vector<std::uint8_t>& body, RelayLimits limits) {
  PutOutcome out;
  bool sent = put_upload(client, url, headers, limits, [&](CURL* h) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  }, out);
  if (!sent) return Error(kRelayInterrupted);
  return upload_result(out.answer.head, out.status, out.rc == CURLE_OK && !out.answer.overflow, out.answer.body);
}

// ── the streamed copy ──────────────────────────────────────────────────

// A bounded ring of bytes between one writer (the source's GET) and one reader (the destination's
// PUT), each on its own thread. Either side may end it: the writer when its answer ended, whole or
// not, the reader when its request ended.
class BytePipe {
 public:
  explicit BytePipe(std::size_t capacity) : ring_(std::max<std::size_t>(capacity, 64 * 1024)) {}

  // Blocks while the ring is full; false once the reader has ended the pipe.
  bool write(const char* data, std::size_t n) {
    std::unique_lock lock(mu_);
    while (n > 0) {
      room_.wait(lock, [&] { return reader_done_ || used_ < ring_.size(); });
      if (reader_done_) return false;
      std::size_t at = (start_ + used_) % ring_.size();
      std::size_t chunk = std::min({n, ring_.size() - used_, ring_.size() - at});
      std::memcpy(ring_.data() + at, data, chunk);
      used_ += chunk;
      data += chunk;
      n -= chunk;
      filled_.notify_one();
    }
    return true;
  }

  void finish(bool whole) {
    std::lock_guard lock(mu_);
    if (writer_done_) return;
    writer_done_ = true;
    whole_ = whole;
    if (!whole && !reader_done_) writer_failed_first_ = true;
    filled_.notify_all();
  }

  // Copies up to `n` bytes, blocking while the ring is empty and the writer still writes: the count
  // copied, 0 at the end of a whole answer, nothing when the answer ended before its end.
  std::optional<std::size_t> read(char* out, std::size_t n) {
    std::unique_lock lock(mu_);
    filled_.wait(lock, [&] { return used_ > 0 || writer_done_; });
    if (used_ == 0) {
      if (whole_) return 0;
      return std::nullopt;
    }
    std::size_t chunk = std::min({n, used_, ring_.size() - start_});
    std::memcpy(out, ring_.data() + start_, chunk);
    start_ = (start_ + chunk) % ring_.size();
    used_ -= chunk;
    room_.notify_one();
    return chunk;
  }

  void end_reading() {
    std::lock_guard lock(mu_);
    reader_done_ = true;
    room_.notify_all();
  }

  // Whether the writer's answer failed before the reader was done with the pipe.
  bool writer_failed_first() {
    std::lock_guard lock(mu_);
    return writer_failed_first_;
  }

 private:
  std::mutex mu_;
  std::condition_variable room_, filled_;
  std::vector<char> ring_;
  std::size_t start_ = 0, used_ = 0;
  bool writer_done_ = false, whole_ = false, reader_done_ = false, writer_failed_first_ = false;
};

// The source's GET on a thread of its own: the head is checked first (a 2xx status and a
// `content-length` of exactly the copy's length), and only then do its bytes go into the pipe.
class SourceRead {
 public:
  enum class Head { waiting, fine, refused, other_length, failed };

  SourceRead(BytePipe& pipe, std::uint64_t length) : pipe_(pipe), length_(length) {}

  // Runs the whole GET; `h` is set up but for its callbacks.
  void run(CURL* h) {
    handle_ = h;
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &SourceRead::on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &SourceRead::on_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    CURLcode rc = curl_easy_perform(h);
    bool whole = rc == CURLE_OK && received_ == length_ && head() == Head::fine;
    pipe_.finish(whole);
    settle(Head::failed);  // a GET that ended before its head
  }

  // Blocks until the head was judged or the GET ended without one.
  Head wait_for_head() {
    std::unique_lock lock(mu_);
    judged_.wait(lock, [&] { return head_ != Head::waiting; });
    return head_;
  }

 private:
  Head head() {
    std::lock_guard lock(mu_);
    return head_;
  }

  void settle(Head h) {
    std::lock_guard lock(mu_);
    if (head_ != Head::waiting) return;
    head_ = h;
    judged_.notify_all();
  }

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<SourceRead*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
      self->lengths_.clear();
      self->chunked_ = false;
      return n;
    }
    if (line != "\r\n" && line != "\n") {
      auto colon = line.find(':');
      if (colon == std::string_view::npos) return n;
      std::string name(line.substr(0, colon));
      std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                                value.back() == '\t'))
        value.remove_suffix(1);
      if (name == "content-length") self->lengths_.emplace_back(value);
      if (name == "transfer-encoding") self->chunked_ = true;
      return n;
    }
    long status = 0;
    curl_easy_getinfo(self->handle_, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200) return n;  // an interim answer; the final head follows
    if (status > 299) {
      self->settle(Head::refused);
      return 0;
    }
    bool exact = !self->chunked_ && !self->lengths_.empty() &&
                 std::all_of(self->lengths_.begin(), self->lengths_.end(),
                             [&](const std::string& v) { return v == std::to_string(self->length_); });
    if (!exact) {
      self->settle(Head::other_length);
      return 0;
    }
    self->settle(Head::fine);
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<SourceRead*>(user);
    std::size_t n = size * count;
    if (self->head() != Head::fine || n > self->length_ - self->received_) return 0;
    if (!self->pipe_.write(data, n)) return 0;
    self->received_ += n;
    return n;
  }

  BytePipe& pipe_;
  const std::uint64_t length_;
  CURL* handle_ = nullptr;
  std::vector<std::string> lengths_;
  bool chunked_ = false;
  std::uint64_t received_ = 0;
  std::mutex mu_;
  std::condition_variable judged_;
  Head head_ = Head::waiting;
};

struct MoveSource {
  std::string_view origin, path, ticket;
};

CommandResult put_streamed(AuthClient& client, const std::string& url, const UploadHeaders& headers,
                           const std::string& source_url, const MoveSource& source, RelayLimits limits) {
  CURL* get = client.transfer_client().new_request();
  if (!get) return Error(kRelaySourceUnread);
  curl_slist* get_headers = nullptr;
  {
    Secret auth;
    auth.append("authorization: Bearer ");
    auth.append(source.ticket);
    get_headers = curl_slist_append(get_headers, auth.data());
  }
  get_headers = curl_slist_append(get_headers, ("x-trelvo-storage-move: " + std::string(headers.storage_move)).c_str());
  curl_easy_setopt(get, CURLOPT_URL, source_url.c_str());
  curl_easy_setopt(get, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(get, CURLOPT_HTTPHEADER, get_headers);
  curl_easy_setopt(get, CURLOPT_TIMEOUT_MS, static_cast<long>(dovn_move_transfer_timeout(headers.chunk_length).count()));
  curl_easy_setopt(get, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(get, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idle.count()));
  curl_easy_setopt(get, CURLOPT_BUFFERSIZE, 256L * 1024);

  BytePipe pipe(limits.stream_buffer);
  SourceRead reader(pipe, headers.chunk_length);
  std::thread thread;
  try {
    thread = std::thread([&] { reader.run(get); });
  } catch (const std::system_error&) {
    curl_easy_cleanup(get);
    free_sensitive_headers(get_headers);
    return Error(kRelaySourceUnread);
  }
  auto finish = [&] {
    pipe.end_reading();
    thread.join();
    curl_easy_cleanup(get);
    free_sensitive_headers(get_headers);
  };

  // Nothing goes to the destination before the source's head shows the very file.
  switch (reader.wait_for_head()) {
    case SourceRead::Head::fine: break;
    case SourceRead::Head::other_length: finish(); return Error(kRelaySourceLength);
    default: finish(); return Error(kRelaySourceUnread);
  }

  PutOutcome out;
  bool sent = put_upload(client, url, headers, limits, [&](CURL* h) {
    // A body read from a stream cannot be sent again: no connection that might have died while
    // it waited, for curl would repeat the request on a new one.
    curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(h, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(h, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(headers.chunk_length));
    curl_easy_setopt(h, CURLOPT_UPLOAD_BUFFERSIZE, 2L * 1024 * 1024);
    curl_easy_setopt(h, CURLOPT_READDATA, &pipe);
    curl_easy_setopt(h, CURLOPT_READFUNCTION, +[](char* buffer, std::size_t size, std::size_t count, void* user) {
      auto got = static_cast<BytePipe*>(user)->read(buffer, size * count);
      return got ? *got : static_cast<std::size_t>(CURL_READFUNC_ABORT);
    });
  }, out);
  finish();
  if (!sent) return Error(kRelayInterrupted);
  // The source's answer broke off: the PUT was aborted short of its length, which the node keeps
  // nothing of, whatever it answered.
  if (pipe.writer_failed_first()) return Error(kRelaySourceCut);
  return upload_result(out.answer.head, out.status, out.rc == CURLE_OK && !out.answer.overflow, out.answer.body);
}

}  // namespace

CommandResult relay_storage_move_upload(AuthClient& client, const CommandArgs& in, DovnRouteMemory& memory,
                                        RelayLimits limits) {
  // The form is a matter of the arguments, read before anything else as the argument reader
  // would: a source of the wrong shape, or neither form, fails the call like a missing member.
  const Json& source_value = in.value("source");
  const Json& body_value = in.value("bodyBase64");
  const bool streamed = !source_value.is_null();
  if (!streamed && body_value.is_null()) return in.argument_error("input", "missing field `bodyBase64`");
  MoveSource source;
  if (streamed) {
    if (!source_value.is_object())
      return in.argument_error("input", "invalid type: " + describe_json(source_value) + ", expected struct DovnStorageMoveSource");
    for (const char* key : {"origin", "path", "ticket"}) {
      auto it = source_value.find(key);
      if (it == source_value.end()) return in.argument_error("input", "missing field `" + std::string(key) + "`");
      if (!it->is_string()) return in.argument_error("input", "invalid type: " + describe_json(*it) + ", expected a string");
    }
    source = {source_value["origin"].get_ref<const std::string&>(), source_value["path"].get_ref<const std::string&>(),
              source_value["ticket"].get_ref<const std::string&>()};
  }

  // The session key is not read: the nodes' own tickets are the credentials.
  TRELVO_CHECK(require_session(client));
  const auto& ticket = in.value("ticket").get_ref<const std::string&>();
  if (ticket.size() != 43 || !all_base64url(ticket)) return Error(kRelayTicketInvalid);
  if (streamed && (source.ticket.size() != 43 || !all_base64url(source.ticket))) return Error(kRelayTicketInvalid);
  std::uint64_t chunk_length = in.size("chunkLength");
  const auto& move = in.value("storageMove").get_ref<const std::string&>();
  const auto& metadata = in.value("storageMetadata").get_ref<const std::string&>();
  // Both go into header lines: the move id as the page has it, the metadata as base64url.
  if (chunk_length == 0 || move.empty() || metadata.empty() || !is_uuid_text(move) || !all_base64url(metadata))
    return Error(kRelayMetadataInvalid);
  const auto& content_type = in.value("contentType").get_ref<const std::string&>();
  if (content_type.empty() || content_type.size() > 256 || !is_header_text(content_type))
    return Error(kRelayContentTypeInvalid);
  const auto& origin = in.value("origin").get_ref<const std::string&>();
  TRELVO_TRY(std::string url, dovn_storage_move_upload_url(origin, in.value("path").get_ref<const std::string&>()));
  if (!memory.offered(ticket, origin, unix_seconds_now())) return Error(kRelayRouteInvalid);
  UploadHeaders headers{.ticket = ticket,
                        .content_type = content_type,
                        .storage_move = move,
                        .storage_metadata = metadata,
                        .chunk_length = chunk_length};

  if (streamed) {
    if (!body_value.is_null()) return Error(kRelayPayloadInvalid);  // one form at a time
    // The source's origin passes the same rules as the destination's (an absolute http or https
    // URL, nothing but a host and port) and must have been offered with the source's ticket.
    auto source_origin = node_origin(source.origin);
    if (!source_origin || !dovn_file_content_path(source.path) ||
        !memory.offered(source.ticket, source.origin, unix_seconds_now()))
      return Error(kRelaySourceRouteInvalid);
    std::string source_url = *source_origin + std::string(source.path);
    return put_streamed(client, url, headers, source_url, source, limits);
  }

  auto body = decode_move_payload(body_value.get_ref<const std::string&>());
  if (!body) return Error(kRelayPayloadInvalid);
  if (body->size() != chunk_length) return Error(kRelayPayloadLength);
  return put_bytes(client, url, headers, *body, limits);
}

CommandResult dovn_storage_move_upload(CommandContext& ctx, const CommandArgs& args) {
  return relay_storage_move_upload(ctx.client, args.record("input"), dovn_route_memory());
}

}  // namespace trelvo
