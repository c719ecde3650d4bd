/*
 * Builds the two libcurl clients and the session key store that an AuthClient owns, and hands out
 * request handles that carry a client's settings. The factories settle the origin, the store and
 * the scheme rule, then meet in build(), which returns an error rather than a half-built client.
 * An HttpClient owns one curl share, and new_request() attaches handles to it so that they reuse
 * connections, DNS answers and TLS sessions under a mutex per kind of data. The share keeps a raw
 * pointer to its HttpClient, so handles must be cleaned up before that client is destroyed.
 */
#include "account/auth_client.hpp"

#include "account/secret_service_store.hpp"

#include <cstdlib>
#include <string_view>

#ifndef TRELVO_ACCOUNT_ORIGIN
#error "TRELVO_ACCOUNT_ORIGIN must be set by the build"
#endif
#ifndef TRELVO_HTTPS_ONLY
#error "TRELVO_HTTPS_ONLY must be set by the build"
#endif

namespace trelvo {

HttpClient::HttpClient(HttpClientSettings settings) : settings_(std::move(settings)) {}

HttpClient::~HttpClient() {
  // Null when create() gave up before the share existed. The destructor body runs before the
  // members are destroyed, so locks_ is still there if curl takes a lock during the clean-up.
  if (share_) curl_share_cleanup(share_);
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(HttpClientSettings settings) {
  // A function-local static is initialised once even when threads race here, so curl's global
  // set-up runs a single time. A failure is remembered too: later calls return the same error
  // without trying again.
  static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!curl_ready) return Error("curl could not start");
  // The constructor is private, which rules out std::make_unique. From here on an early return
  // destroys the client, and its destructor frees the share.
  std::unique_ptr<HttpClient> client(new HttpClient(std::move(settings)));
  client->share_ = curl_share_init();
  if (!client->share_) return Error("curl share could not start");
  // The chain stops at the first option curl refuses. The user data is the object's own address,
  // which stays valid when the unique_ptr is moved to the caller because the object itself stays
  // put.
  bool ok = curl_share_setopt(client->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
            curl_share_setopt(client->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
            curl_share_setopt(client->share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
            curl_share_setopt(client->share_, CURLSHOPT_LOCKFUNC, &HttpClient::lock) == CURLSHE_OK &&
            curl_share_setopt(client->share_, CURLSHOPT_UNLOCKFUNC, &HttpClient::unlock) == CURLSHE_OK &&
            curl_share_setopt(client->share_, CURLSHOPT_USERDATA, client.get()) == CURLSHE_OK;
  if (!ok) return Error("curl share could not be configured");
  return client;
}

void HttpClient::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  // The kind of data is the index, so a DNS lookup does not wait for a TLS session update. The
  // access argument is ignored: readers of the same data exclude each other as well.
  static_cast<HttpClient*>(self)->locks_[data].lock();
}

void HttpClient::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<HttpClient*>(self)->locks_[data].unlock();
}

CURL* HttpClient::new_request() const {
  CURL* h = curl_easy_init();
  if (!h) return nullptr;
  // curl copies string options, so the pointer has to live only for the duration of the call.
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, settings_.connect_timeout_ms);
  // This limit covers the whole transfer, connecting included: with the defaults, a connection
  // that takes 10 s leaves 20 s of the 30 s for the rest.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, settings_.total_timeout_ms);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  // The value 2 demands that the certificate names the requested host; the peer check above covers
  // only the chain of trust.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // Signals belong to the whole process, so time-outs built on them would not mix with requests
  // running on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, nullptr);  // no compression asked for or undone
  curl_easy_setopt(h, CURLOPT_SHARE, share_);
  if (curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, settings_.protocols) != CURLE_OK) {
    curl_easy_cleanup(h);  // a client that cannot bound its schemes sends nothing
    return nullptr;
  }
  return h;
}

const char* AuthClient::origin() { return TRELVO_ACCOUNT_ORIGIN; }

namespace {

#ifdef TRELVO_TEST_HOOKS
// Test builds may be pointed at a local service on any port, so that each test run starts its own
// service on a free one and none of them needs the port a running app uses.
Result<std::string> service_origin() {
  const char* given = std::getenv("TRELVO_ACCOUNT_ORIGIN");
  if (!given || !*given) return std::string(TRELVO_ACCOUNT_ORIGIN);
  std::string_view origin(given);
  while (origin.ends_with('/')) origin.remove_suffix(1);
  if (!origin.starts_with("http://") && !origin.starts_with("https://"))
    return Error("TRELVO_ACCOUNT_ORIGIN must be an http:// or https:// origin.");
  // Both schemes have passed by now, so this turns away just the http origins, and only when the
  // build demands https.
  if (TRELVO_HTTPS_ONLY != 0 && !origin.starts_with("https://"))
    return Error("TRELVO_ACCOUNT_ORIGIN must be an https:// origin in this build.");
  return std::string(origin);
}
#else
Result<std::string> service_origin() { return std::string(TRELVO_ACCOUNT_ORIGIN); }
#endif

}  // namespace

Result<std::unique_ptr<AuthClient>> AuthClient::create() {
  TRELVO_TRY(auto origin, service_origin());
  return build(std::move(origin), make_secret_service_store(), TRELVO_HTTPS_ONLY != 0);
}

#ifdef TRELVO_TEST_HOOKS
Result<std::unique_ptr<AuthClient>> AuthClient::create_for_testing(std::string origin,
                                                                   std::unique_ptr<CredentialStore> store,
                                                                   bool https_only) {
  return build(std::move(origin), std::move(store), https_only);
}
#endif

Result<std::unique_ptr<AuthClient>> AuthClient::build(std::string origin,
                                                      std::unique_ptr<CredentialStore> store,
                                                      bool https_only) {
  std::unique_ptr<AuthClient> client(new AuthClient());
  client->origin_ = std::move(origin);
  // The store changes owner before either HTTP client exists; if one of them fails to start, it is
  // released together with the client.
  client->session_keys_ = std::make_unique<SessionKeyStore>(std::move(store));
  // The session key travels only on the API client. The transfer client carries a storage node's
  // own ticket to the node's address, which may be plain http.
  auto api = HttpClient::create({.protocols = https_only ? "https" : "http,https"});
  if (!api) return Error("The secure authentication client could not start.");
  client->api_client_ = std::move(api).value();
  // Only the total time-out differs from the defaults: 1,800,000 ms is 30 minutes in place of 30
  // seconds. The schemes stay "http,https" whatever https_only says.
  auto transfer = HttpClient::create({.total_timeout_ms = 1'800'000});
  if (!transfer) {
    client->api_client_.reset();
    return Error("The Dovn transfer client could not start.");
  }
  client->transfer_client_ = std::move(transfer).value();
  return client;
}

}  // namespace trelvo
