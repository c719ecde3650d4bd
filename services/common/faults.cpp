/*
 * Reads fault rules from JSON, keeps them in the order added, and turns the first one that matches
 * a request into the plan the HTTP server carries out. from_json refuses idle and contradictory
 * rules, so plan can copy the fields without checking them. The rule list, the ids and the
 * generation counter share one mutex, since one thread may count a hit while another adds, lists
 * or resets. Stalls wait on a condition variable under the same mutex, which lets a reset end them
 * early.
 */
#include "services/common/faults.hpp"

#include <chrono>

namespace trelvo::service {
namespace {

// Ten minutes: a longer stall is refused as a bad rule, not cut down.
constexpr int kMaxStallMs = 600'000;

// An absent key gives the fallback, while a present one has to be a JSON integer in [lo, hi]:
// null, true and 5.0 are refused. An unsigned value past the int64 range turns negative on
// conversion and so fails `lo`, which is at least 0 in the calls here.
Result<std::int64_t> read_int(const nlohmann::json& j, const char* key, std::int64_t lo, std::int64_t hi,
                              std::int64_t fallback) {
  if (!j.contains(key)) return fallback;
  const auto& v = j.at(key);
  if (!v.is_number_integer() || v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi)
    return Error(std::string("`") + key + "` must be an integer from " + std::to_string(lo) +
                 " to " + std::to_string(hi) + ".");
  return v.get<std::int64_t>();
}

Result<int> read_ms(const nlohmann::json& j, const char* key) {
  TRELVO_TRY(auto v, read_int(j, key, 0, kMaxStallMs, 0));
  return static_cast<int>(v);
}

}  // namespace

Result<FaultRule> FaultRule::from_json(const nlohmann::json& j) {
  if (!j.is_object()) return Error("A fault rule is a JSON object.");
  FaultRule r;
  if (!j.contains("method") || !j["method"].is_string() || j["method"].get<std::string>().empty())
    return Error("`method` must be an HTTP method or \"*\".");
  r.method = j["method"].get<std::string>();
  // With both keys present `pathPrefix` wins and `path` is not read.
  const char* path_key = j.contains("pathPrefix") ? "pathPrefix" : "path";
  if (!j.contains(path_key) || !j[path_key].is_string() || j[path_key].get<std::string>().rfind('/', 0) != 0)
    return Error("`path` (or `pathPrefix`) must be a path beginning with \"/\".");
  r.path = j[path_key].get<std::string>();
  r.path_prefix = j.contains("pathPrefix");
  TRELVO_TRY(auto times, read_int(j, "times", 1, 1'000'000, 1));
  r.times = static_cast<int>(times);
  TRELVO_TRY(auto skip, read_int(j, "skip", 0, 1'000'000, 0));
  r.skip = static_cast<int>(skip);
  if (j.contains("status")) {
    TRELVO_TRY(auto status, read_int(j, "status", 100, 599, 0));
    r.status = static_cast<int>(status);
  }
  if (j.contains("body")) {
    // `body` is any JSON value and goes out serialised, so a string is sent with its quotes;
    // `bodyText` goes out as it stands. `body` wins when both are given.
    r.body = j["body"].dump();
  } else if (j.contains("bodyText")) {
    if (!j["bodyText"].is_string()) return Error("`bodyText` must be text.");
    r.body = j["bodyText"].get<std::string>();
  }
  if (j.contains("contentType")) {
    if (!j["contentType"].is_string()) return Error("`contentType` must be text.");
    r.content_type = j["contentType"].get<std::string>();
  }
  TRELVO_TRY(r.stall_before_status_ms, read_ms(j, "stallBeforeStatusMs"));
  TRELVO_TRY(r.stall_mid_body_ms, read_ms(j, "stallMidBodyMs"));
  TRELVO_TRY(r.stall_after_request_body_ms, read_ms(j, "stallAfterRequestBodyMs"));
  constexpr std::int64_t kMaxBytes = std::int64_t(1) << 50;
  if (j.contains("dropAfterRequestBytes")) {
    TRELVO_TRY(auto k, read_int(j, "dropAfterRequestBytes", 0, kMaxBytes, 0));
    r.drop_after_request_bytes = static_cast<std::uint64_t>(k);
  }
  if (j.contains("cutBodyAfter")) {
    TRELVO_TRY(auto k, read_int(j, "cutBodyAfter", 0, kMaxBytes, 0));
    r.cut_body_after = static_cast<std::uint64_t>(k);
  }
  if (j.contains("setHeaders")) {
    if (!j["setHeaders"].is_object()) return Error("`setHeaders` must be an object of texts.");
    for (auto it = j["setHeaders"].begin(); it != j["setHeaders"].end(); ++it) {
      if (!it->is_string()) return Error("`setHeaders` must be an object of texts.");
      r.set_headers.emplace_back(it.key(), it->get<std::string>());
    }
  }
  if (j.contains("dropHeaders")) {
    if (!j["dropHeaders"].is_array()) return Error("`dropHeaders` must be a list of header names.");
    for (const auto& h : j["dropHeaders"]) {
      if (!h.is_string()) return Error("`dropHeaders` must be a list of header names.");
      r.drop_headers.push_back(h.get<std::string>());
    }
  }
  if (j.contains("close")) {
    if (!j["close"].is_boolean()) return Error("`close` must be true or false.");
    r.close_connection = j["close"].get<bool>();
  }
  if (j.contains("loseAnswer")) {
    if (!j["loseAnswer"].is_boolean()) return Error("`loseAnswer` must be true or false.");
    r.lose_answer = j["loseAnswer"].get<bool>();
  }
  TRELVO_TRY(r.stall_after_handler_ms, read_ms(j, "stallAfterHandlerMs"));
  // Without a status, plan() builds no forced answer and the body would be silently lost.
  if ((j.contains("body") || j.contains("bodyText")) && !r.status)
    return Error("A forced body needs a `status`.");
  if ((r.lose_answer || r.stall_after_handler_ms) && (r.status || r.close_connection))
    return Error("`loseAnswer` and `stallAfterHandlerMs` let the handler run; they take no `status` or `close`.");
  // The two byte limits are optionals, tested for presence: a `cutBodyAfter` of 0 is an action, a
  // stall of 0 is not.
  bool acts = r.status || r.close_connection || r.lose_answer || r.stall_after_handler_ms || r.stall_before_status_ms || r.stall_mid_body_ms ||
              r.stall_after_request_body_ms || r.drop_after_request_bytes || r.cut_body_after ||
              !r.set_headers.empty() || !r.drop_headers.empty();
  if (!acts)
    return Error("A fault rule needs `status`, `close`, `loseAnswer`, a stall, `cutBodyAfter`, "
                 "`dropAfterRequestBytes`, `setHeaders` or `dropHeaders`.");
  return r;
}

// `skip` and `times` are what is left now, not what was first asked. The result reads back through
// from_json, which ignores `id`; a JSON `body` comes out as `bodyText`.
nlohmann::json FaultRule::to_json() const {
  nlohmann::json j{{"id", id},
                   {"method", method},
                   {path_prefix ? "pathPrefix" : "path", path},
                   {"skip", skip},
                   {"times", times},
                   {"close", close_connection},
                   {"stallBeforeStatusMs", stall_before_status_ms},
                   {"stallMidBodyMs", stall_mid_body_ms}};
  if (stall_after_request_body_ms) j["stallAfterRequestBodyMs"] = stall_after_request_body_ms;
  if (lose_answer) j["loseAnswer"] = true;
  if (stall_after_handler_ms) j["stallAfterHandlerMs"] = stall_after_handler_ms;
  if (drop_after_request_bytes) j["dropAfterRequestBytes"] = *drop_after_request_bytes;
  if (cut_body_after) j["cutBodyAfter"] = *cut_body_after;
  if (!set_headers.empty()) {
    auto h = nlohmann::json::object();
    for (const auto& [k, v] : set_headers) h[k] = v;
    j["setHeaders"] = h;
  }
  if (!drop_headers.empty()) j["dropHeaders"] = drop_headers;
  if (status) {
    j["status"] = *status;
    j["bodyText"] = body;
    j["contentType"] = content_type;
  }
  return j;
}

// The prefix is plain text, not whole segments: "/api/node" also matches "/api/nodes". The method
// compares case-sensitively.
bool FaultRule::matches(const HttpRequest& request) const {
  if (method != "*" && method != request.method) return false;
  return path_prefix ? request.path.rfind(path, 0) == 0 : request.path == path;
}

// An id set by the caller is overwritten. Numbering goes on across a reset, so an old id does not
// come to name a new rule.
std::int64_t FaultBook::add(FaultRule rule) {
  std::lock_guard lock(mu_);
  rule.id = next_id_++;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

RequestPlan FaultBook::plan(const HttpRequest& request) {
  std::lock_guard lock(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if (!it->matches(request)) continue;
    // A skipped match uses up the request: later rules are not tried. With skip 2 and times 1, the
    // first two matches get an empty plan, the third is hit and the rule is erased.
    if (it->skip > 0) {
      --it->skip;
      return {};
    }
    RequestPlan plan;
    plan.close_connection = it->close_connection;
    plan.lose_answer = it->lose_answer;
    plan.stall_after_handler_ms = it->stall_after_handler_ms;
    plan.stall_before_status_ms = it->stall_before_status_ms;
    plan.stall_mid_body_ms = it->stall_mid_body_ms;
    plan.stall_after_request_body_ms = it->stall_after_request_body_ms;
    plan.drop_after_request_bytes = it->drop_after_request_bytes;
    plan.cut_body_after = it->cut_body_after;
    plan.set_headers = it->set_headers;
    plan.drop_headers = it->drop_headers;
    if (it->status) {
      HttpResponse forced;
      forced.status = *it->status;
      forced.body = it->body;
      forced.content_type = it->content_type;
      plan.answer = std::move(forced);
    }
    plan.fault = "rule " + std::to_string(it->id);
    // The erase invalidates `it`, so it comes after the id is read and just before the return.
    if (--it->times <= 0) rules_.erase(it);
    return plan;
  }
  return {};
}

nlohmann::json FaultBook::list() const {
  std::lock_guard lock(mu_);
  auto out = nlohmann::json::array();
  for (const auto& r : rules_) out.push_back(r.to_json());
  return out;
}

// A stall ends when the generation differs from the one it began with, so stalls begun after the
// reset run their full time.
void FaultBook::reset() {
  {
    std::lock_guard lock(mu_);
    rules_.clear();
    ++generation_;
  }
  wake_.notify_all();
}

void FaultBook::shut_down() {
  {
    std::lock_guard lock(mu_);
    // `stopping_` is not cleared again, so a stall that begins after this returns at once.
    stopping_ = true;
    ++generation_;
  }
  wake_.notify_all();
}

// The wait gives up the mutex, so other requests can still be planned meanwhile. The predicate
// keeps a spurious wake-up from ending the stall early.
void FaultBook::stall(int ms) {
  std::unique_lock lock(mu_);
  auto started = generation_;
  wake_.wait_for(lock, std::chrono::milliseconds(ms),
                 [&] { return stopping_ || generation_ != started; });
}

}  // namespace trelvo::service
