/*
 * Makes and checks the short signed tickets that let a client into one node, with no ticket stored
 * anywhere. issue_ticket fills bytes 0..15 and signs them last; check_ticket decodes the text and
 * works out the mac again for each hosted node id. The node id is signed but not carried in the
 * ticket, so the id whose mac matches is what names the node. Both directions go through mac_of,
 * so a layout change has to be made on both sides at once.
 */
#include "services/common/node_ticket.hpp"

#include <openssl/crypto.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

#include <cstring>

#include "util/base64.hpp"

namespace trelvo::service {
namespace {

constexpr std::size_t kTicketBytes = 32;
constexpr std::size_t kSignedBytes = 16;

// `head` must point at 16 readable bytes, the ticket without its mac.
std::array<std::uint8_t, 16> mac_of(std::string_view secret, const Uuid& node_id, const std::uint8_t* head) {
  std::uint8_t input[32];
  std::memcpy(input, node_id.bytes.data(), 16);
  std::memcpy(input + 16, head, kSignedBytes);
  std::uint8_t out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()), input, sizeof input, out, &len);
  std::array<std::uint8_t, 16> mac{};
  std::memcpy(mac.data(), out, mac.size());
  return mac;
}

}  // namespace

TicketHolder ticket_holder_of(std::string_view user_id) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(user_id.data()), user_id.size(), digest);
  TicketHolder h{};
  std::memcpy(h.data(), digest, h.size());
  return h;
}

std::string holder_hex(const TicketHolder& holder) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : holder) {
    // High half first: the byte 0x3f gives "3", then "f", so 8 bytes give 16 characters.
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

std::string issue_ticket(std::string_view secret, const Uuid& node_id, std::string_view user_id,
                         bool owner, std::int64_t expires_at) {
  std::uint8_t t[kTicketBytes] = {};
  auto expiry = static_cast<std::uint32_t>(expires_at);
  t[0] = static_cast<std::uint8_t>(expiry >> 24);
  t[1] = static_cast<std::uint8_t>(expiry >> 16);
  t[2] = static_cast<std::uint8_t>(expiry >> 8);
  t[3] = static_cast<std::uint8_t>(expiry);
  auto holder = ticket_holder_of(user_id);
  std::memcpy(t + 4, holder.data(), holder.size());
  t[12] = owner ? 1 : 0;
  // Must come before mac_of, which signs bytes 13..15 as well.
  RAND_bytes(t + 13, 3);
  auto mac = mac_of(secret, node_id, t);
  std::memcpy(t + 16, mac.data(), mac.size());
  return base64url_encode(t, kTicketBytes);
}

std::optional<TicketClaims> check_ticket(std::string_view secret, std::string_view ticket,
                                         const std::vector<Uuid>& node_ids, std::int64_t now) {
  // 32 bytes are 256 bits, which at 6 bits a character fill 43 characters.
  if (ticket.size() != 43) return std::nullopt;
  auto bytes = base64url_decode(ticket);
  if (!bytes || bytes->size() != kTicketBytes) return std::nullopt;
  const std::uint8_t* t = bytes->data();
  // Widened before shifting, so a first byte of 0x80 or more cannot turn the result negative.
  // Bytes 6b 49 d3 2c give 1800000300.
  std::int64_t expiry = (std::int64_t(t[0]) << 24) | (std::int64_t(t[1]) << 16) |
                        (std::int64_t(t[2]) << 8) | std::int64_t(t[3]);
  std::optional<TicketClaims> found;
  // Every hosted node is tried, so the time taken does not tell which one matched.
  for (const auto& id : node_ids) {
    auto mac = mac_of(secret, id, t);
    // The comparison stands before `!found` so that it still runs after a match; the first
    // matching id wins.
    if (CRYPTO_memcmp(mac.data(), t + 16, mac.size()) == 0 && !found) {
      TicketClaims c;
      c.node_id = id;
      c.expires_at = expiry;
      std::memcpy(c.holder.data(), t + 4, c.holder.size());
      c.owner = (t[12] & 1) != 0;
      found = c;
    }
  }
  // A ticket is already expired in the second that equals its expiry.
  if (!found || expiry <= now) return std::nullopt;
  return found;
}

// Hashes the text as given, without decoding or checking it.
std::string ticket_key(std::string_view ticket) {
  std::uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(ticket.data()), ticket.size(), digest);
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (auto b : digest) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace trelvo::service
