/*
 * Turns the control interface's JSON into fault rules, keeps them in the order they were added,
 * and spends them one hit at a time on matching requests. A rule is checked while it is parsed and
 * gets its number when it joins the book. The plan made from it only names the stall lengths; the
 * waiting is a separate call on the same book. One mutex guards the rules and the generation
 * counter, and a change of that counter ends the waits in progress.
 */
#include "services/account/faults.hpp"

#include <chrono>

namespace trelvo::account_service {
namespace {

constexpr int kMaxStallMs = 600'000;

// A missing key gives the fallback unchecked, while a present null is an error. The range is
// tested at 64 bits before narrowing, so 4294967297 is refused and cannot turn into 1.
Result<int> read_int(const nlohmann::json& j, const char* key, int lo, int hi, int fallback) {
  if (!j.contains(key)) return fallback;
  const auto& v = j.at(key);
  if (!v.is_number_integer() || v.get<std::int64_t>() < lo || v.get<std::int64_t>() > hi)
    return Error(std::string("`") + key + "` must be an integer from " + std::to_string(lo) +
                 " to " + std::to_string(hi) + ".");
  return static_cast<int>(v.get<std::int64_t>());
}

}  // namespace

Result<FaultRule> FaultRule::from_json(const nlohmann::json& j) {
  if (!j.is_object()) return Error("A fault rule is a JSON object.");
  FaultRule r;
  if (!j.contains("method") || !j["method"].is_string() || j["method"].get<std::string>().empty())
    return Error("`method` must be an HTTP method or \"*\".");
  r.method = j["method"].get<std::string>();
  if (!j.contains("path") || !j["path"].is_string() || j["path"].get<std::string>().rfind('/', 0) != 0)
    return Error("`path` must be a path beginning with \"/\".");
  r.path = j["path"].get<std::string>();
  TRELVO_TRY(r.times, read_int(j, "times", 1, 1'000'000, 1));
  if (j.contains("status")) {
    TRELVO_TRY(int status, read_int(j, "status", 100, 599, 0));
    r.status = status;
  }
  // `body` wins when both are given. It is dumped as JSON, so a string keeps its quotes, while
  // `bodyText` is taken as it stands.
  if (j.contains("body")) {
    r.body = j["body"].dump();
  } else if (j.contains("bodyText")) {
    if (!j["bodyText"].is_string()) return Error("`bodyText` must be text.");
    r.body = j["bodyText"].get<std::string>();
  }
  if (j.contains("contentType")) {
    if (!j["contentType"].is_string()) return Error("`contentType` must be text.");
    r.content_type = j["contentType"].get<std::string>();
  }
  TRELVO_TRY(r.stall_before_status_ms, read_int(j, "stallBeforeStatusMs", 0, kMaxStallMs, 0));
  TRELVO_TRY(r.stall_mid_body_ms, read_int(j, "stallMidBodyMs", 0, kMaxStallMs, 0));
  if (j.contains("close")) {
    if (!j["close"].is_boolean()) return Error("`close` must be true or false.");
    r.close_connection = j["close"].get<bool>();
  }
  // plan() builds an answer only for a rule with a status, so a body alone would be dropped
  // without notice.
  if ((j.contains("body") || j.contains("bodyText")) && !r.status)
    return Error("A forced body needs a `status`.");
  if (!r.status && !r.close_connection && r.stall_before_status_ms == 0 && r.stall_mid_body_ms == 0)
    return Error("A fault rule needs `status`, `close`, `stallBeforeStatusMs` or `stallMidBodyMs`.");
  return r;
}

nlohmann::json FaultRule::to_json() const {
  nlohmann::json j{{"id", id},
                   {"method", method},
                   {"path", path},
                   {"times", times},
                   {"close", close_connection},
                   {"stallBeforeStatusMs", stall_before_status_ms},
                   {"stallMidBodyMs", stall_mid_body_ms}};
  if (status) {
    j["status"] = *status;
    j["bodyText"] = body;
    j["contentType"] = content_type;
  }
  return j;
}

std::int64_t FaultBook::add(FaultRule rule) {
  std::lock_guard lock(mu_);
  rule.id = next_id_++;
  rules_.push_back(std::move(rule));
  return rules_.back().id;
}

RequestPlan FaultBook::plan(const HttpRequest& request) {
  std::lock_guard lock(mu_);
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    if ((it->method != "*" && it->method != request.method) || it->path != request.path) continue;
    RequestPlan plan;
    plan.close_connection = it->close_connection;
    plan.stall_before_status_ms = it->stall_before_status_ms;
    plan.stall_mid_body_ms = it->stall_mid_body_ms;
    if (it->status) {
      HttpResponse forced;
      forced.status = *it->status;
      forced.body = it->body;
      forced.content_type = it->content_type;
      plan.answer = std::move(forced);
    }
    plan.fault = "rule " + std::to_string(it->id);
    // Erasing invalidates the iterator, so the plan is complete by now and the loop is left at
    // once. A rule with `times` 2 serves two requests and makes way for the next match on the
    // third.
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

void FaultBook::reset() {
  {
    std::lock_guard lock(mu_);
    rules_.clear();
    // Each stall compares against the value it started with, so this ends the running ones and
    // leaves later ones their full length.
    ++generation_;
  }
  wake_.notify_all();
}

void FaultBook::shut_down() {
  {
    std::lock_guard lock(mu_);
    // Stays set, so a stall begun after this returns at once.
    stopping_ = true;
    ++generation_;
  }
  wake_.notify_all();
}

void FaultBook::stall(int ms) {
  std::unique_lock lock(mu_);
  auto started = generation_;
  // The mutex is given up during the wait, so other requests can still be planned. The condition
  // keeps a spurious wakeup from ending the stall early.
  wake_.wait_for(lock, std::chrono::milliseconds(ms),
                 [&] { return stopping_ || generation_ != started; });
}

}  // namespace trelvo::account_service
