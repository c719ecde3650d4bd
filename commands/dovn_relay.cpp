#include "commands/dovn_relay.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>

#include "account/auth_client.hpp"
#include "account/paths.hpp"
#include "account/records.hpp"
#include "account/request.hpp"
#include "commands/answers.hpp"
#include "commands/session.hpp"
#include "util/base64.hpp"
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

Result<std::string> dovn_storage_move_upload_url(std::string_view origin, std::string_view path) {
  constexpr std::string_view kMovePrefix = "/v1/storage/move/";
  Error invalid(kRelayRouteInvalid);
  std::string trimmed(trim_trailing_slashes(origin));
  // curl answers "no query" for an empty one ("http://host?"), which would still make the path a
  // query once appended; the text itself must hold neither mark.
  if (trimmed.find_first_of("?#") != std::string::npos) return invalid;

  CURLU* url = curl_url();
  if (!url) return invalid;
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
  if (!fine) return invalid;

  if (path.size() < kMovePrefix.size() || path.size() > 512 || !path.starts_with(kMovePrefix)) return invalid;
  if (path.find("..") != std::string_view::npos) return invalid;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7F || c == '%' || c == '?' || c == '#') return invalid;
  }
  return trimmed + std::string(path);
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

CommandResult put_upload(AuthClient& client, const std::string& url, const UploadHeaders& headers,
                         const std::vector<std::uint8_t>& body, RelayLimits limits) {
  CURL* h = client.transfer_client().new_request();
  if (!h) return Error(kRelayInterrupted);
  UploadReceiver r;
  r.handle = h;
  curl_slist* list = upload_header_list(headers);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.idle.count()));
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_upload_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_upload_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);
  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  free_sensitive_headers(list);

  if (!r.head || status < 200 || status > 0xFFFF) return Error(kRelayInterrupted);
  // A body that did not arrive whole (dropped, stalled past the idle limit, too long) reads as none.
  std::string text = rc == CURLE_OK && !r.overflow ? replace_invalid_utf8(r.body) : std::string();
  bool ok = status >= 200 && status <= 299;
  JsonObjectWriter result;
  if (ok) result.null("error");
  else result.text("error", replace_invalid_utf8(dovn_response_error_message(status, text)));
  result.boolean("ok", ok).unsigned_integer("status", static_cast<std::uint64_t>(status));
  return passed_unchanged(std::move(result).finish().view());
}

}  // namespace

CommandResult relay_storage_move_upload(AuthClient& client, const CommandArgs& in, DovnRouteMemory& memory,
                                        RelayLimits limits) {
  // The session key is not read: the node's own ticket is the credential.
  TRELVO_CHECK(require_session(client));
  const auto& ticket = in.value("ticket").get_ref<const std::string&>();
  if (ticket.size() != 43 || !all_base64url(ticket)) return Error(kRelayTicketInvalid);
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
  auto body = decode_move_payload(in.value("bodyBase64").get_ref<const std::string&>());
  if (!body) return Error(kRelayPayloadInvalid);
  if (body->size() != chunk_length) return Error(kRelayPayloadLength);
  return put_upload(client, url,
                    {.ticket = ticket,
                     .content_type = content_type,
                     .storage_move = move,
                     .storage_metadata = metadata,
                     .chunk_length = chunk_length},
                    *body, limits);
}

CommandResult dovn_storage_move_upload(CommandContext& ctx, const CommandArgs& args) {
  return relay_storage_move_upload(ctx.client, args.record("input"), dovn_route_memory());
}

}  // namespace trelvo
