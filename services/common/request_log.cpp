/*
 * Keeps a bounded log of HTTP requests in memory as JSON, with credentials replaced before an
 * entry is stored. record builds the entry from headers, query and body without the lock, then
 * takes it to number and append the entry. entries and clear use the same lock. Redaction replaces
 * values and keeps names, so a reader still sees that a credential was sent.
 */
#include "services/common/request_log.hpp"

#include <algorithm>
#include <array>
#include <chrono>

namespace trelvo::service {
namespace {

// Matched exactly, case included, against JSON member names and query names alike.
constexpr std::array<const char*, 8> kSecretMembers = {
    "passwordProof", "currentPasswordProof", "newPasswordProof", "seedPhrase",
    "sessionToken",  "password",             "token",            "inviteCode"};

bool is_secret_member(const std::string& key) {
  for (const char* s : kSecretMembers)
    if (key == s) return true;
  return false;
}

void redact(nlohmann::json& j) {
  if (j.is_object()) {
    for (auto it = j.begin(); it != j.end(); ++it) {
      // The whole value is replaced, even an object or array, so there is nothing left in it to
      // descend into.
      if (is_secret_member(it.key())) *it = kRedacted;
      else redact(*it);
    }
  } else if (j.is_array()) {
    for (auto& v : j) redact(v);
  }
}

}  // namespace

std::string redact_authorization(const std::string& value) {
  auto space = value.find(' ');
  if (space == std::string::npos) return kRedacted;
  // In "Bearer abc.def" the space is at 6, so the first 7 characters stay, space included.
  return value.substr(0, space + 1) + kRedacted;
}

std::string redact_cookie(const std::string& value) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    auto end = value.find(';', at);
    if (end == std::string::npos) end = value.size();
    auto pair = value.substr(at, end - at);
    auto eq = pair.find('=');
    if (!out.empty()) out += "; ";
    // Without "=", eq is npos and substr takes the whole piece as the name.
    auto name = pair.substr(0, eq);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    out += name + "=" + kRedacted;
    at = end + 1;
  }
  return out;
}

std::optional<nlohmann::json> redact_json_body(const std::string& body) {
  // With exceptions off, a parse failure comes back as a discarded value and does not throw.
  auto j = nlohmann::json::parse(body, nullptr, false);
  if (j.is_discarded()) return std::nullopt;
  redact(j);
  return j;
}

void RequestLog::record(const HttpRequest& request, int status, const std::string& fault) {
  nlohmann::json headers = nlohmann::json::object();
  for (const auto& [name, value] : request.headers) {
    // An unset list lets every header through; a list that is set but empty lets none through.
    if (options_.headers &&
        std::find(options_.headers->begin(), options_.headers->end(), name) == options_.headers->end())
      continue;
    std::string shown = name == "authorization" || name == "proxy-authorization"
                            ? redact_authorization(value)
                        : name == "cookie" ? redact_cookie(value)
                                           : value;
    // A repeated header is joined in order: "a" and then "b" become "a, b".
    if (headers.contains(name)) headers[name] = headers[name].get<std::string>() + ", " + shown;
    else headers[name] = shown;
  }
  nlohmann::json query = nlohmann::json::object();
  nlohmann::json query_list = nlohmann::json::array();  // keeps a repeated name's every value
  for (const auto& [k, v] : request.query) {
    std::string shown = is_secret_member(k) || k == "access_token" ? std::string(kRedacted) : v;
    // A repeated name overwrites here, so `query` shows its last value.
    query[k] = shown;
    query_list.push_back({k, shown});
  }
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                 std::chrono::system_clock::now().time_since_epoch())
                 .count();
  nlohmann::json entry{{"at", now},
                       {"method", request.method},
                       {"path", request.path},
                       {"query", query},
                       {"queryList", query_list},
                       {"headers", headers},
                       {"bodyBytes", *request.body_bytes},
                       {"status", status},
                       {"fault", fault}};
  // A body that does not parse leaves only its length in the entry. Below, the redacted copy is
  // compared with a fresh parse: if they differ, something was replaced and the raw text must stay
  // out.
  if (options_.bodies && !request.body.empty()) {
    if (auto body = redact_json_body(request.body)) {
      // The bytes as sent too, for key order and number spelling, when they hold no secret.
      if (*body == nlohmann::json::parse(request.body)) entry["bodyText"] = request.body;
      entry["body"] = *body;
    }
  }
  std::lock_guard lock(mu_);
  // Numbered under the same lock as the append, so `seq` rises along the deque. `at` was read
  // earlier, so with several threads it may not.
  entry["seq"] = ++seq_;
  entries_.push_back(std::move(entry));
  while (entries_.size() > options_.capacity) entries_.pop_front();
}

nlohmann::json RequestLog::entries() const {
  std::lock_guard lock(mu_);
  auto out = nlohmann::json::array();
  // Copies the entries, so the caller can read the result after the lock is gone.
  for (const auto& e : entries_) out.push_back(e);
  return out;
}

void RequestLog::clear() {
  std::lock_guard lock(mu_);
  // seq_ is left alone, so numbering goes on after a clear.
  entries_.clear();
}

}  // namespace trelvo::service
