/*
 * Asks the desktop portal over D-Bus for a screen or window and hands back a PipeWire descriptor,
 * a node and the session behind them. An exchange owns a Flow that goes through CreateSession,
 * SelectSources, Start and OpenPipeWireRemote. The first three answer in two parts: a reply with a
 * request handle, then a Response signal that leads to the next step. Callbacks hold the flow
 * weakly, so they find nothing once the exchange is gone. finish gives a single outcome; on
 * success the session's handle moves from the flow to a PortalSession, which closes it when the
 * share ends.
 */
#include "callengine/screen_portal.hpp"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <utility>

namespace trelvo::callengine {

namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenCast = "org.freedesktop.portal.ScreenCast";
constexpr const char* kRequest = "org.freedesktop.portal.Request";
constexpr const char* kSession = "org.freedesktop.portal.Session";
constexpr size_t kMaxHandle = 512;
// Bits of a set, as the portal states its source types: 3 means both.
constexpr uint32_t kMonitor = 1, kWindow = 2;
constexpr uint32_t kEmbeddedCursor = 2;

// The session bus, kept once it was reached: every exchange and session uses the same connection.
GDBusConnection* session_bus() {
  static GDBusConnection* bus = nullptr;
  // A failed attempt leaves the pointer null, so the next call tries again.
  if (!bus) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  return bus;
}

std::string next_token() {
  static std::atomic<unsigned> counter{0};
  // The counter keeps tokens of this process apart. Letters, digits and underscores are what an
  // element of an object path may hold.
  return "trelvo" + std::to_string(++counter) + "_" + std::to_string(g_random_int());
}

// The handle the portal gives a request of ours with `token`: our unique name without its colon,
// its dots made underscores.
std::string request_path(GDBusConnection* bus, const std::string& token) {
  std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
  // The name ":1.42" becomes "1_42", so the path ends in "/request/1_42/" and the token.
  if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

bool usable_handle(const char* path) {
  // The handle comes from another process and is used as an object path in later calls, so a null,
  // malformed or overlong one is refused here.
  return path && g_variant_is_object_path(path) && strlen(path) <= kMaxHandle;
}

// Asks the portal to close a session, not waiting for its answer.
void close_session(GDBusConnection* bus, const std::string& handle) {
  // An empty handle means that no session was made yet or that a share has taken it over.
  if (!bus || handle.empty()) return;
  g_dbus_connection_call(bus, kPortal, handle.c_str(), kSession, "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                         nullptr, nullptr, nullptr);
}

template <typename T>
void drop_weak(gpointer data) {
  // GLib calls this when the subscription or timer that holds the pointer is let go, so the
  // pointer lasts as long as its callback can be called.
  delete static_cast<std::weak_ptr<T>*>(data);
}

}  // namespace

// --- the session of one share ---

PortalSession::PortalSession(GDBusConnection* bus, std::string handle)
    : bus_(G_DBUS_CONNECTION(g_object_ref(bus))), handle_(std::move(handle)) {
  // The callback gets a bare pointer to this object, which is why the destructor has to end the
  // subscription.
  subscription_ = g_dbus_connection_signal_subscribe(bus_, kPortal, kSession, "Closed", handle_.c_str(), nullptr,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, closed_signal, this, nullptr);
}

PortalSession::~PortalSession() {
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_, subscription_);
  // A session that the portal itself has closed needs no Close from us.
  if (!closed_) close_session(bus_, handle_);
  g_object_unref(bus_);
}

void PortalSession::on_closed(std::function<void()> closed) { on_closed_ = std::move(closed); }

void PortalSession::closed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                                  gpointer data) {
  auto* self = static_cast<PortalSession*>(data);
  if (self->closed_) return;
  self->closed_ = true;
  // Moved out before the call, since the callback may destroy this session; nothing of it is
  // touched afterwards.
  if (auto closed = std::move(self->on_closed_)) closed();
}

PortalShare::PortalShare(PortalShare&& other) noexcept
    : fd(std::exchange(other.fd, -1)), node(other.node), source_type(other.source_type), session(std::move(other.session)) {}

PortalShare& PortalShare::operator=(PortalShare&& other) noexcept {
  // Without this check a self-move would close the descriptor it is meant to keep.
  if (this == &other) return *this;
  if (fd >= 0) close(fd);
  fd = std::exchange(other.fd, -1);
  node = other.node;
  source_type = other.source_type;
  // Lets go of the session held before, whose destructor asks the portal to close it unless it is
  // closed already.
  session = std::move(other.session);
  return *this;
}

