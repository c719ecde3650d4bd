/*
 * Fetches two administration reports, rebuilding each as compact JSON with a fixed set of keys,
 * and posts moderation actions for a user. A read command sends a GET, decoded checks the status
 * and the completeness of the answer, and one of the two readers checks the body member by member.
 * An ObjectReader remembers a bad member until ok() is asked; a record builder then returns a null
 * value, which the reader turns into nullopt and decoded into kInvalidResponse. Where null is also
 * a legal value, the two meanings have to be told apart on the spot. Moderation uses none of these
 * readers.
 */
#include "commands/wostan.hpp"

#include <initializer_list>

#include "account/paths.hpp"
#include "account/request.hpp"
#include "account/strict_json.hpp"
#include "commands/answers.hpp"

namespace trelvo {
namespace {

// Written with an insertion-ordered object, so the page gets the keys in the records' order
// whatever that order is, not sorted by name.
using Ordered = nlohmann::ordered_json;

// Selects the reader call and with it what is accepted: -2 fails Unsigned, 1.0 fails it too, and
// Real takes any number.
enum class Type { Unsigned, Signed, Real };
// The key is a borrowed pointer; the tables in this file pass string literals, which outlive the
// call.
struct Field {
  const char* key;
  Type type;
};

// The listed members of one record, in the order listed; other members are skipped. Any member
// missing or of the wrong form fails the reader.
Ordered numbers(ObjectReader& r, std::initializer_list<Field> fields) {
  Ordered out = Ordered::object();
  for (const Field& f : fields) {
    switch (f.type) {
      case Type::Unsigned: out[f.key] = r.uint64(f.key); break;
      case Type::Signed: out[f.key] = r.int64(f.key); break;
      case Type::Real: {
        // Any JSON number, kept as the service wrote it.
        const Json* v = r.number_value(f.key);
        // The two JSON types differ, so the number crosses over as text: 2 stays 2 and 0.05 stays
        // 0.05. The zero merely fills the place after a failed read and is not sent, because the
        // caller finds the reader failed.
        out[f.key] = v ? Ordered::parse(v->dump()) : Ordered(0);
        break;
      }
    }
  }
  // After a failed read the object can hold fillers, so it may be used only once the caller has
  // seen ok() on the same reader.
  return out;
}

Ordered capacity(ObjectReader r) {
  Ordered out = Ordered::object();
  auto d1 = r.object("d1");
  out["d1"] = numbers(d1, {{"accountStorageBytes", Type::Unsigned}, {"databaseBytes", Type::Unsigned},
                           {"databases", Type::Unsigned}, {"rowsReadDaily", Type::Unsigned},
                           {"rowsWrittenDaily", Type::Unsigned}, {"timeTravelDays", Type::Unsigned}});
  auto r2 = r.object("r2");
  out["r2"] = numbers(r2, {{"classAOperationsMonthly", Type::Unsigned}, {"classBOperationsMonthly", Type::Unsigned},
                           {"storageBytesMonthly", Type::Unsigned}});
  auto turn = r.object("turn");
  out["turn"] = numbers(turn, {{"egressBytesMonthly", Type::Unsigned}, {"overageUsdPerGb", Type::Real}});
  auto worker = r.object("worker");
  out["worker"] = numbers(worker, {{"cpuMsPerRequest", Type::Unsigned}, {"cronTriggers", Type::Unsigned},
                                   {"memoryBytes", Type::Unsigned}, {"requestsDaily", Type::Unsigned},
                                   {"scripts", Type::Unsigned}, {"simultaneousConnections", Type::Unsigned},
                                   {"startupMs", Type::Unsigned}, {"subrequestsPerRequest", Type::Unsigned},
                                   {"workerBytes", Type::Unsigned}});
  // Each section has a reader with its own state, so all of them are asked, not just the parent.
  bool ok = r.ok() && d1.ok() && r2.ok() && turn.ok() && worker.ok();
  // A default-constructed value is null and marks failure. It cannot be mistaken for a record,
  // since a good one is an object.
  return ok ? out : Ordered();
}

// Serves both the usage command and the record nested in the dashboard, so a change to its keys
// alters both answers.
Ordered cloudflare_usage(ObjectReader r) {
  Ordered out = Ordered::object();
  auto d1 = r.object("d1");
  out["d1"] = numbers(d1, {{"databaseCount", Type::Unsigned}, {"queryLatencyP90Ms", Type::Real},
                           {"readQueriesToday", Type::Unsigned}, {"responseBytesToday", Type::Unsigned},
                           {"rowsReadToday", Type::Unsigned}, {"rowsWrittenToday", Type::Unsigned},
                           {"storageBytes", Type::Unsigned}, {"writeQueriesToday", Type::Unsigned}});
  auto periods = r.object("periods");
  out["periods"] = numbers(periods, {{"dailyResetAt", Type::Signed}, {"monthlyStartedAt", Type::Signed}});
  auto r2 = r.object("r2");
  out["r2"] = numbers(r2, {{"bucketCount", Type::Unsigned}, {"classAOperationsThisMonth", Type::Unsigned},
                           {"classBOperationsThisMonth", Type::Unsigned}, {"objectCount", Type::Unsigned},
                           {"storageBytes", Type::Unsigned}, {"unclassifiedOperationsThisMonth", Type::Unsigned}});
  // Read from the parent, so r.ok() covers it. Its position in the code puts it between r2 and
  // turn in the output.
  out["sampledAt"] = r.int64("sampledAt");
  auto turn = r.object("turn");
  out["turn"] = numbers(turn, {{"averageConcurrentConnections", Type::Real}, {"egressBytesThisMonth", Type::Unsigned},
                               {"ingressBytesThisMonth", Type::Unsigned}});
  auto worker = r.object("worker");
  out["worker"] = numbers(worker, {{"cpuTimeP50Ms", Type::Real}, {"cpuTimeP99Ms", Type::Real},
                                   {"errorsToday", Type::Unsigned}, {"requestsToday", Type::Unsigned},
                                   {"subrequestsToday", Type::Unsigned}});
  bool ok = r.ok() && d1.ok() && periods.ok() && r2.ok() && turn.ok() && worker.ok();
  return ok ? out : Ordered();
}

// Role and status are read as plain text and not compared with a list of known values here.
Ordered admin_user(ObjectReader r) {
  Ordered out = Ordered::object();
  out["activeSessions"] = r.uint64("activeSessions");
  out["createdAt"] = r.int64("createdAt");
  out["id"] = r.text("id");
  out["lastSeenAt"] = r.int64("lastSeenAt");
  out["online"] = r.boolean("online");
  out["role"] = r.text("role");
  out["status"] = r.text("status");
  out["username"] = r.text("username");
  return r.ok() ? out : Ordered();
}

// The pointer is this record's place in the document. The nested reader is built by hand from a
// plain value, so the path is extended from "/usage" to "/usage/cloudflare".
Ordered admin_usage(const StrictDocument& doc, ObjectReader r, const std::string& pointer) {
  Ordered out = Ordered::object();
  out["activeSessions"] = r.uint64("activeSessions");
  const Json* cf = r.optional_any("cloudflare");
  // A missing member and an explicit null are written the same way, as null.
  if (!cf || cf->is_null()) {
    out["cloudflare"] = nullptr;
  } else {
    out["cloudflare"] = cloudflare_usage(ObjectReader(doc, *cf, pointer + "/cloudflare"));
    // Here null means the nested record was bad. Without this return it would go out looking like
    // the legal null above.
    if (out["cloudflare"].is_null()) return Ordered();
  }
  auto bytes = r.nullable_uint64("databaseBytes");
  out["databaseBytes"] = bytes ? Ordered(*bytes) : Ordered(nullptr);
  out["onlineUsers"] = r.uint64("onlineUsers");
  out["totalUsers"] = r.uint64("totalUsers");
  return r.ok() ? out : Ordered();
}

// A parsed body with no member given twice at any depth, skipped members included.
std::optional<StrictDocument> strict_body(std::string_view body) {
  auto doc = parse_strict(body);
  // The parser lists repeated members without refusing them, so the refusal is made here.
  if (!doc || !doc->repeated.empty()) return std::nullopt;
  return doc;
}

// The status comes first, so an error answer yields the service's error and not a complaint about
// its body. A body cut short is refused before any attempt to read it.
Result<std::string> decoded(const HttpAnswer& answer, std::optional<std::string> (*read)(std::string_view)) {
  if (answer.status < 200 || answer.status > 299) return Error(server_error(answer));
  if (!answer.body_complete) return Error(kInvalidResponse);
  auto text = read(answer.body.view());
  if (!text) return Error(kInvalidResponse);
  return std::move(*text);
}

// A missing flag counts as false. The paths passed in carry no query of their own, so "?" can
// start one: "/api/admin/dashboard?fresh=1".
std::string fresh(const char* path, const CommandArgs& args) {
  return std::string(path) + (args.optional_flag("forceRefresh").value_or(false) ? "?fresh=1" : "");
}

}  // namespace

std::optional<std::string> read_admin_dashboard(std::string_view body) {
  auto doc = strict_body(body);
  if (!doc) return std::nullopt;
  auto root = ObjectReader::root(*doc);
  Ordered out = Ordered::object();
  // Reading goes on after a bad section; the verdict is gathered at the end from the root reader
  // and the null marks.
  out["capacity"] = capacity(root.object("capacity"));
  out["generatedAt"] = root.int64("generatedAt");
  out["usage"] = admin_usage(*doc, root.object("usage"), "/usage");
  Ordered users = Ordered::array();
  // A bad user leaves null in the array, and the loop below then refuses the whole dashboard, so
  // no list goes out with a user silently dropped.
  for (auto& user : root.objects("users")) users.push_back(admin_user(user));
  out["users"] = std::move(users);
  if (!root.ok() || out["capacity"].is_null() || out["usage"].is_null()) return std::nullopt;
  for (const auto& user : out["users"])
    if (user.is_null()) return std::nullopt;
  return out.dump();
}

std::optional<std::string> read_cloudflare_usage(std::string_view body) {
  auto doc = strict_body(body);
  if (!doc) return std::nullopt;
  // Handled before the object reader, which would refuse it. The text "null" is a successful
  // answer, unlike nullopt.
  if (doc->value.is_null()) return std::string("null");
  Ordered usage = cloudflare_usage(ObjectReader::root(*doc));
  if (usage.is_null()) return std::nullopt;
  return usage.dump();
}

CommandResult admin_moderate_user(AuthClient& client, std::string_view user_id, std::string_view action) {
  // A malformed identifier returns from here, before a path is built or a request sent. The action
  // goes into the path as it stands, and the four commands below pass fixed words.
  TRELVO_TRY(std::string id, user_id_path(user_id));
  std::string path = "/api/admin/users/" + id + "/" + std::string(action);
  return authorized_request_unchanged(client, Method::Post, path);
}

CommandResult admin_dashboard(CommandContext& ctx, const CommandArgs& args) {
  // An error in either step, the request or the decoding, leaves the command at once and becomes
  // its result.
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Get, fresh("/api/admin/dashboard", args)));
  TRELVO_TRY(std::string text, decoded(answer, read_admin_dashboard));
  return passed_unchanged(text);
}

CommandResult admin_cloudflare(CommandContext& ctx, const CommandArgs& args) {
  TRELVO_TRY(HttpAnswer answer, authenticated_request(ctx.client, Method::Get, fresh("/api/admin/cloudflare", args)));
  // Differs from the dashboard in accepting a null body, which comes out as the text "null".
  TRELVO_TRY(std::string text, decoded(answer, read_cloudflare_usage));
  return passed_unchanged(text);
}

CommandResult admin_ban_user(CommandContext& ctx, const CommandArgs& args) {
  return admin_moderate_user(ctx.client, args.text("userId"), "ban");
}
CommandResult admin_unban_user(CommandContext& ctx, const CommandArgs& args) {
  return admin_moderate_user(ctx.client, args.text("userId"), "unban");
}
CommandResult admin_erase_user(CommandContext& ctx, const CommandArgs& args) {
  return admin_moderate_user(ctx.client, args.text("userId"), "erase");
}
CommandResult admin_reset_user_seed(CommandContext& ctx, const CommandArgs& args) {
  return admin_moderate_user(ctx.client, args.text("userId"), "reset-seed");
}

}  // namespace trelvo
