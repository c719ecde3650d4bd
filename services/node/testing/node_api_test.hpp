// Test support for the node API's collections: two real node instances, alice's own node
// (32 MiB in each space) and dave's node in the pool (8 MiB private, 56 MiB public), tickets made
// with the instances' secret and their holders announced as the account service announces them;
// requests, and finished tus uploads.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "services/common/node_ticket.hpp"
#include "services/node/testing/local_node.hpp"
#include "util/base64.hpp"

namespace trelvo::node_service::api_testing {

using nlohmann::json;
using trelvo::testing::LocalNode;

// 64-bit on purpose, so that products such as 64 * kMiB are computed in 64 bits.
constexpr std::uint64_t kMiB = 1 << 20;

// A copy of an answer that outlives the client and result it came from. Status 0 means that no
// HTTP answer arrived at all.
struct Reply {
  int status = 0;
  std::string body;
  httplib::Headers headers;
  // A body that is not JSON, such as an empty one, gives null instead of throwing.
  json value() const {
    auto j = json::parse(body, nullptr, false);
    return j.is_discarded() ? json() : j;
  }
  // Header names compare without regard to case. A missing header and an empty one both give "";
  // `has` tells them apart.
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// A failed connection or a timeout leaves `r` without a response to read, so the default Reply
// goes back, and its status 0 matches no expected HTTP status.
Reply wrap(const httplib::Result& r) {
  Reply out;
  if (!r) return out;
  out.status = r->status;
  out.body = r->body;
  out.headers = r->headers;
  return out;
}

std::int64_t now_s() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// One user's ticket for one node of one instance.
struct Holder {
  LocalNode* node;
  std::string ticket;
  // Takes `more` by value, so the caller's headers stay as they were.
  httplib::Headers with(httplib::Headers more = {}) const {
    more.emplace("Authorization", "Bearer " + ticket);
    return more;
  }
};

class TwoNodeApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::LocalNodeOptions o;
    o.quota_bytes = 64 * kMiB;
    auto a = LocalNode::start(o);
    ASSERT_TRUE(a.ok()) << a.error();
    // The first instance drew its own random secret; handing it to the second makes both share
    // one.
    o.secret = (*a)->secret();
    auto b = LocalNode::start(o);
    ASSERT_TRUE(b.ok()) << b.error();
    own_ = std::move(*a);
    pool_ = std::move(*b);
    // The spaces fill the 64 MiB quota exactly on each instance: 32 + 32 here and 8 + 56 for the
    // pool.
    auto own_id = own_->host("alice-id", "alice", 32 * kMiB, 32 * kMiB);
    auto pool_id = pool_->host("dave-id", "dave", 8 * kMiB, 56 * kMiB);
    ASSERT_TRUE(own_id.ok() && pool_id.ok());
    own_id_ = *own_id;
    pool_id_ = *pool_id;
  }

  // The node is told the ticket's key, not the ticket. The 300 s match the default lifetime of
  // `ticket`, so both expire together.
  Holder holder(LocalNode& node, const std::string& node_id, const std::string& user, bool owner) {
    auto ticket = node.ticket(node_id, user + "-id", owner);
    EXPECT_TRUE(node.announce({{"holders",
                                {{{"ticketKey", service::ticket_key(ticket)}, {"userId", user + "-id"},
                                  {"userName", user}, {"owner", owner}, {"expiresAt", now_s() + 300}}}}})
                    .ok());
    return {&node, ticket};
  }

  // A new connection for each request. `h.node` is not owned and must still be running.
  static httplib::Client client(const Holder& h) {
    httplib::Client c("127.0.0.1", h.node->port());
    c.set_read_timeout(10, 0);
    return c;
  }
  Reply get(const Holder& h, const std::string& path, httplib::Headers more = {}) {
    return wrap(client(h).Get(path, h.with(more)));
  }
  Reply del(const Holder& h, const std::string& path, httplib::Headers more = {}) {
    return wrap(client(h).Delete(path, h.with(more)));
  }
  Reply post(const Holder& h, const std::string& path, const std::string& body, httplib::Headers more = {}) {
    return wrap(client(h).Post(path, h.with(more), body, "application/json"));
  }

  // A finished tus upload of `bytes` into `collection`; answers the upload's id.
  std::string upload(const Holder& h, const std::string& collection, const std::string& bytes,
                     httplib::Headers more = {}) {
    // tus metadata is a key, a space and the value in base64; 8 is the length of "clip.bin"
    // without its terminator.
    auto meta = "filename " + base64_encode(reinterpret_cast<const std::uint8_t*>("clip.bin"), 8);
    auto headers = more;
    headers.emplace("Tus-Resumable", "1.0.0");
    headers.emplace("Upload-Length", std::to_string(bytes.size()));
    headers.emplace("Upload-Metadata", meta);
    // Creation only declares the length. The answer's Location is where the bytes go, and `more`
    // is sent with both requests.
    auto created = wrap(client(h).Post(collection, h.with(headers), "", "application/json"));
    EXPECT_EQ(created.status, 201) << created.body;
    std::string location;
    for (const auto& [k, v] : created.headers)
      if (k == "Location") location = v;
    // Offset 0 with all the bytes in one PATCH completes the upload.
    auto patch_headers = more;
    patch_headers.emplace("Tus-Resumable", "1.0.0");
    patch_headers.emplace("Upload-Offset", "0");
    auto patched = wrap(client(h).Patch(location, h.with(patch_headers), bytes, "application/offset+octet-stream"));
    EXPECT_EQ(patched.status, 204) << patched.body;
    // The id is the last path segment: "/a/b/xyz" gives "xyz".
    return location.substr(location.rfind('/') + 1);
  }

  std::unique_ptr<LocalNode> own_, pool_;
  std::string own_id_, pool_id_;
};

}  // namespace trelvo::node_service::api_testing
