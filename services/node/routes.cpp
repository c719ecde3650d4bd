// The node API: status, diagnostics, clears, items, content reads, tus collections and move paths.
// Every request but a preflight carries a ticket; the owner may do everything, any other holder
// may read status, public items and content, and write into the public space with a reservation.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "services/common/node_ticket.hpp"
#include "services/node/node_service.hpp"
#include "util/strict_json.hpp"
#include "util/base64.hpp"

namespace trelvo::node_service {
namespace {

// This exact text is what tus_version_refused requires of a request and what tus() and the 412
// answer send back, so the two sides cannot drift apart.
constexpr const char* kTus = "1.0.0";
// 8 MiB, or 8,388,608 bytes: the most move_post lets whole_body gather in memory for one record.
// File bodies are streamed to disk instead and are bounded by the space's quota.
constexpr std::size_t kMaxRecordBytes = 8u << 20;
constexpr const char* kOwnerOnly = "Only the node's owner may do this.";

HttpResponse ok_json() { return HttpResponse::json(200, {{"ok", true}}); }

HttpResponse unauthorized() {
  return HttpResponse::error(401, "The Dovn access ticket is missing, expired or not valid for this node.");
}

// The scheme is matched case-sensitively at position 0 and its 7 characters are cut off. A header
// of just "Bearer " yields an empty ticket rather than nothing, so authorize_request then does not
// look at the query.
std::optional<std::string> bearer_of(const HttpRequest& r) {
  auto h = r.header("authorization");
  if (h.rfind("Bearer ", 0) != 0) return std::nullopt;
  return h.substr(7);
}

// Reads plain decimal digits only: a sign, a space or an empty string gives nothing. The limit of
// 19 digits is what prevents overflow, since the largest such number, 9,999,999,999,999,999,999,
// still fits in 64 bits, while 20 digits might not.
std::optional<std::uint64_t> parse_u64(const std::string& s) {
  if (s.empty() || s.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// Takes 16 random bytes, the low 8 bits of one draw each, and writes them as base64url so the
// result can stand in a URL path and in a file name. It names new uploads and the disk test's
// scratch file.
std::string random_id() {
  static std::mutex mu;
  static std::random_device rd;
  std::uint8_t b[16];
  {
    // The random_device is shared by all request threads and the standard does not promise that
    // concurrent draws from one object work, so they take turns.
    std::lock_guard lock(mu);
    for (auto& x : b) x = static_cast<std::uint8_t>(rd());
  }
  return base64url_encode(b, sizeof b);
}

// Turns the decoded bytes into a string and passes on a decoding failure as nothing, which
// parse_upload_metadata uses to reject the whole header.
std::optional<std::string> decode_std_base64(const std::string& text) {
  auto bytes = base64_decode(text);
  if (!bytes) return std::nullopt;
  return std::string(bytes->begin(), bytes->end());
}

// "filename ZmlsZQ==,filetype dGV4dA==" as its pairs; nothing when a value is not base64.
std::optional<std::map<std::string, std::string>> parse_upload_metadata(const std::string& header) {
  std::map<std::string, std::string> out;
  std::size_t at = 0;
  while (at < header.size()) {
    auto end = header.find(',', at);
    // The last pair has no comma after it, so it runs to the end of the header; at then becomes
    // size + 1 and the loop stops.
    if (end == std::string::npos) end = header.size();
    std::string pair = header.substr(at, end - at);
    while (!pair.empty() && pair.front() == ' ') pair.erase(0, 1);
    while (!pair.empty() && pair.back() == ' ') pair.pop_back();
    // Empty pairs, as left by a trailing or doubled comma, are skipped rather than refused.
    if (!pair.empty()) {
      auto space = pair.find(' ');
      // Without a space, find gives npos and substr takes the whole pair as the key, which is then
      // stored with an empty value. Callers therefore have to treat an empty value like a missing
      // one, as tus_create does.
      std::string key = pair.substr(0, space);
      std::string value;
      if (space != std::string::npos) {
        auto decoded = decode_std_base64(pair.substr(space + 1));
        if (!decoded) return std::nullopt;
        value = *decoded;
      }
      // When a key comes twice, the later value replaces the earlier one.
      out[key] = value;
    }
    at = end + 1;
  }
  return out;
}

}  // namespace

// Turns a request's ticket into an Access in three steps: find the ticket, check it against the
// secret, the hosted nodes and the clock, then look up the node it names. Nothing is returned if
// any step fails, and callers answer that with 401. It only settles who is asking; what the caller
// may do is decided by each handler from owner, holder and the space.
std::optional<Access> authorize_request(NodeContext& c, const HttpRequest& r, bool query_token_allowed) {
  auto ticket = bearer_of(r);
  // The query is consulted only when the route allows it and no bearer ticket came, so a bearer
  // ticket that fails the check is not rescued by a good one in the query.
  if (!ticket && query_token_allowed) {
    auto it = r.query.find("access_token");
    if (it != r.query.end()) ticket = it->second;
  }
  if (!ticket) return std::nullopt;
  auto claims = service::check_ticket(c.options.secret, *ticket, c.hosting.node_ids(), c.now_s());
  if (!claims) return std::nullopt;
  // The node is fetched again after the ticket passed, because it can be gone from the hosting by
  // then; the access is refused in that case.
  auto node = c.hosting.node(claims->node_id.str());
  if (!node) return std::nullopt;
  Access a;
  a.node = *node;
  a.owner = claims->owner;
  // This hex form is what gets stored as an item's writer and compared later, so the same holder
  // has to yield the same text on each request.
  a.holder = service::holder_hex(claims->holder);
  // The owner's identity comes from the node itself. Another holder's comes from a record kept
  // under the ticket's key; if there is none the access still stands, with user_id, user_name and
  // rooms_only left at their defaults.
  if (a.owner) {
    a.user_id = node->owner_id;
    a.user_name = node->owner_name;
  } else if (auto h = c.hosting.holder(service::ticket_key(*ticket), c.now_s())) {
    a.user_id = h->user_id;
    a.user_name = h->user_name;
    a.rooms_only = h->rooms_only;
  }
  return a;
}

// Gives code outside this file the same 401 answer as the handlers here, since unauthorized() has
// internal linkage.
HttpResponse unauthorized_answer() { return unauthorized(); }

// Nothing comes back when the text does not parse, and repeated is then false. When keys are
// repeated the value is still returned, so a caller that minds them has to look at the flag as
// well as the result.
std::optional<nlohmann::json> parse_json_once(const std::string& text, bool& repeated) {
  auto parsed = parse_strict(text);
  repeated = parsed && !parsed->repeated.empty();
  if (!parsed) return std::nullopt;
  return std::move(parsed->value);
}

// Who may write into a space: the owner anywhere; in the public space also a holder with an open
// reservation of this node for at least `bytes` (checked whenever the header is given).
std::optional<HttpResponse> space_write_refused(NodeContext& c, const HttpRequest& r, const Access& a,
                                                const std::string& space, std::optional<std::uint64_t> bytes) {
  // The private space is settled by ownership alone; a reservation header plays no part in it.
  // Whatever is not "private" is handled as the public space below.
  if (space == "private") {
    if (!a.owner) return HttpResponse::error(403, kOwnerOnly);
    return std::nullopt;
  }
  auto id = r.header("x-ostemira-public-reservation");
  // Without a reservation only the owner may go on. With one, even the owner has to name a
  // reservation that passes the checks below, so a stale header makes an owner's write fail with
  // 403.
  if (id.empty()) {
    if (!a.owner) return HttpResponse::error(403, "Writing into the public space needs a reservation.");
    return std::nullopt;
  }
  auto res = c.hosting.reservation(id, c.now_s());
  // The reservation must belong to this node and this holder. Its holder id is put through
  // ticket_holder_of and holder_hex first, to compare it in the form kept in Access. The size is
  // compared only when bytes is given: a reservation of 500 bytes admits an upload of 500 but not
  // of 501.
  if (!res || res->node != a.node.id_text ||
      service::holder_hex(service::ticket_holder_of(res->holder_id)) != a.holder || (bytes && res->bytes < *bytes))
    return HttpResponse::error(403, "The public reservation is not valid for this upload.");
  return std::nullopt;
}

namespace {

// The handlers behind the routes. add_node_routes makes one instance and shares it among its
// routes, so write_mu_ spans all of their requests; other state lives in the NodeContext. Handlers
// follow one pattern: authorize, check rights and input, then touch the store.
class Api {
 public:
  explicit Api(NodeContext& ctx) : c_(ctx) {}

  std::optional<Access> authorize(const HttpRequest& r, bool query_token_allowed) {
    return authorize_request(c_, r, query_token_allowed);
  }

  std::uint64_t quota_of(const HostedNode& n, const std::string& space) const {
    return space == "private" ? n.private_quota : n.public_quota;
  }

  HttpResponse status(const HttpRequest& r) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    auto body = c_.usage(a->node);
    {
      std::lock_guard lock(c_.mu);
      // While invalid_usage is set, usedBytes is reported one higher than c_.usage gave it; the
      // stored items are not touched.
      if (c_.invalid_usage) body["usedBytes"] = body["usedBytes"].get<std::uint64_t>() + 1;
    }
    body["appVersion"] = c_.options.app_version;
    body["nodeId"] = a->node.id_text;
    auto out = HttpResponse::json(200, body);
    out.set_header("Cache-Control", "no-store");
    return out;
  }

  // Builds the answer for one probe in layers: measured or telemetry values first, then any values
  // set for that probe in c_.diagnostics, then completedAt if it is still absent.
  HttpResponse diagnostic(const HttpRequest& r) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    if (!a->owner) return HttpResponse::error(403, kOwnerOnly);
    const auto& probe = r.params.at("probe");
    nlohmann::json values;
    auto t = c_.telemetry();
    if (probe == "battery") {
      values = {{"batteryPercent", t["batteryPercent"]}, {"charging", t["charging"]}};
    } else if (probe == "memory") {
      values = {{"memoryAvailableBytes", t["memoryAvailableBytes"]},
                {"memoryTotalBytes", t["memoryTotalBytes"]},
                {"storageAvailableBytes", t["storageAvailableBytes"]}};
    } else if (probe == "network") {
      values = {{"networkDownBps", t["networkDownBps"]}, {"networkMetered", t["networkMetered"]},
                {"networkType", t["networkType"]}, {"networkUpBps", t["networkUpBps"]}};
    } else if (probe == "latency") {
      values = {{"coordinatorLatencyMs", t["coordinatorLatencyMs"]}};
    } else if (probe == "disk") {
      values = measure_disk(a->node);
    } else {
      // An unknown probe ends here, before the overrides are looked up, so an override can change
      // a probe's answer but cannot add a new probe.
      return HttpResponse::error(404, "Not found.");
    }
    // The override is copied while c_.mu is held and used after it is released. Stalling under the
    // lock would hold up each request that needs c_.mu for the whole delay.
    DiagnosticOverride forced;
    {
      std::lock_guard lock(c_.mu);
      if (auto it = c_.diagnostics.find(probe); it != c_.diagnostics.end()) forced = it->second;
    }
    if (forced.delay_ms > 0) c_.faults.stall(forced.delay_ms);
    // Each forced key replaces the measured value of that name or adds a new one; the other
    // measured values stay.
    for (auto it = forced.values.begin(); it != forced.values.end(); ++it) values[it.key()] = *it;
    // An override may supply completedAt itself, which is why this runs after the merge. The
    // clock's value is raised to at least 1.
    if (!values.contains("completedAt")) values["completedAt"] = std::max<std::int64_t>(1, c_.now_s());
    return HttpResponse::json(200, values);
  }

  // Writes and reads back 8 MiB in the node's folder.
  nlohmann::json measure_disk(const HostedNode& node) {
    constexpr std::size_t kBytes = 8u << 20;
    auto dir = c_.store.node_dir(node.id_text);
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    // The random suffix keeps two disk probes running at once from writing to, or removing, each
    // other's file.
    auto path = dir / (".disk-test-" + random_id());
    std::string buf(kBytes, '\x5a');
    using clock = std::chrono::steady_clock;
    auto t0 = clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Both speeds start at 1, and that is what is reported when the test file cannot be created,
    // for instance because the folder could not be made.
    std::uint64_t write_bps = 1, read_bps = 1;
    if (fd >= 0) {
      (void)!::write(fd, buf.data(), buf.size());
      ::fsync(fd);
      ::close(fd);
      // Taken after fsync and close, so the write time includes waiting for the data to be flushed
      // and not just copying it to the kernel.
      auto t1 = clock::now();
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        std::size_t got = 0;
        while (got < kBytes) {
          // Each read lands at the start of buf, overwriting the last one; only the count matters
          // here, not the bytes. Asking for at most kBytes - got keeps the read inside the buffer.
          auto n = ::read(fd, buf.data(), kBytes - got);
          if (n <= 0) break;
          got += static_cast<std::size_t>(n);
        }
        ::close(fd);
      }
      auto t2 = clock::now();
      // Times are raised to at least one microsecond, because they are divisors below.
      auto us = [](auto d) {
        return std::max<std::int64_t>(1, std::chrono::duration_cast<std::chrono::microseconds>(d).count());
      };
      // Bytes times 1,000,000 over microseconds gives bytes per second. Writing 8,388,608 bytes in
      // 40,000 microseconds gives 209,715,200. The product is about 8.4e12, far within 64 bits.
      write_bps = std::max<std::uint64_t>(1, kBytes * 1'000'000ull / us(t1 - t0));
      read_bps = std::max<std::uint64_t>(1, kBytes * 1'000'000ull / us(t2 - t1));
    }
    // The error_code overload does not throw, so a file that is already absent or cannot be
    // removed does not fail the probe.
    std::filesystem::remove(path, ec);
    return {{"diskReadBps", read_bps}, {"diskWriteBps", write_bps}};
  }

