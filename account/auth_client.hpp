// The account client: the backend's one connection to the account service and the only state that
// commands share. Two HTTP clients (the API client and the long-transfer client) and the session flag.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "account/session_key_store.hpp"
#include "util/result.hpp"

namespace trelvo {

struct HttpClientSettings {
  std::string user_agent = "Trelvo/0.1 desktop";
  long connect_timeout_ms = 10'000;
  long total_timeout_ms = 30'000;
  // The URL schemes curl may use (CURLOPT_PROTOCOLS_STR); redirects are never followed, so this
  // also bounds where a request can go.
  const char* protocols = "http,https";
};

// A handle that any number of tasks may use at once; its requests share one connection pool.
class HttpClient {
 public:
  static Result<std::unique_ptr<HttpClient>> create(HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpClientSettings& settings() const { return settings_; }

  // A fresh easy handle with the client's settings applied: user agent, no redirects, no cookies,
  // HTTP/1.1, TLS verified against the system's trust store, the connect and total time-outs, and
  // the shared connection pool. The caller owns it (curl_easy_cleanup).
  CURL* new_request() const;

 private:
  explicit HttpClient(HttpClientSettings settings);
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  HttpClientSettings settings_;
  CURLSH* share_ = nullptr;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

class AuthClient {
 public:
  // Builds both HTTP clients and the session key store over the desktop's Secret Service; the
  // session flag starts false. Test builds send to TRELVO_ACCOUNT_ORIGIN when it is set.
  static Result<std::unique_ptr<AuthClient>> create();
#ifdef TRELVO_TEST_HOOKS
  // Test builds only: another origin (a local service on a free port) and another credential
  // store; https_only as in a build that sends account requests over https only.
  static Result<std::unique_ptr<AuthClient>> create_for_testing(std::string origin,
                                                               std::unique_ptr<CredentialStore> store,
                                                               bool https_only = false);
#endif

  HttpClient& api_client() { return *api_client_; }
  HttpClient& transfer_client() { return *transfer_client_; }

  // The account service origin fixed at build time, without a trailing slash.
  static const char* origin();
  // The origin this client sends to: origin() except in tests.
  const std::string& request_origin() const { return origin_; }

  SessionKeyStore& session_keys() { return *session_keys_; }

  // Whether the user counts as signed in. Plain atomic loads and stores; a change that follows a
  // keychain change goes through session_keys(), so an older session never clears a newer one's.
  std::atomic<bool> session_active{false};

 private:
  AuthClient() = default;
  static Result<std::unique_ptr<AuthClient>> build(std::string origin, std::unique_ptr<CredentialStore> store,
                                                   bool https_only);
  std::string origin_;
  std::unique_ptr<SessionKeyStore> session_keys_;
  std::unique_ptr<HttpClient> api_client_;
  std::unique_ptr<HttpClient> transfer_client_;
};

}  // namespace trelvo