PortalShare::~PortalShare() {
  if (fd >= 0) close(fd);
}

// --- whether the portal is there ---

void portal_offer(unsigned ms, std::function<void(PortalOffer)> answer) {
  GDBusConnection* bus = session_bus();
  // Without a session bus the answer is given at once, before this function returns.
  if (!bus) return answer({});
  // The D-Bus call carries a plain pointer, so the answer waits on the heap. The callback takes
  // ownership back, and it also runs when the call fails or its time is up; the offer then keeps
  // its default values.
  auto* held = new std::function<void(PortalOffer)>(std::move(answer));
  g_dbus_connection_call(
      bus, kPortal, kPortalPath, "org.freedesktop.DBus.Properties", "GetAll", g_variant_new("(s)", kScreenCast),
      G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(ms), nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(PortalOffer)>> answer(static_cast<std::function<void(PortalOffer)>*>(data));
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        PortalOffer offer;
        if (reply) {
          GVariant* properties = g_variant_get_child_value(reply, 0);
          // A property of another type counts as not offered.
          g_variant_lookup(properties, "AvailableSourceTypes", "u", &offer.source_types);
          g_variant_lookup(properties, "AvailableCursorModes", "u", &offer.cursor_modes);
          g_variant_lookup(properties, "version", "u", &offer.version);
          g_variant_unref(properties);
          g_variant_unref(reply);
        }
        // Drops source types the engine does not ask for: 7 becomes 3.
        offer.source_types &= kMonitor | kWindow;
        (*answer)(offer);
      },
      held);
}

// --- one exchange ---

struct PortalExchange::Flow : std::enable_shared_from_this<Flow> {
  // Null until begin takes a reference of the flow's own.
  GDBusConnection* bus = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  uint32_t types = kMonitor;
  bool embedded_cursor = false;
  PortalBounds bounds;
  Done done;
  // Set when the outcome is given or the exchange goes; replies that come later check it and do
  // nothing more.
  bool finished = false;
  std::string session;  // the session's handle until a share takes it over
  std::string request;  // the handle whose Response is awaited
  guint subscription = 0;
  GSource* timer = nullptr;
  std::function<void(GVariant*)> step;  // what a granted response leads to

  ~Flow() {
    // The waiting ends while the bus is still held, because unsubscribing needs it. Calls still
    // under way are cancelled, and their callbacks then find the weak pointer empty. A session
    // that no share took over is closed.
    stop_waiting();
    g_cancellable_cancel(cancellable);
    g_object_unref(cancellable);
    close_session(bus, session);
    if (bus) g_object_unref(bus);
  }

