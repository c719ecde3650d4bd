// Every request to the account service: sign-in requests (no key), keyed requests (the caller's
// key) and authorised requests (session flag, key from the keychain, 401 handling), and the rules
// that turn an answer into a record or one sentence.
//
// Service commands call `authorized_request` (answer decoded into a JSON value),
// `authorized_request_text` (answer passed on as the service sent it), or `authenticated_request` /
// `authenticated_json_request` followed by `decode_response<Record>`.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "account/auth_client.hpp"
#include "account/records.hpp"
#include "account/secret.hpp"
#include "account/strict_json.hpp"
#include "util/result.hpp"

namespace trelvo {

enum class Method { Get, Post, Put, Patch, Delete };
using Timeout = std::chrono::milliseconds;
inline constexpr Timeout kApiTimeout{30'000};

// Answers larger than this are not read further; decoding them gives the invalid-response sentence.
inline constexpr std::size_t kMaxAnswerBytes = 16u << 20;

inline constexpr const char* kAuthRequired = "Authentication is required.";
inline constexpr const char* kAuthUnreachable = "The authentication service could not be reached.";
inline constexpr const char* kServiceUnreachable = "The Trelvo service could not be reached.";
inline constexpr const char* kInvalidResponse = "The authentication service returned an invalid response.";
inline constexpr const char* kServiceUnavailable = "The authentication service is unavailable.";
inline constexpr const char* kRequestRejected = "The authentication request was rejected.";

// An answer whose status and headers arrived. `body_complete` is false when reading the body
// failed (time-out, dropped connection, or more than kMaxAnswerBytes).
struct HttpAnswer {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  Secret body;
  bool body_complete = true;
};

// Keyed requests: the caller owns and wipes the key; flag and keychain are not touched.
Result<HttpAnswer> authorized_with_timeout(AuthClient& client, Method method, std::string_view path,
                                           const Secret& key, Timeout timeout);
inline Result<HttpAnswer> authorized(AuthClient& client, Method method, std::string_view path,
                                     const Secret& key) {
  return authorized_with_timeout(client, method, path, key, kApiTimeout);
}
Result<HttpAnswer> authorized_json_with_timeout(AuthClient& client, Method method, std::string_view path,
                                                const Secret& key, const Secret& body, Timeout timeout);

// Sign-in requests: POST of `Credentials` / `SeedCredentials`, no key, the client's total time-out.
Result<DesktopAuthResponse> authenticate(AuthClient& client, std::string_view path,
                                         std::string_view username, const Secret& password_proof);
Result<DesktopAuthResponse> authenticate_seed(AuthClient& client, const Secret& seed_phrase);

// Authorised requests: session flag, key read anew from the keychain, 401 handling.
Result<HttpAnswer> authenticated_request_with_timeout(AuthClient& client, Method method,
                                                      std::string_view path, Timeout timeout);
inline Result<HttpAnswer> authenticated_request(AuthClient& client, Method method, std::string_view path) {
  return authenticated_request_with_timeout(client, method, path, kApiTimeout);
}
// `body` is the serialised JSON body (see JsonObjectWriter); the caller wipes it.
Result<HttpAnswer> authenticated_json_request_with_timeout(AuthClient& client, Method method,
                                                           std::string_view path, const Secret& body,
                                                           Timeout timeout);
inline Result<HttpAnswer> authenticated_json_request(AuthClient& client, Method method, std::string_view path,
                                                     const Secret& body) {
  return authenticated_json_request_with_timeout(client, method, path, body, kApiTimeout);
}

// The sentence for an answer outside 200-299.
std::string server_error(const HttpAnswer& answer);

// A 2xx answer as a generic JSON value, else the sentence of server_error.
Result<Json> decode_json(const HttpAnswer& answer);

// A 2xx answer's body as sent, once checked to be one complete JSON text (else the
// invalid-response sentence); other answers as server_error.
Result<std::string> json_text(const HttpAnswer& answer);

// Frees a header list after overwriting the copies curl made of its lines (keys, tickets).
void free_sensitive_headers(curl_slist* list);

// A 2xx answer as the record T (T::read), else the sentence of server_error.
template <class T>
Result<T> decode_response(const HttpAnswer& answer) {
  if (answer.status < 200 || answer.status > 299) return Error(server_error(answer));
  if (!answer.body_complete) return Error(kInvalidResponse);
  auto record = read_record<T>(answer.body.view());
  if (!record) return Error(kInvalidResponse);
  return std::move(*record);
}

// An authorised request (with a JSON body written by JsonObjectWriter when `body` is given) whose
// 2xx answer is decoded as a generic JSON value: the common shape of a service command.
Result<Json> authorized_request(AuthClient& client, Method method, std::string_view path,
                                const Secret* body = nullptr, Timeout timeout = kApiTimeout);

// The raw twin of authorized_request: the 2xx answer's body as sent, once checked to be one
// complete JSON text (else the invalid-response sentence); other answers as server_error. `body`
// is the serialised JSON body (JsonObjectWriter), or none.
Result<std::string> authorized_request_text(AuthClient& client, Method method, std::string_view path,
                                            const Secret* body = nullptr, Timeout timeout = kApiTimeout);

}  // namespace trelvo
