/*
 * Carries requests to the account service over libcurl and turns the answers into JSON, records or
 * one error sentence. All paths meet in send, which checks path, key and body, performs one
 * transfer and collects the answer through two callbacks sharing a Receiver. Requests for the
 * current session go through authenticated, which checks the session flag, loads the key, wipes it
 * after sending and handles a 401. Sign-in and caller-keyed requests call send without touching
 * that state. An error Result means no usable answer arrived; any final status, even 500, comes
 * back as an HttpAnswer for the decoders to judge.
 */
#include "account/request.hpp"

#include <curl/curl.h>

#include <cstring>

namespace trelvo {
namespace {

// Filled by both callbacks during one transfer. headers_done tells whether the latest header list
// reached its blank line, which send needs to tell a broken body from an answer that never fully
// began.
struct Receiver {
  HttpAnswer answer;
  bool headers_done = false;
  bool overflow = false;
};

// Folds ASCII letters only, independent of the locale, so header names compare the same
// everywhere.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// libcurl calls this once for each header line, line end included. It must return the full byte
// count even for lines it ignores, since any other value makes libcurl abort the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  std::string_view line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line (after an interim answer) starts the header list afresh.
    r->answer.headers.clear();
    r->headers_done = false;
  } else if (line == "\r\n" || line == "\n") {
    r->headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    r->answer.headers.emplace_back(lower(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* r = static_cast<Receiver*>(user);
  std::size_t n = size * count;
  // Tested before appending, so the stored body never exceeds the limit; a body of exactly
  // kMaxAnswerBytes still passes.
  if (r->answer.body.size() + n > kMaxAnswerBytes) {
    r->overflow = true;
    return 0;  // stops the transfer
  }
  r->answer.body.append(std::string_view(data, n));
  return n;
}

// Visible ASCII only: nothing that could end the request line or add a header.
bool is_plain(std::string_view s, bool allow_space) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    // The cast to unsigned char matters: where char is signed, a byte such as 0xC3 would be
    // negative, and the range test needs its real value.
    if (c < 0x20 || c > 0x7E || (c == ' ' && !allow_space)) return false;
  }
  return true;
}

// Borrows everything it points to; path, key and body must stay alive until send returns.
struct Outgoing {
  Method method;
  std::string_view path;
  const Secret* key = nullptr;   // Bearer key, or none
  const Secret* body = nullptr;  // JSON body, or none
  std::optional<Timeout> timeout;
  const char* unreachable = kAuthUnreachable;
};

// Performs one request and blocks until it ends. Every failure before a final answer gives the
// caller's unreachable sentence, including input refused here without any network traffic.
Result<HttpAnswer> send(AuthClient& client, const Outgoing& out) {
  // Spaces are refused in a path, where one would split the request line, but allowed in a key,
  // which is part of a header value.
  if (out.path.empty() || out.path.front() != '/' || !is_plain(out.path, false)) return Error(out.unreachable);
  if (out.key && !is_plain(out.key->view(), true)) return Error(out.unreachable);
  if (out.body && out.body->empty()) return Error(out.unreachable);  // the body could not be written

  CURL* h = client.api_client().new_request();
  if (!h) return Error(out.unreachable);
  std::string url = client.request_origin();
  url.append(out.path);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());

  switch (out.method) {
    case Method::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
    case Method::Post: curl_easy_setopt(h, CURLOPT_POST, 1L); break;
    case Method::Put: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::Patch: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PATCH"); break;
    case Method::Delete: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }
  if (out.body) {
    // libcurl keeps this pointer without copying the bytes, so the body must outlive the transfer.
    // Setting it also makes the request carry a body, while CURLOPT_CUSTOMREQUEST above replaces
    // only the method word.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, out.body->data());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(out.body->size()));
  } else if (out.method == Method::Post) {
    // A POST without data would make libcurl ask its read callback for a body, by default from
    // standard input. An explicit empty body of length 0 prevents that.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
  }

  curl_slist* headers = nullptr;
  // A name with nothing after the colon removes a header libcurl would add itself: here the wait
  // for a 100 answer before larger bodies, and below the form content type that goes with
  // POSTFIELDS.
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, out.body ? "content-type: application/json" : "Content-Type:");
  if (out.key) {
    // Room for the whole line is reserved first, so the appends need not grow the buffer.
    // curl_slist_append makes its own copy of the line, which is why the list is wiped at the end.
    Secret line;
    line.reserve(sizeof("authorization: Bearer ") + out.key->size());
    line.append("authorization: Bearer ");
    line.append(out.key->view());
    headers = curl_slist_append(headers, line.data());
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  // Without a timeout the handle keeps the setting it got from new_request.
  if (out.timeout) curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(out.timeout->count()));

  Receiver r;
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &r);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &r);

  CURLcode rc = curl_easy_perform(h);
  long status = 0;
  // The status must be read before the cleanup, which destroys the handle. The header list is
  // freed after it, because libcurl uses the list in place and does not copy it.
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(h);
  free_sensitive_headers(headers);

  // No final answer arrived: nothing, or only an interim one, before the failure.
  if (rc != CURLE_OK && (!r.headers_done || status < 200)) return Error(out.unreachable);
  // Catches a transfer that libcurl calls successful although it carried no HTTP status.
  if (status <= 0) return Error(out.unreachable);
  r.answer.status = status;
  // A time-out in the middle of a 200 body ends up here with status 200 and body_complete false,
  // so the decoders can still tell a failed answer from an unreachable service.
  r.answer.body_complete = rc == CURLE_OK && !r.overflow;
  return std::move(r.answer);
}

