// The content move's upload relay: the desktop page hands the backend one file copy of a move,
// and the backend checks it and sends it to the destination node with one PUT on the long-lived
// transfer client, the node's own ticket as Bearer (never the session key).
//
// The copy comes in one of two forms: the file's bytes as base64 in the call, or the source
// node's file named by its route, content path and ticket. In the second form the backend reads
// the file from the source node itself and streams it into the destination PUT through a bounded
// buffer, so no copy of the whole file is ever held, by the page or by the backend.
//
// The relay sends only where the account service sent the page: to a route origin offered with
// that very ticket by a `dovn_access` answer this process passed on, and only to a move path; it
// reads only from a source origin offered with the source's ticket, and only a file's content. So
// a page that was made to ask for something else cannot use the backend to reach a local service
// it could not reach itself.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/command.hpp"

namespace trelvo {

class AuthClient;

inline constexpr const char* kRelayTicketInvalid = "The Dovn access ticket is invalid.";
inline constexpr const char* kRelayMetadataInvalid = "Dovn storage move upload metadata is invalid.";
inline constexpr const char* kRelayContentTypeInvalid = "Dovn storage move content type is invalid.";
inline constexpr const char* kRelayRouteInvalid = "The Dovn route is invalid.";
inline constexpr const char* kRelayPayloadInvalid = "Dovn storage move payload is invalid.";
inline constexpr const char* kRelayPayloadLength = "Dovn storage move payload length is invalid.";
inline constexpr const char* kRelayInterrupted = "Dovn upload connection was interrupted.";
// The streamed form's own refusals, about the source node. The page turns the two about the
// file's data into its sentences for the item, and sends the copy in the other form on the rest.
inline constexpr const char* kRelaySourceRouteInvalid = "The source Dovn route is invalid.";
inline constexpr const char* kRelaySourceUnread = "The source Dovn did not send the file.";
inline constexpr const char* kRelaySourceLength = "The source Dovn answered another file length.";
inline constexpr const char* kRelaySourceCut = "The source Dovn stopped sending the file.";

std::int64_t unix_seconds_now();

// The route origins offered with each access ticket, keyed by the ticket's SHA-256 (the ticket
// itself is not kept), each until its `expiresAt`; at most kCapacity tickets, the one that expires
// first making room. Safe to use from any number of tasks.
class DovnRouteMemory {
 public:
  static constexpr std::size_t kCapacity = 256;

  // Notes the routes of one `NodeAccess` answer (its JSON text). An answer whose `ticket`,
  // `expiresAt` or `candidates` cannot be read is not noted.
  void remember(std::string_view access_answer, std::int64_t now);
  // Whether `origin` (trimmed of trailing "/") was offered with `ticket`, which has not expired.
  bool offered(std::string_view ticket, std::string_view origin, std::int64_t now);
  std::size_t size();

 private:
  using Digest = std::array<std::uint8_t, 32>;
  struct Entry {
    std::int64_t expires_at = 0;
    std::vector<std::string> origins;
  };
  static Digest digest(std::string_view ticket);
  std::mutex mu_;
  std::map<Digest, Entry> entries_;
};

// The one memory of this process, filled by `dovn_access`.
DovnRouteMemory& dovn_route_memory();

// A route's origin as the page builds it: `origin` without one trailing "/" when given and not
// empty, else "http://" + address + ":" + port (an address with ":" in brackets).
std::string dovn_route_origin(std::string_view address, std::int64_t port, std::string_view origin);

// The upload's URL: the origin trimmed of every trailing "/" (an absolute http or https URL with a
// host and no user, password, query or fragment) followed by the path (17 to 512 bytes, under
// "/v1/storage/move/", visible ASCII without "..", "%", "?", "#" or space). Else the route sentence.
Result<std::string> dovn_storage_move_upload_url(std::string_view origin, std::string_view path);

// Whether `path` names a file's content on a node: "/v1/files/" or "/v1/spaces/public/content/"
// followed by one id of 1 to 256 bytes, percent-encoded as a URI component (unreserved marks and
// "%" with two hex digits only), whose decoded form is not "." or ".." and holds no "/", "\\" or
// control character.
bool dovn_file_content_path(std::string_view path);

// The time a move allows one file's transfer: at least two minutes, else a second per 64,000 bytes.
std::chrono::milliseconds dovn_move_transfer_timeout(std::uint64_t bytes);

// The payload's bytes from standard base64 with canonical padding and zero spare bits, as
// `base64_decode` reads it, but decoded in bulk, pieces of it on a few threads at once: a move's
// file is tens of megabytes of text.
std::optional<std::vector<std::uint8_t>> decode_move_payload(std::string_view text);

// A node's failure text: the `error` text of a JSON object body, else "Dovn request failed (N).".
std::string dovn_response_error_message(long status, std::string_view body);

struct RelayLimits {
  // The PUT, and the source's GET of a streamed copy, end when less than a byte a second moved for
  // this long.
  std::chrono::seconds idle{60};
  // Bytes held between the source's answer and the destination's PUT in a streamed copy.
  std::size_t stream_buffer = std::size_t(8) << 20;
};

// The relay's checks and PUT, for `input` read against DovnStorageMoveUploadInput: with a
// `source`, the streamed form (`bodyBase64` then absent), else the base64 form.
CommandResult relay_storage_move_upload(AuthClient& client, const CommandArgs& input, DovnRouteMemory& memory,
                                        RelayLimits limits = {});

CommandResult dovn_storage_move_upload(CommandContext& ctx, const CommandArgs& args);

}  // namespace trelvo