  // The space comes from the route and not from the request: /v1/storage passes none,
  // /v1/spaces/private/storage passes "private". The answer reports what the store counted while
  // clearing.
  HttpResponse clear(const HttpRequest& r, std::optional<std::string> space) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    if (!a->owner) return HttpResponse::error(403, kOwnerOnly);
    auto t = c_.store.clear(a->node.id_text, space);
    return HttpResponse::json(200, {{"deletedBytes", t.bytes},
                                    {"deletedPosts", t.records},
                                    {"deletedUploads", t.uploads}});
  }

  nlohmann::json item_json(const Access& a, const Item& i) {
    // A value set on the item itself wins over the rule. Otherwise the owner may delete, and so
    // may the holder who wrote it; an empty writer matches nobody. delete_item applies the same
    // expression, so the flag shown in a list and the actual right have to be changed together.
    bool deletable = i.deletable.value_or(a.owner || (!i.writer.empty() && i.writer == a.holder));
    return {{"id", i.id},
            {"storageKey", i.key},
            {"kind", i.kind},
            {"name", i.name},
            {"owner", i.owner},
            {"sizeBytes", i.size_bytes},
            {"createdAt", i.created_at_ms},
            {"completed", i.completed},
            {"deletable", deletable},
            {"mimeType", i.mime_type ? nlohmann::json(*i.mime_type) : nlohmann::json()},
            {"preview", i.preview ? nlohmann::json(*i.preview) : nlohmann::json()}};
  }

