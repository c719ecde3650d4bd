/*
 * Issues tickets with fixed times and looks at what check_ticket makes of them. Most table rows
 * reuse one fresh ticket and change just the text, the hosted ids or the time, so each refusal has
 * a single cause. The end reads the decoded bytes directly, because a layout changed on both sides
 * alike would still pass the table.
 */
#include "services/common/node_ticket.hpp"

#include <gtest/gtest.h>

#include "util/base64.hpp"

namespace trelvo::service {
namespace {

TEST(NodeTicket, OneTableOfTicketsAndWhatTheNodeMakesOfThem) {
  const std::string secret = "shared secret";
  auto node = *Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5b");
  auto other = *Uuid::parse("0190a1b2-c3d4-7e5f-8a9b-0c1d2e3f4a5c");
  const std::int64_t now = 1'800'000'000;
  auto fresh = issue_ticket(secret, node, "user-1", true, now + 300);
  auto altered = fresh;
  // Character 20 holds bits 120 to 125, which lie in byte 15, the last random byte. The text still
  // decodes, so the refusal comes from the mac.
  altered[20] = altered[20] == 'A' ? 'B' : 'A';
  // The fresh row lists the right node second, so a match must be found beyond the first id.
  struct Case {
    const char* what;
    std::string ticket;
    std::vector<Uuid> hosted;
    std::int64_t at;
    bool accepted;
  } cases[] = {
      {"fresh", fresh, {other, node}, now, true},
      {"at its expiry", fresh, {node}, now + 300, false},
      {"altered", altered, {node}, now, false},
      {"another node's", fresh, {other}, now, false},
      {"another secret's", issue_ticket("other", node, "user-1", true, now + 300), {node}, now, false},
      {"too short", fresh.substr(0, 42), {node}, now, false},
  };
  for (const auto& c : cases) {
    auto claims = check_ticket(secret, c.ticket, c.hosted, c.at);
    EXPECT_EQ(claims.has_value(), c.accepted) << c.what;
    if (claims) {
      EXPECT_EQ(claims->node_id, node);
      EXPECT_TRUE(claims->owner);
      EXPECT_EQ(claims->holder, ticket_holder_of("user-1"));
      EXPECT_EQ(claims->expires_at, now + 300);
    }
  }
  EXPECT_EQ(fresh.size(), 43u);
  auto guest = check_ticket(secret, issue_ticket(secret, node, "user-2", false, now + 10), {node}, now);
  ASSERT_TRUE(guest);
  EXPECT_FALSE(guest->owner);
  // The layout is fixed: expiry big-endian first, the owner flag in byte 12.
  auto bytes = *base64url_decode(fresh);
  EXPECT_EQ((std::int64_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3]), now + 300);
  EXPECT_EQ(bytes[12], 1);
}

}  // namespace
}  // namespace trelvo::service