  void stop_waiting() {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, std::exchange(subscription, 0));
    if (timer) {
      // Destroying takes the timer off its context; the unref drops the reference kept here.
      g_source_destroy(timer);
      g_source_unref(std::exchange(timer, nullptr));
    }
  }

  void finish(Result<PortalOutcome> outcome) {
    // The first outcome counts, so a timeout and a reply that race cannot both answer.
    if (finished) return;
    finished = true;
    auto keep = shared_from_this();  // `done` may let go of the exchange
    stop_waiting();
    step = nullptr;
    // Moved out first, so that the function stays alive while it runs even if the exchange is
    // destroyed in it and clears the member.
    if (auto answer = std::move(done)) answer(std::move(outcome));
  }

  void fail(const char* text) { finish(Error(text)); }

  // Waits for the Response of the request made with `token`, for at most `ms`.
  void await_response(const std::string& token, unsigned ms, std::function<void(GVariant*)> granted) {
    stop_waiting();
    step = std::move(granted);
    // Subscribed on the foreseen path before the method is called, so that a Response coming right
    // behind the reply is not missed.
    subscribe(request_path(bus, token));
    timer = g_timeout_source_new(ms);
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
          if (auto flow = static_cast<std::weak_ptr<Flow>*>(data)->lock()) {
            // Returning G_SOURCE_REMOVE destroys the source, so only our reference is dropped. The
            // timer is null by the time fail gets to stop_waiting.
            g_source_unref(std::exchange(flow->timer, nullptr));
            flow->fail(kPortalSilent);
          }
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Flow>(weak_from_this()), drop_weak<Flow>);
    // GDBus also delivers replies and signals on the thread's default context, so the timer runs
    // where the steps do.
    g_source_attach(timer, g_main_context_get_thread_default());
  }

  void subscribe(const std::string& path) {
    // On a change of handle only the subscription is replaced; the step and its timer stay as they
    // are.
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, std::exchange(subscription, 0));
    request = path;
    subscription = g_dbus_connection_signal_subscribe(
        bus, kPortal, kRequest, "Response", request.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          if (auto flow = static_cast<std::weak_ptr<Flow>*>(data)->lock()) flow->responded(parameters);
        },
        new std::weak_ptr<Flow>(weak_from_this()), drop_weak<Flow>);
  }

  void responded(GVariant* parameters) {
    if (finished || !step) return;
    // Checked first, because g_variant_get must not be given a format that does not match the
    // value.
    if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return fail(kPortalFailed);
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    // Moved out before it runs: the step usually stores the next one in the same member, which
    // must not destroy the function being run. A repeated Response finds no step and is ignored.
    auto next = std::move(step);
    step = nullptr;
    // The portal answers 0 for granted and 1 when the user cancelled, which is an outcome and not
    // an error; other codes are failures.
    if (code == 0) next(results);
    else if (code == 1) finish(PortalOutcome{true, {}});
    else fail(kPortalFailed);
    // Released after the step, whose strings may point into it.
    g_variant_unref(results);
  }

  // Calls a method of the screen-cast interface that answers with its request's handle. The
  // portal may give another handle than the one foreseen (older versions do): then that one's
  // Response is awaited.
  void request_call(const char* method, GVariant* parameters) {
    g_dbus_connection_call(
        bus, kPortal, kPortalPath, kScreenCast, method, parameters, G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE,
        static_cast<int>(bounds.step_ms), cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          // Frees the weak pointer when the callback ends. The reply is fetched even for a flow
          // that is gone, since it has to be released.
          std::unique_ptr<std::weak_ptr<Flow>> weak(static_cast<std::weak_ptr<Flow>*>(data));
          GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
          auto flow = weak->lock();
          if (!flow || flow->finished) {
            if (reply) g_variant_unref(reply);
            return;
          }
          if (!reply) return flow->fail(kPortalFailed);
          const char* handle = nullptr;
          g_variant_get(reply, "(&o)", &handle);
          if (!usable_handle(handle)) flow->fail(kPortalFailed);
          else if (flow->request != handle) flow->subscribe(handle);
          // The handle points into the reply, so it is released after subscribe has copied the
          // path.
          g_variant_unref(reply);
        },
        new std::weak_ptr<Flow>(weak_from_this()));
  }

  void begin() {
    bus = session_bus();
    if (!bus) return fail("Screen sharing is not available on this system.");
    g_object_ref(bus);
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // A second token, for the session; the first names the request whose Response is awaited.
    g_variant_builder_add(&options, "{sv}", "session_handle_token", g_variant_new_string(next_token().c_str()));
    // Capturing the bare pointer avoids a flow that keeps itself alive through its own step. The
    // signal callback holds a strong reference while the step runs.
    await_response(token, bounds.step_ms, [this](GVariant* results) { session_made(results); });
    request_call("CreateSession", g_variant_new("(a{sv})", &options));
  }

  void session_made(GVariant* results) {
    const char* handle = nullptr;
    // The handle is a text in the portal's description, an object path in some versions.
    if (!g_variant_lookup(results, "session_handle", "&s", &handle) &&
        !g_variant_lookup(results, "session_handle", "&o", &handle)) {
      return fail(kPortalFailed);
    }
    if (!usable_handle(handle)) return fail(kPortalFailed);
    // Copied, because the handle points into the results, which are released after this step.
    session = handle;
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(types));
    g_variant_builder_add(&options, "{sv}", "multiple", g_variant_new_boolean(FALSE));
    // The pointer in the picture, as the X11 capture shows it (a cursor mode needs version 2).
    if (embedded_cursor) g_variant_builder_add(&options, "{sv}", "cursor_mode", g_variant_new_uint32(kEmbeddedCursor));
    // The results are not needed; it is enough that the request was granted.
    await_response(token, bounds.step_ms, [this](GVariant*) { sources_selected(); });
    request_call("SelectSources", g_variant_new("(oa{sv})", session.c_str(), &options));
  }

  void sources_selected() {
    const std::string token = next_token();
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    // This Response comes after the user has picked something in the portal's dialog, so it may
    // take choice_ms. The method's own reply is still bound by step_ms.
    await_response(token, bounds.choice_ms, [this](GVariant* results) { started(results); });
    request_call("Start", g_variant_new("(osa{sv})", session.c_str(), "", &options));
  }

  void started(GVariant* results) {
    GVariant* streams = g_variant_lookup_value(results, "streams", G_VARIANT_TYPE("a(ua{sv})"));
    if (!streams || g_variant_n_children(streams) == 0) {
      if (streams) g_variant_unref(streams);
      return fail(kPortalNoStream);
    }
    // One source was asked for: the first stream is the pick.
    guint32 node = 0;
    GVariant* properties = nullptr;
    g_variant_get_child(streams, 0, "(u@a{sv})", &node, &properties);
    guint32 source_type = 0;
    // A missing or unknown type is noted as 0 and does not stop the share.
    if (!g_variant_lookup(properties, "source_type", "u", &source_type) || (source_type != kMonitor && source_type != kWindow)) {
      source_type = 0;
    }
    g_variant_unref(properties);
    g_variant_unref(streams);
    if (node == 0) return fail(kPortalNoStream);
    open_remote(node, source_type);
  }

  void open_remote(uint32_t node, uint32_t source_type) {
    // Carries the pick through the call, since the flow itself does not store it.
    struct Pending {
      std::weak_ptr<Flow> flow;
      uint32_t node, source_type;
    };
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    // This method answers with the descriptor itself and has no request handle, so no Response is
    // awaited.
    g_dbus_connection_call_with_unix_fd_list(
        bus, kPortal, kPortalPath, kScreenCast, "OpenPipeWireRemote", g_variant_new("(oa{sv})", session.c_str(), &options),
        G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(bounds.step_ms), nullptr, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
          GUnixFDList* fds = nullptr;
          GVariant* reply =
              g_dbus_connection_call_with_unix_fd_list_finish(G_DBUS_CONNECTION(source), &fds, result, nullptr);
          int fd = -1;
          if (reply && fds) {
            gint32 index = -1;
            g_variant_get(reply, "(h)", &index);
            // The reply holds an index into the descriptor list. The list hands out a duplicate,
            // so this one outlives the list and is ours to close.
            if (index >= 0 && index < g_unix_fd_list_get_length(fds)) fd = g_unix_fd_list_get(fds, index, nullptr);
          }
          if (reply) g_variant_unref(reply);
          if (fds) g_object_unref(fds);
          auto flow = pending->flow.lock();
          if (!flow || flow->finished) {
            // The flow no longer wants the descriptor, and nothing else would close it.
            if (fd >= 0) close(fd);
            return;
          }
          if (fd < 0) return flow->fail(kPortalFailed);
          PortalOutcome outcome;
          outcome.share.fd = fd;
          outcome.share.node = pending->node;
          outcome.share.source_type = pending->source_type;
          // Emptying the flow's handle matters: its destructor would otherwise close the session
          // the share now owns.
          outcome.share.session = std::make_unique<PortalSession>(flow->bus, std::exchange(flow->session, ""));
          flow->finish(std::move(outcome));
        },
        new Pending{weak_from_this(), node, source_type});
  }
};

PortalExchange::PortalExchange(PortalOffer offer, PortalBounds bounds, Done done) : flow_(std::make_shared<Flow>()) {
  uint32_t types = offer.source_types & (kMonitor | kWindow);
  // An offer without either type still asks for a monitor.
  flow_->types = types ? types : kMonitor;
  // Version 2 with cursor modes 3 gives true, since 3 holds the bit 2; version 1 gives false
  // whatever its modes.
  flow_->embedded_cursor = offer.version >= 2 && (offer.cursor_modes & kEmbeddedCursor);
  flow_->bounds = bounds;
  flow_->done = std::move(done);
  // Started last, as it reads the settings above. Without a session bus, done is called before the
  // constructor returns.
  flow_->begin();
}

PortalExchange::~PortalExchange() {
  // Nothing is answered any more; a late reply finds the flow gone.
  flow_->done = nullptr;
  // A running callback may keep the flow alive a little longer; this makes it stop at its next
  // check.
  flow_->finished = true;
}

}  // namespace trelvo::callengine