  // An unknown space is a 404 before ownership is looked at; the private list is for the owner,
  // while any valid ticket may list the public one.
  HttpResponse items(const HttpRequest& r) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    const auto& space = r.params.at("space");
    if (!is_space(space)) return HttpResponse::error(404, "Not found.");
    if (space == "private" && !a->owner) return HttpResponse::error(403, kOwnerOnly);
    auto list = nlohmann::json::array();
    for (const auto& i : c_.store.list(a->node.id_text, space)) list.push_back(item_json(*a, i));
    return HttpResponse::json(200, {{"items", list}});
  }

  HttpResponse delete_item(const HttpRequest& r) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    const auto& space = r.params.at("space");
    if (!is_space(space)) return HttpResponse::error(404, "Not found.");
    if (space == "private" && !a->owner) return HttpResponse::error(403, kOwnerOnly);
    // Kind and key are taken from the path as they are; an item the store does not find ends in
    // 404 before the right to delete is considered.
    auto item = c_.store.get(a->node.id_text, space, r.params.at("kind"), r.params.at("key"));
    if (!item) return HttpResponse::error(404, "The item was not found.");
    bool may = item->deletable.value_or(a->owner || (!item->writer.empty() && item->writer == a->holder));
    if (!may) return HttpResponse::error(403, "Only the node's owner or the item's writer may delete it.");
    c_.store.remove(a->node.id_text, *item);
    return ok_json();
  }

  // GET and HEAD of a finished file's bytes, with one byte range when asked.
  HttpResponse content(const HttpRequest& r, const std::string& space) {
    // The only handler in this class that accepts the ticket from the query as access_token, which
    // serves clients that can open a URL but cannot set a header.
    auto a = authorize(r, true);
    if (!a) return unauthorized();
    // Someone other than the owner reads a private file only if an envelope or a post gives access
    // to it. Both lookups run just for that case, because && stops early for public files and for
    // the owner.
    if (space == "private" && !a->owner && !envelope_lets_read(c_, *a, space, r.params.at("id")) &&
        !post_lists_file(c_, *a, space, r.params.at("id")))
      return HttpResponse::error(403, kOwnerOnly);
    auto move = r.header("x-trelvo-storage-move");
    // An open storage move lets the owner read files even while the node's policy has downloads
    // switched off, so that a move can still empty the node. The header alone is not enough: the
    // caller must be the owner and the move must be accepted for this node.
    bool moving = !move.empty() && a->owner && c_.hosting.move_accepted(move, a->node.id_text, c_.now_s());
    if (!a->node.policy.allow_downloads && !moving)
      return HttpResponse::error(403, "This Dovn does not allow downloads now.");
    auto item = c_.store.get(a->node.id_text, space, kFileKind, r.params.at("id"));
    if (!item) return HttpResponse::error(404, "The file was not found.");
    // An upload in progress already has an item and a data file, so without this check a reader
    // would get a truncated file with a 200.
    if (!item->completed) return HttpResponse::error(409, "The file has not finished uploading.");
    return file_answer(r, a->node, *item);
  }

  // Shared by content and move_get, which have both checked access by the time they call it; this
  // method checks none. It hands over a path and a window of bytes, so the file is not loaded into
  // memory here.
  HttpResponse file_answer(const HttpRequest& r, const HostedNode& node, const Item& item) {
    // The size comes from the stored data and not from item.size_bytes, so ranges are worked out
    // against the bytes that are really there.
    std::uint64_t size = c_.store.data_size(node.id_text, item);
    HttpResponse out;
    out.content_type = item.mime_type.value_or("application/octet-stream");
    out.set_header("Accept-Ranges", "bytes");
    out.set_header("Cache-Control", "no-store");
    std::uint64_t from = 0, length = size;
    auto range = r.header("range");
    if (!range.empty()) {
      auto parsed = parse_range(range, size);
      if (!parsed) {
        auto e = HttpResponse::error(416, "The requested range cannot be satisfied.");
        e.set_header("Content-Range", "bytes */" + std::to_string(size));
        return e;
      }
      // Guards the empty file: with a size of 0, a list of ranges parses to {0, 0}, and from +
      // length - 1 would wrap around to a huge number. Such a request stays a plain 200 with an
      // empty body.
      if (parsed->second > 0 || size > 0) {
        from = parsed->first;
        length = parsed->second;
        out.status = 206;
        // Content-Range names the last byte inclusively, hence the - 1: an offset of 900 and a
        // length of 100 in a file of 1000 give "bytes 900-999/1000".
        out.set_header("Content-Range", "bytes " + std::to_string(from) + "-" +
                                            std::to_string(from + length - 1) + "/" + std::to_string(size));
      }
    }
    out.file = service::FileBody{c_.store.data_path(node.id_text, item), from, length};
    return out;
  }

  // "bytes=a-b", "bytes=a-" or "bytes=-n" within `size`: {offset, length}; nothing when the range
  // cannot be satisfied. A list of ranges is answered whole, as if none was asked.
  static std::optional<std::pair<std::uint64_t, std::uint64_t>> parse_range(const std::string& h,
                                                                            std::uint64_t size) {
    if (h.rfind("bytes=", 0) != 0) return std::nullopt;
    auto spec = h.substr(6);
    if (spec.find(',') != std::string::npos) return std::pair<std::uint64_t, std::uint64_t>{0, size};
    auto dash = spec.find('-');
    if (dash == std::string::npos) return std::nullopt;
    auto a = spec.substr(0, dash), b = spec.substr(dash + 1);
    // The suffix form asks for the last n bytes. For a size of 1000, "bytes=-200" gives {800,
    // 200}, and "bytes=-5000" is cut down to the whole file, {0, 1000}. A suffix of 0 or an empty
    // file cannot be satisfied.
    if (a.empty()) {
      auto n = parse_u64(b);
      if (!n || *n == 0 || size == 0) return std::nullopt;
      auto len = std::min(*n, size);
      return std::pair{size - len, len};
    }
    auto first = parse_u64(a);
    // A start at or past the end cannot be satisfied. This also rules out an empty file, so size -
    // 1 on the next line cannot wrap below zero.
    if (!first || *first >= size) return std::nullopt;
    std::uint64_t last = size - 1;
    if (!b.empty()) {
      auto l = parse_u64(b);
      if (!l || *l < *first) return std::nullopt;
      // An end past the file is pulled back to the last byte. For a size of 1000, "bytes=900-2000"
      // gives last = 999 and so {900, 100}.
      last = std::min(*l, size - 1);
    }
    return std::pair{*first, last - *first + 1};
  }

  // --- tus ---------------------------------------------------------------------------------

  static HttpResponse tus(HttpResponse r) {
    r.set_header("Tus-Resumable", kTus);
    return r;
  }

  // Gives nothing when the request may go on. Only the exact text of kTus passes, and a missing
  // header is refused with 412 like a wrong version.
  std::optional<HttpResponse> tus_version_refused(const HttpRequest& r) {
    if (r.header("tus-resumable") == kTus) return std::nullopt;
    auto out = HttpResponse::error(412, "The request needs tus-resumable 1.0.0.");
    out.set_header("Tus-Version", kTus);
    return out;
  }

  std::optional<HttpResponse> write_refused(const HttpRequest& r, const Access& a, const std::string& space,
                                            std::optional<std::uint64_t> bytes) {
    return space_write_refused(c_, r, a, space, bytes);
  }

  // Creates an empty data file and its item; the bytes follow through tus_patch. The collection is
  // the path the request was sent to and is used to build the Location of the new upload.
  HttpResponse tus_create(const HttpRequest& r, const std::string& collection, const std::string& space) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    if (auto refused = tus_version_refused(r)) return *refused;
    auto length = parse_u64(r.header("upload-length"));
    if (!length) return tus(HttpResponse::error(400, "The upload needs an upload-length."));
    // The declared length is passed along, so a reservation that is too small is refused before
    // anything is stored. Later PATCH requests do not compare the size with the reservation again.
    if (auto refused = write_refused(r, *a, space, *length)) return tus(*refused);
    if (!a->node.policy.allow_uploads) return tus(HttpResponse::error(403, "This Dovn does not accept uploads now."));
    auto metadata = parse_upload_metadata(r.header("upload-metadata"));
    if (!metadata) return tus(HttpResponse::error(400, "The upload metadata is not valid base64."));
    // Held from reading the used bytes until the item is put. With a quota of 100 and 90 used, two
    // creations of 8 bytes at the same moment would otherwise both read 90 and both pass, taking
    // the space to 106.
    std::lock_guard lock(write_mu_);
    auto used = c_.store.used_bytes(a->node.id_text, space);
    // The full declared length is counted against the quota up front, before a single byte of the
    // file has arrived.
    if (used + *length > quota_of(a->node, space))
      return tus(HttpResponse::error(413, "The upload does not fit in this Dovn space."));
    Item item;
    item.space = space;
    item.kind = kFileKind;
    item.id = item.key = random_id();
    // A missing or empty filename falls back to the generated id, so the item's name is not left
    // empty.
    item.name = metadata->count("filename") && !(*metadata)["filename"].empty() ? (*metadata)["filename"] : item.id;
    if (metadata->count("filetype") && !(*metadata)["filetype"].empty()) item.mime_type = (*metadata)["filetype"];
    item.owner = a->user_name;
    // The writer is the ticket holder's hex form and decides later who may change or delete the
    // upload; item.owner above is just the user's name.
    item.writer = a->holder;
    item.size_bytes = *length;
    item.created_at_ms = item.touched_at_ms = c_.now_ms();
    // A file of zero bytes is finished at once, since no PATCH has to follow for it.
    item.completed = *length == 0;
    auto reservation = r.header("x-ostemira-public-reservation");
    // write_refused has already found an open reservation under this header value. It is stored in
    // the text form that Uuid gives, not as the client spelled it.
    if (space == "public" && !reservation.empty()) item.reservation = Uuid::parse(reservation)->str();
    // The data file has to exist before the first PATCH, because tus_patch opens it without
    // O_CREAT. The item is put afterwards, so an upload becomes visible only once its file is
    // there.
    if (auto w = c_.store.write_data(a->node.id_text, item, ""); !w.ok()) return HttpResponse::error(500, w.error());
    if (auto w = c_.store.put(a->node.id_text, item); !w.ok()) return HttpResponse::error(500, w.error());
    auto out = tus(HttpResponse::empty(201));
    out.set_header("Location", collection + "/" + item.id);
    out.set_header("Upload-Offset", "0");
    return out;
  }

  // What upload_of hands on once all its checks have passed. Both parts are copies, so tus_patch
  // can change the item and has to put it back for the change to last.
  struct UploadTarget {
    Access access;
    Item item;
  };

  // The upload a tus request names, with the caller's right to it; or the refusal.
  std::variant<UploadTarget, HttpResponse> upload_of(const HttpRequest& r, const std::string& space) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    const auto& id = r.params.at("id");
    // The id comes from the path, so its form is checked before the store is asked for it. A bad
    // form gets the same 404 as an unknown upload.
    if (!is_storable_key(id)) return tus(HttpResponse::error(404, "The upload was not found."));
    auto item = c_.store.get(a->node.id_text, space, kFileKind, id);
    if (!item) return tus(HttpResponse::error(404, "The upload was not found."));
    if (space == "private" && !a->owner) return tus(HttpResponse::error(403, kOwnerOnly));
    // In the public space a holder must have written the upload and must still show a valid
    // reservation. No size is passed, because the length was compared with the reservation at
    // creation.
    if (space == "public" && !a->owner) {
      if (item->writer != a->holder) return tus(HttpResponse::error(403, "Only the upload's writer may change it."));
      if (auto refused = write_refused(r, *a, space, std::nullopt)) return tus(*refused);
    }
    return UploadTarget{*a, *item};
  }

  HttpResponse tus_head(const HttpRequest& r, const std::string& space) {
    auto target = upload_of(r, space);
    if (auto* refused = std::get_if<HttpResponse>(&target)) return *refused;
    if (auto refused = tus_version_refused(r)) return *refused;
    auto& t = std::get<UploadTarget>(target);
    auto out = tus(HttpResponse::empty(200));
    // The offset is the current size of the data file, not a stored counter, so a client that lost
    // its connection learns exactly how many bytes were kept and resumes from there.
    out.set_header("Upload-Offset", std::to_string(c_.store.data_size(t.access.node.id_text, t.item)));
    out.set_header("Upload-Length", std::to_string(t.item.size_bytes));
    out.set_header("Cache-Control", "no-store");
    return out;
  }

  // Appends one chunk. The offset must equal the file's current size, one PATCH per upload runs at
  // a time, and the body may not pass the declared length. Bytes written before a failure are
  // kept, so the client can ask HEAD for the offset and go on from there.
  HttpResponse tus_patch(const HttpRequest& r, const std::string& space) {
    auto target = upload_of(r, space);
    if (auto* refused = std::get_if<HttpResponse>(&target)) return *refused;
    if (auto refused = tus_version_refused(r)) return *refused;
    auto& t = std::get<UploadTarget>(target);
    if (r.header("content-type") != "application/offset+octet-stream")
      return tus(HttpResponse::error(415, "A PATCH body must be application/offset+octet-stream."));
    auto offset = parse_u64(r.header("upload-offset"));
    if (!offset) return tus(HttpResponse::error(400, "The PATCH needs an upload-offset."));
    // A body sent without a content-length counts as 0 here. The early length check then cannot
    // catch it, so the one inside the read callback does.
    auto body_length = parse_u64(r.header("content-length")).value_or(0);
    // The chunk header is optional, but when present it must be a number equal to content-length,
    // with a missing content-length counting as 0.
    if (r.has_header("x-ostemira-chunk-length")) {
      auto chunk = parse_u64(r.header("x-ostemira-chunk-length"));
      if (!chunk || *chunk != body_length)
        return tus(HttpResponse::error(400, "x-ostemira-chunk-length does not match the body."));
    }
    const auto& node = t.access.node.id_text;
    // Node, space and id together, since one NodeContext serves several nodes and the same id
    // could occur in either space.
    std::string lock_key = node + "/" + space + "/" + t.item.id;
    {
      // c_.mu is held just long enough to test and insert the key. The set then marks the upload
      // as busy while the body is read, which may take long, without blocking other requests.
      std::lock_guard lock(c_.mu);
      if (c_.uploads_in_write.count(lock_key))
        return tus(HttpResponse::error(423, "An earlier PATCH of this upload is still being written."));
      c_.uploads_in_write.insert(lock_key);
    }
    // Frees the key on each way out, including the early returns below and an exception. Without
    // it, one failed PATCH would leave the upload answering 423 for as long as the process runs.
    struct Unlock {
      NodeContext& c;
      std::string key;
      ~Unlock() {
        std::lock_guard lock(c.mu);
        c.uploads_in_write.erase(key);
      }
    } unlock{c_, lock_key};
    // Measured only after the key is taken, so no other PATCH can append between this reading and
    // the writes below.
    auto current = c_.store.data_size(node, t.item);
    if (*offset != current) {
      auto out = tus(HttpResponse::error(409, "The upload-offset does not match the upload."));
      // The 409 carries the real offset, so the client can correct itself without an extra HEAD.
      out.set_header("Upload-Offset", std::to_string(current));
      return out;
    }
    if (current + body_length > t.item.size_bytes)
      return tus(HttpResponse::error(400, "The PATCH goes past the upload's length."));
    // O_APPEND puts each write at the end of the file, which is the right place because the offset
    // was found equal to the size. Without O_CREAT, an upload deleted in the meantime fails here
    // instead of coming back as a new file.
    int fd = ::open(c_.store.data_path(node, t.item).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return HttpResponse::error(500, "The node could not write the upload.");
    bool write_failed = false, past_length = false;
    std::uint64_t held = current;
    // An upload deleted while this PATCH is still being answered stays deleted.
    auto keep = [&] {
      if (c_.store.get(node, space, kFileKind, t.item.key)) (void)c_.store.put(node, t.item);
    };
    bool whole = r.read_body([&](const char* data, std::size_t size) {
      // A body without a content-length (chunked) passed the check above with a length of 0.
      if (held + size > t.item.size_bytes) {
        // The chunk that would cross the declared length is dropped whole; chunks written before
        // it stay. With 90 of 100 bytes held, a chunk of 20 stops the read and leaves 90.
        past_length = true;
        return false;
      }
      while (size > 0) {
        // write may take fewer bytes than asked, so the loop moves on by what was written until
        // the chunk is used up. A result of 0 or less ends the PATCH as a failure.
        auto n = ::write(fd, data, size);
        if (n <= 0) {
          write_failed = true;
          return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        held += static_cast<std::uint64_t>(n);
      }
      // The last byte finishes the upload, however long the answer then takes: HEAD already
      // reports the whole length, so an envelope or post may name the upload at once.
      if (held >= t.item.size_bytes && !t.item.completed) {
        t.item.completed = true;
        t.item.touched_at_ms = c_.now_ms();
        keep();
      }
      return true;
    });
    ::close(fd);
    // Measured again from the file, because after a failed or broken-off body the count may be
    // anywhere between the old offset and the end. This is also the offset sent with a 204.
    auto now_offset = c_.store.data_size(node, t.item);
    t.item.touched_at_ms = c_.now_ms();
    if (now_offset >= t.item.size_bytes) t.item.completed = true;
    // Put before the failures below are answered, so the touched time and a completed state are
    // kept even when the client gets an error.
    keep();
    // The specific causes come first: both make the callback return false, and whole alone would
    // then report them as a body that ended early.
    if (write_failed) return HttpResponse::error(500, "The node could not write the upload.");
    if (past_length) return tus(HttpResponse::error(400, "The PATCH goes past the upload's length."));
    if (!whole) return tus(HttpResponse::error(400, "The PATCH body ended early."));
    auto out = tus(HttpResponse::empty(204));
    out.set_header("Upload-Offset", std::to_string(now_offset));
    return out;
  }

  HttpResponse tus_delete(const HttpRequest& r, const std::string& space) {
    auto target = upload_of(r, space);
    if (auto* refused = std::get_if<HttpResponse>(&target)) return *refused;
    auto& t = std::get<UploadTarget>(target);
    c_.store.remove(t.access.node.id_text, t.item);
    return tus(HttpResponse::empty(204));
  }

  // --- move paths ------------------------------------------------------------------------------

  struct MoveTarget {
    Access access;
    std::string space, kind, key;
  };

  // The common gate of the four move handlers: the caller must be the owner and must name a move
  // that is open on this node. The checks on space, kind and key come before any handler passes
  // these path parts to the store.
  std::variant<MoveTarget, HttpResponse> move_of(const HttpRequest& r) {
    auto a = authorize(r, false);
    if (!a) return unauthorized();
    if (!a->owner) return HttpResponse::error(403, kOwnerOnly);
    if (!c_.hosting.move_accepted(r.header("x-trelvo-storage-move"), a->node.id_text, c_.now_s()))
      return HttpResponse::error(403, "This storage move is not open on this Dovn.");
    MoveTarget t{*a, r.params.at("space"), r.params.at("kind"), r.params.at("key")};
    if (!is_space(t.space)) return HttpResponse::error(400, "The space must be \"private\" or \"public\".");
    if (!is_known_kind(t.kind)) return HttpResponse::error(400, "The item kind is not one this Dovn stores.");
    if (!is_storable_key(t.key)) return HttpResponse::error(400, "The storage key is not one this Dovn stores.");
    return t;
  }

  HttpResponse move_get(const HttpRequest& r) {
    auto target = move_of(r);
    if (auto* refused = std::get_if<HttpResponse>(&target)) return *refused;
    auto& t = std::get<MoveTarget>(target);
    auto item = c_.store.get(t.access.node.id_text, t.space, t.kind, t.key);
    if (!item) return HttpResponse::error(404, "The item was not found.");
    // Files go out through file_answer, with ranges and without being loaded. Records are read
    // whole into the body below, as move_post limits those it stores to kMaxRecordBytes.
    if (item->kind == kFileKind) return file_answer(r, t.access.node, *item);
    std::ifstream in(c_.store.data_path(t.access.node.id_text, *item), std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HttpResponse out;
    out.body = text;
    return out;
  }

  // Stores a whole file under a given key, replacing one that is already there. The body goes to a
  // temporary file first and is adopted only when complete, so a broken transfer leaves the old
  // file as it was.
  HttpResponse move_put(const HttpRequest& r) {
    auto target = move_of(r);
    if (auto* refused = std::get_if<HttpResponse>(&target)) return *refused;
    auto& t = std::get<MoveTarget>(target);
    if (t.kind != kFileKind) return HttpResponse::error(400, "Only files are stored with PUT; records use POST.");
    auto chunk = parse_u64(r.header("x-trelvo-chunk-length"));
    auto body_length = parse_u64(r.header("content-length"));
    // Unlike the tus chunk header, both lengths are required here, so a chunked body without a
    // content-length is refused.
    if (!chunk || !body_length || *chunk != *body_length)
      return HttpResponse::error(400, "x-trelvo-chunk-length does not match the body.");
    auto meta_bytes = base64url_decode(r.header("x-trelvo-storage-metadata"));
    // Parsing with exceptions turned off gives a discarded value on bad JSON, and a header that is
    // not base64url gives null; the check below turns both into a 400.
    nlohmann::json meta = meta_bytes ? nlohmann::json::parse(meta_bytes->begin(), meta_bytes->end(), nullptr, false)
                                     : nlohmann::json();
    if (meta.is_discarded() || !meta.is_object() || !meta.contains("createdAt") ||
        !meta["createdAt"].is_number() || !meta.contains("name") || !meta["name"].is_string() ||
        !meta.contains("owner") || !meta["owner"].is_string() || !meta.contains("mimeType") ||
        !(meta["mimeType"].is_string() || meta["mimeType"].is_null()))
      return HttpResponse::error(400, "x-trelvo-storage-metadata must be base64url of the item's JSON metadata.");
    const auto& node = t.access.node.id_text;
    auto old = c_.store.get(node, t.space, t.kind, t.key);
    // The item being replaced is taken off first, because its space is freed. With a quota of 100,
    // 90 used and an old file of 20, a new file of 25 counts as 70 + 25 = 95 and fits.
    auto used = c_.store.used_bytes(node, t.space) - (old ? old->size_bytes : 0);
    if (used + *chunk > quota_of(t.access.node, t.space))
      return HttpResponse::error(413, "The file does not fit in this Dovn space.");
    auto tmp = c_.store.temp_path(node);
    std::uint64_t got = 0;
    bool whole;
    {
      // The inner block closes the stream before the file is removed or adopted, so buffered bytes
      // are flushed by then.
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      whole = r.read_body([&](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        got += size;
        // A failed write, such as on a full disk, makes the stream false and stops the reading
        // early.
        return static_cast<bool>(out);
      });
    }
    std::error_code ec;
    // Both tests are needed: the body has to be read without a break, and its byte count has to
    // match what the quota check was based on.
    if (!whole || got != *chunk) {
      std::filesystem::remove(tmp, ec);
      return HttpResponse::error(400, "The file body ended before x-trelvo-chunk-length bytes.");
    }
    Item item;
    item.space = t.space;
    item.kind = t.kind;
    item.id = item.key = t.key;
    item.name = meta["name"];
    item.owner = meta["owner"];
    // Replacing an item keeps its first writer, so the holder who uploaded it does not lose the
    // right to delete it. A new item gets the caller as its writer.
    item.writer = old ? old->writer : t.access.holder;
    if (meta["mimeType"].is_string()) item.mime_type = meta["mimeType"];
    item.size_bytes = got;
    // Read as a double so that whole numbers and fractions are both accepted; the cast cuts the
    // fraction off.
    item.created_at_ms = static_cast<std::int64_t>(meta["createdAt"].get<double>());
    item.touched_at_ms = c_.now_ms();
    item.completed = true;
    if (auto s = c_.store.adopt_data(node, item, tmp); !s.ok()) return HttpResponse::error(500, s.error());
    if (auto s = c_.store.put(node, item); !s.ok()) return HttpResponse::error(500, s.error());
    return ok_json();
  }

  // Stores a JSON record under the given key. The body is kept exactly as it was sent; the parsed
  // form only supplies the item's listing fields, each of which has a fallback when it is missing
  // or of the wrong type.
  HttpResponse move_post(const HttpRequest& r) {
    auto target = move_of(r);
    if (auto* refused = std::get_if<HttpResponse>(&target)) return *refused;
    auto& t = std::get<MoveTarget>(target);
    if (t.kind == kFileKind) return HttpResponse::error(400, "Files are stored with PUT.");
    auto body = r.whole_body(kMaxRecordBytes);
    if (!body) return HttpResponse::error(400, "The record did not arrive whole.");
    auto j = nlohmann::json::parse(*body, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return HttpResponse::error(400, "A record is a JSON object.");
    const auto& node = t.access.node.id_text;
    auto old = c_.store.get(node, t.space, t.kind, t.key);
    // As in move_put, the record being replaced does not count against the quota.
    auto used = c_.store.used_bytes(node, t.space) - (old ? old->size_bytes : 0);
    if (used + body->size() > quota_of(t.access.node, t.space))
      return HttpResponse::error(413, "The record does not fit in this Dovn space.");
    Item item;
    item.space = t.space;
    item.kind = t.kind;
    item.key = t.key;
    // The record's own id is used only when it is text that could also serve as a storage key;
    // otherwise the key takes its place.
    item.id = j.contains("id") && j["id"].is_string() && is_storable_key(j["id"]) ? j["id"].get<std::string>() : t.key;
    item.name = j.contains("name") && j["name"].is_string() ? j["name"].get<std::string>() : t.key;
    item.owner = j.contains("owner") && j["owner"].is_string() ? j["owner"].get<std::string>() : t.access.user_name;
    item.writer = old ? old->writer : t.access.holder;
    if (j.contains("preview") && j["preview"].is_string()) item.preview = j["preview"];
    item.size_bytes = body->size();
    item.created_at_ms = j.contains("createdAt") && j["createdAt"].is_number()
                             ? static_cast<std::int64_t>(j["createdAt"].get<double>())
                             : c_.now_ms();
    item.touched_at_ms = c_.now_ms();
    if (auto s = c_.store.write_data(node, item, *body); !s.ok()) return HttpResponse::error(500, s.error());
    if (auto s = c_.store.put(node, item); !s.ok()) return HttpResponse::error(500, s.error());
    return ok_json();
  }

  // An item that is not there also answers ok, so a client that lost the first answer can repeat
  // the request.
  HttpResponse move_delete(const HttpRequest& r) {
    auto target = move_of(r);
    if (auto* refused = std::get_if<HttpResponse>(&target)) return *refused;
    auto& t = std::get<MoveTarget>(target);
    if (auto item = c_.store.get(t.access.node.id_text, t.space, t.kind, t.key))
      c_.store.remove(t.access.node.id_text, *item);
    return ok_json();
  }

 private:
  NodeContext& c_;
  std::mutex write_mu_;  // one creation at a time per instance, so quota checks do not race
};

}  // namespace

// Adds the cross-origin headers to a finished response. Requests without an Origin header get only
// Vary.
void add_cors(const HttpRequest& request, HttpResponse& response) {
  // Set before the early return, because the answer depends on Origin even when it is absent: a
  // shared cache must not hand a copy without these headers to a page from another origin.
  response.set_header("Vary", "Origin");
  if (!request.has_header("origin")) return;
  response.set_header("Access-Control-Allow-Origin", request.header("origin"));
  response.set_header("Access-Control-Allow-Methods", "GET, HEAD, POST, PATCH, DELETE, PUT, OPTIONS");
  // A browser sends only the listed request headers across origins, so a new custom header read by
  // a handler has to be added here too. The same goes for response headers in the expose list
  // below, which scripts could not read otherwise.
  response.set_header("Access-Control-Allow-Headers",
                      "authorization, content-type, cache-control, range, tus-resumable, upload-length, "
                      "upload-metadata, upload-offset, x-ostemira-chunk-length, "
                      "x-ostemira-public-reservation, x-ostemira-vurma-room, x-ostemira-vurma-space, "
                      "x-trelvo-chunk-length, x-trelvo-storage-move, x-trelvo-storage-metadata");
  response.set_header("Access-Control-Expose-Headers",
                      "location, upload-offset, upload-length, tus-resumable, content-range");
  // Browsers may keep a preflight answer for 600 seconds, so a change to these lists can take ten
  // minutes to reach a page.
  response.set_header("Access-Control-Max-Age", "600");
}

// Registers the handlers on the router. ctx is held by reference, so it has to outlive the router
// and each request in progress.
void add_node_routes(Router& router, NodeContext& ctx) {
  // Each route's closure holds a copy of this pointer, which keeps the one Api alive after this
  // function returns and makes the routes share its write_mu_.
  auto api = std::make_shared<Api>(ctx);
  // Wraps a handler taking an Api into the one-argument form the router calls. router is captured
  // by reference, which works because route is used only inside this function.
  auto route = [&router, api](const char* method, const char* path, auto fn) {
    router.add(method, path, [api, fn](const HttpRequest& r) { return fn(*api, r); });
  };
  route("GET", "/v1/status", [](Api& a, const HttpRequest& r) { return a.status(r); });
  route("POST", "/v1/diagnostics/:probe", [](Api& a, const HttpRequest& r) { return a.diagnostic(r); });
  route("DELETE", "/v1/storage", [](Api& a, const HttpRequest& r) { return a.clear(r, std::nullopt); });
  route("DELETE", "/v1/spaces/private/storage",
        [](Api& a, const HttpRequest& r) { return a.clear(r, std::string("private")); });
  route("GET", "/v1/storage/items/:space", [](Api& a, const HttpRequest& r) { return a.items(r); });
  route("DELETE", "/v1/storage/items/:space/:kind/:key",
        [](Api& a, const HttpRequest& r) { return a.delete_item(r); });
  route("GET", "/v1/files/:id", [](Api& a, const HttpRequest& r) { return a.content(r, "private"); });
  route("GET", "/v1/spaces/public/content/:id",
        [](Api& a, const HttpRequest& r) { return a.content(r, "public"); });
  struct Collection {
    const char* path;
    const char* item;
    const char* space;
  };
  // Both tus collections get the same four handlers and differ only in path and space, so the
  // space is fixed by the URL and cannot be chosen by the client.
  for (auto c : {Collection{"/files", "/files/:id", "private"},
                 Collection{"/v1/spaces/public/files", "/v1/spaces/public/files/:id", "public"}}) {
    // Copied into strings that the closures capture by value, since c is gone after each turn of
    // the loop while the routes live on.
    std::string coll = c.path, space = c.space;
    route("POST", c.path, [coll, space](Api& a, const HttpRequest& r) { return a.tus_create(r, coll, space); });
    route("HEAD", c.item, [space](Api& a, const HttpRequest& r) { return a.tus_head(r, space); });
    route("PATCH", c.item, [space](Api& a, const HttpRequest& r) { return a.tus_patch(r, space); });
    route("DELETE", c.item, [space](Api& a, const HttpRequest& r) { return a.tus_delete(r, space); });
  }
  add_morv_envelope_routes(router, ctx);
  add_vurma_room_routes(router, ctx);
  add_vurma_voice_routes(router, ctx);
  add_pirn_post_routes(router, ctx);
  // One path for four methods: GET reads either kind of item, PUT takes files, POST takes records
  // and DELETE removes either.
  const char* move = "/v1/storage/move/:space/:kind/:key";
  route("GET", move, [](Api& a, const HttpRequest& r) { return a.move_get(r); });
  route("PUT", move, [](Api& a, const HttpRequest& r) { return a.move_put(r); });
  route("POST", move, [](Api& a, const HttpRequest& r) { return a.move_post(r); });
  route("DELETE", move, [](Api& a, const HttpRequest& r) { return a.move_delete(r); });
}

}  // namespace trelvo::node_service
