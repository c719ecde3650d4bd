// Node access tickets: what the account service hands a client for one node, and what the node
// checks without asking anyone. 32 bytes, written as 43 base64url characters without padding:
//   expiry     4 bytes, big-endian Unix seconds
//   holder     8 bytes, the first 8 bytes of SHA-256 of the holder's user id
//   flags      1 byte, bit 0 set when the holder owns the node
//   random     3 bytes
//   mac       16 bytes, the first 16 bytes of HMAC-SHA256(secret, node id bytes || bytes 0..15)
// The secret is shared by the account service and every node instance it knows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/uuid.hpp"

namespace trelvo::service {

using TicketHolder = std::array<std::uint8_t, 8>;

struct TicketClaims {
  Uuid node_id;
  std::int64_t expires_at = 0;  // seconds
  TicketHolder holder{};
  bool owner = false;
};

inline constexpr std::int64_t kTicketLifetimeSeconds = 300;

TicketHolder ticket_holder_of(std::string_view user_id);
std::string holder_hex(const TicketHolder& holder);

std::string issue_ticket(std::string_view secret, const Uuid& node_id, std::string_view user_id,
                         bool owner, std::int64_t expires_at);

// The claims of a ticket whose mac matches one of `node_ids` and that has not expired at `now`;
// nothing for an expired, altered, malformed or unknown ticket.
std::optional<TicketClaims> check_ticket(std::string_view secret, std::string_view ticket,
                                         const std::vector<Uuid>& node_ids, std::int64_t now);

// What a ticket is known by when its holder is handed to the node: lower-case hex SHA-256.
std::string ticket_key(std::string_view ticket);

// Equal texts, compared in time that does not depend on where they differ.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace trelvo::service
