/*
 * Carries a page's call request to the media engine and gives back one reply, from whichever comes
 * first: the engine's answer or a deadline. handle() reads the body and query, starts a timer on
 * the reply context and then dispatches; the engine's answer is posted to that same context. Both
 * paths share one Exchange, whose `answered` flag lets only the first through. Pending requests
 * hold the Exchange and not the CallEndpoints, so they do not depend on its lifetime.
 */
#include "commands/vurma_calls.hpp"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdlib>

#include "callengine/engine.hpp"

namespace trelvo {

namespace {

constexpr std::string_view kPrefix = "call:";

// Waiting on the user: the desktop portal's screen picker.
constexpr unsigned kUserChoiceMs = 120000;

struct Exchange {
  CallEndpoints::Reply reply;
  std::atomic<bool> answered{false};
  // Our own reference, beside the one the context takes; whichever path settles the exchange gives
  // it up and nulls this.
  GSource* timer = nullptr;
  GMainContext* context = nullptr;
};

struct Delivery {
  std::shared_ptr<Exchange> exchange;
  bool ok;
  std::string json;
};

// Runs on the reply context; the first of the answer and the time-out wins.
gboolean deliver(gpointer data) {
  // Takes ownership at once: post() passes no destroy notify, so the early return has to free the
  // Delivery too.
  std::unique_ptr<Delivery> d(static_cast<Delivery*>(data));
  if (d->exchange->answered.exchange(true)) return G_SOURCE_REMOVE;
  if (d->exchange->timer) {
    // Destroying the source also deletes the shared_ptr kept as its callback data; the Delivery's
    // own copy keeps the exchange alive for the reply below.
    g_source_destroy(d->exchange->timer);
    g_source_unref(d->exchange->timer);
    d->exchange->timer = nullptr;
  }
  d->exchange->reply(d->ok, std::move(d->json));
  return G_SOURCE_REMOVE;
}

void post(const std::shared_ptr<Exchange>& exchange, bool ok, std::string json) {
  g_main_context_invoke_full(exchange->context, G_PRIORITY_DEFAULT, deliver,
                             new Delivery{exchange, ok, std::move(json)}, nullptr);
}

std::string sentence(const std::string& text) { return nlohmann::json(text).dump(); }

// "a=1&b=x": numbers become numbers, the rest stays text.
void merge_query(std::string_view query, nlohmann::json& args) {
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    size_t eq = pair.find('=');
    if (eq == std::string_view::npos || eq == 0) continue;
    std::string key(pair.substr(0, eq));
    gchar* value = g_uri_unescape_string(std::string(pair.substr(eq + 1)).c_str(), nullptr);
    if (!value) continue;
    std::string text = value;
    g_free(value);
    char* end = nullptr;
    unsigned long long number = std::strtoull(text.c_str(), &end, 10);
    // The whole text must be consumed: "12" gives 12, "12a" stops strtoull early and stays text,
    // and an empty value, which would otherwise read as 0, stays empty text. A body member of the
    // same name is replaced.
    if (!text.empty() && end && *end == '\0' && text[0] != '-') {
      args[key] = number;
    } else {
      args[key] = text;
    }
  }
}

}  // namespace

CallEndpoints::CallEndpoints(callengine::CallOptions options, GMainContext* reply_context, unsigned answer_ms)
    : options_(std::move(options)), reply_context_(reply_context), answer_ms_(answer_ms) {
  engine_ = std::make_unique<callengine::Engine>(options_);
  // Captures `this`, which stays valid because the class cannot be copied. `engine_` is looked at
  // on each call, so an operation after shutdown() is answered with an error instead of reaching a
  // freed engine.
  dispatch_ = [this](std::string load, std::string operation, nlohmann::json args,
                     std::function<void(Result<nlohmann::json>)> answer) {
    if (!engine_) return answer(Error(kCallEngineSilent));
    engine_->call(std::move(load), std::move(operation), std::move(args), std::move(answer));
  };
}

CallEndpoints::CallEndpoints(Dispatch dispatch, GMainContext* reply_context, unsigned answer_ms)
    : dispatch_(std::move(dispatch)), reply_context_(reply_context), answer_ms_(answer_ms) {}

// Defined here because destroying the unique_ptr needs the complete Engine type, which the header
// only declares.
CallEndpoints::~CallEndpoints() = default;