// Steps shared by the authorised operations: flag, key, keyed request, wipe, 401.
Result<HttpAnswer> authenticated(AuthClient& client, Method method, std::string_view path,
                                 const Secret* body, Timeout timeout) {
  // The flag is tested before the key store is touched, so a signed-out client costs neither a
  // store read nor a request.
  if (!client.session_active.load()) return Error(kAuthRequired);
  TRELVO_TRY(LoadedKey loaded, client.session_keys().load_session_token());
  if (!loaded.key) {
    // The flag was on but no key is stored. It goes off only if the session is still the
    // generation just loaded, so a sign-in happening meanwhile is not undone.
    client.session_keys().set_flag_if_current(loaded.generation, client.session_active, false);
    return Error(kAuthRequired);
  }
  auto sent = send(client, {.method = method,
                            .path = path,
                            .key = &*loaded.key,
                            .body = body,
                            .timeout = timeout,
                            .unreachable = body ? kServiceUnreachable : kAuthUnreachable});
  // Wiped before the result is looked at, so the key is gone on each of the return paths below.
  loaded.key->clear();
  loaded.key.reset();
  if (!sent) return Error(sent.error());
  if (sent->status == 401) {
    // Only the session that was refused loses its key and flag; a newer sign-in keeps both.
    auto revoked = client.session_keys().revoke(loaded.generation, client.session_active);
    // If the stored key could not be removed, the store's error takes the place of the usual
    // authentication sentence.
    if (!revoked) return Error(revoked.error());
    return Error(kAuthRequired);
  }
  return sent;
}

// Passes no timeout, leaving the client's own in force, and keeps the default unreachable sentence
// although a body is sent.
Result<DesktopAuthResponse> sign_in(AuthClient& client, std::string_view path, const Secret& body) {
  TRELVO_TRY(HttpAnswer answer, send(client, {.method = Method::Post, .path = path, .body = &body, .timeout = std::nullopt}));
  return decode_response<DesktopAuthResponse>(answer);
}

}  // namespace

// A 401 comes back as an ordinary answer here; the caller decides what it means for its key.
Result<HttpAnswer> authorized_with_timeout(AuthClient& client, Method method, std::string_view path,
                                           const Secret& key, Timeout timeout) {
  return send(client, {.method = method, .path = path, .key = &key, .body = nullptr, .timeout = timeout});
}

Result<HttpAnswer> authorized_json_with_timeout(AuthClient& client, Method method, std::string_view path,
                                                const Secret& key, const Secret& body, Timeout timeout) {
  return send(client, {.method = method,
                       .path = path,
                       .key = &key,
                       .body = &body,
                       .timeout = timeout,
                       .unreachable = kServiceUnreachable});
}

Result<DesktopAuthResponse> authenticate(AuthClient& client, std::string_view path,
                                         std::string_view username, const Secret& password_proof) {
  // A username that is not UTF-8 leaves this body empty, and send then refuses it, so the caller
  // sees the unreachable sentence.
  Secret body = write_credentials(password_proof.view(), username);
  return sign_in(client, path, body);
}

Result<DesktopAuthResponse> authenticate_seed(AuthClient& client, const Secret& seed_phrase) {
  Secret body = write_seed_credentials(seed_phrase.view());
  return sign_in(client, "/api/auth/desktop/seed-login", body);
}

Result<HttpAnswer> authenticated_request_with_timeout(AuthClient& client, Method method,
                                                      std::string_view path, Timeout timeout) {
  return authenticated(client, method, path, nullptr, timeout);
}

Result<HttpAnswer> authenticated_json_request_with_timeout(AuthClient& client, Method method,
                                                           std::string_view path, const Secret& body,
                                                           Timeout timeout) {
  return authenticated(client, method, path, &body, timeout);
}

// The order decides the wording: a 5xx gives the fixed sentence without reading the body, so
// {"error":"Down."} with 503 is not shown. For other statuses the service's own text wins, even
// when it is empty, and an unreadable body falls back to the rejected sentence.
std::string server_error(const HttpAnswer& answer) {
  if (answer.status >= 500 && answer.status <= 599) return kServiceUnavailable;
  if (!answer.body_complete) return kRequestRejected;
  auto error = read_record<ErrorResponse>(answer.body.view());
  if (!error) return kRequestRejected;
  return error->error;
}

Result<Json> decode_json(const HttpAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return Error(server_error(answer));
  if (!answer.body_complete) return Error(kInvalidResponse);
  auto doc = parse_strict(answer.body.view());
  if (!doc) return Error(kInvalidResponse);
  return std::move(doc->value);
}

Result<std::string> json_text(const HttpAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return Error(server_error(answer));
  // Parsing serves only as a check; the parsed value is dropped and the original bytes are
  // returned, so number spelling and member order survive.
  if (!answer.body_complete || !parse_strict(answer.body.view())) return Error(kInvalidResponse);
  return std::string(answer.body.view());
}

// Each line is overwritten before the list is freed, because the string's length can be read only
// while it exists. A null list skips the loop and is accepted by curl_slist_free_all.
void free_sensitive_headers(curl_slist* list) {
  for (curl_slist* it = list; it; it = it->next)
    if (it->data) OPENSSL_cleanse(it->data, std::strlen(it->data));
  curl_slist_free_all(list);
}

Result<Json> authorized_request(AuthClient& client, Method method, std::string_view path, const Secret* body,
                                Timeout timeout) {
  auto sent = authenticated(client, method, path, body, timeout);
  if (!sent) return Error(sent.error());
  return decode_json(*sent);
}

Result<std::string> authorized_request_text(AuthClient& client, Method method, std::string_view path,
                                            const Secret* body, Timeout timeout) {
  auto sent = authenticated(client, method, path, body, timeout);
  if (!sent) return Error(sent.error());
  return json_text(*sent);
}

}  // namespace trelvo