bool CallEndpoints::handles(std::string_view name) { return name.substr(0, kPrefix.size()) == kPrefix; }

void CallEndpoints::handle(std::string_view name, std::string_view query, const std::vector<std::uint8_t>& body,
                           Reply reply) {
  // Needs a name that handles() accepts: on one shorter than the prefix, substr throws.
  std::string operation(name.substr(kPrefix.size()));
  nlohmann::json args = nlohmann::json::object();
  if (!body.empty()) {
    args = nlohmann::json::parse(body.begin(), body.end(), nullptr, false);
    // Unparsable text yields a discarded value, which is no object either. This reply runs inside
    // handle(), before any timer exists.
    if (!args.is_object()) return reply(false, sentence("The call request is not valid."));
  }
  merge_query(query, args);
  // The page's load is a text; a number, list or record there is no request of a page.
  auto load_member = args.find("load");
  if (load_member != args.end() && !load_member->is_string() && !load_member->is_null())
    return reply(false, sentence("The call request is not valid."));
  std::string load = load_member != args.end() && load_member->is_string() ? load_member->get<std::string>() : "";
  args.erase("load");
  auto kind = args.find("kind");
  bool screen_capture = operation == "capture" && kind != args.end() && kind->is_string() && *kind == "screen";

  auto exchange = std::make_shared<Exchange>();
  exchange->reply = std::move(reply);
  exchange->context = reply_context_;

  unsigned deadline = answer_ms_;
  // With the default 10000 ms, `events` gets 10000 plus its hold, while a screen capture gets
  // 120000, the larger of the two.
  if (operation == "events") deadline += callengine::kEventsHoldMs;
  if (operation == "frame") deadline += callengine::kFrameHoldMs;
  if (screen_capture) deadline = std::max(deadline, kUserChoiceMs);
  exchange->timer = g_timeout_source_new(deadline);
  g_source_set_callback(
      exchange->timer,
      [](gpointer data) -> gboolean {
        auto* e = static_cast<std::shared_ptr<Exchange>*>(data);
        if (!(*e)->answered.exchange(true)) {
          g_source_unref((*e)->timer);
          (*e)->timer = nullptr;
          (*e)->reply(false, sentence(kCallEngineSilent));
        }
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Exchange>(exchange), [](gpointer data) { delete static_cast<std::shared_ptr<Exchange>*>(data); });
  g_source_attach(exchange->timer, reply_context_);

  // Comes after the timer is attached, as the dispatch may answer at once and deliver must then
  // find a timer to cancel.
  dispatch_(std::move(load), std::move(operation), std::move(args), [exchange](Result<nlohmann::json> result) {
    if (result.ok()) {
      // Invalid UTF-8 is replaced, since a strict dump would throw inside the engine's callback.
      post(exchange, true, result->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } else {
      post(exchange, false, sentence(result.error()));
    }
  });
}

void CallEndpoints::page_gone() {
  if (engine_) engine_->page_gone();
}

void CallEndpoints::shutdown() {
  engine_.reset();
}

callengine::CallOptions CallEndpoints::options_for_this_build() {
  callengine::CallOptions options;
#ifdef TRELVO_TEST_HOOKS
  if (const char* tone = std::getenv("TRELVO_CALL_TEST_TONE_HZ")) {
    options.test.enabled = true;
    // Zero, a negative number or unreadable text falls back to 523; setting the variable is enough
    // to enable the test source.
    options.test.tone_hz = std::atoi(tone) > 0 ? std::atoi(tone) : 523;
    options.playout.test_output = true;
  }
  if (const char* trace = std::getenv("TRELVO_CALL_TRACE")) options.trace = trace;
  if (const char* once = std::getenv("TRELVO_CALL_TEST_AVAILABLE_ONCE")) options.available_once = once;
  if (const char* addresses = std::getenv("TRELVO_CALL_ICE_ADDRESSES")) {
    std::string list = addresses;
    // Empty pieces are dropped: "a,,b" gives a and b, and a trailing comma adds nothing.
    for (size_t start = 0; start <= list.size();) {
      size_t comma = list.find(',', start);
      std::string one = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!one.empty()) options.peer.ice_addresses.push_back(one);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
#endif
  return options;
}

}  // namespace trelvo
