// The desktop's screen-cast portal on the session bus: where it is there, the system's own chooser
// asks the user what to share and hands over a PipeWire stream of the pick. Used from the engine
// thread only; every answer of the portal arrives on the engine context.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "util/result.hpp"

namespace trelvo::callengine {

inline constexpr const char* kPortalFailed = "The system could not start screen sharing.";
inline constexpr const char* kPortalSilent = "The system's screen sharing did not answer in time.";
inline constexpr const char* kPortalNoStream = "The system shared neither a screen nor a window.";

// The portal answers whether it is there at once; a bus that does not is taken as having none.
inline constexpr unsigned kPortalProbeMs = 3000;

// Time bounds of the exchange: the steps that only set up answer within `step_ms`; the user
// chooses within `choice_ms`.
struct PortalBounds {
  unsigned step_ms = 15000;
  unsigned choice_ms = 100000;
};

// The portal's session of one share: closed when this goes, which ends the system's sharing
// indicator. Tells `on_closed` (once) when the system ends the session itself.
class PortalSession {
 public:
  PortalSession(GDBusConnection* bus, std::string handle);
  ~PortalSession();
  PortalSession(const PortalSession&) = delete;
  PortalSession& operator=(const PortalSession&) = delete;

  const std::string& handle() const { return handle_; }
  void on_closed(std::function<void()> closed);

 private:
  static void closed_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                            gpointer self);
  GDBusConnection* bus_;
  std::string handle_;
  guint subscription_ = 0;
  bool closed_ = false;
  std::function<void()> on_closed_;
};

// What the user picked: the PipeWire remote (a connected socket, owned) and the stream's node.
struct PortalShare {
  int fd = -1;
  uint32_t node = 0;
  uint32_t source_type = 0;  // 1 a monitor, 2 a window, 0 not said
  std::unique_ptr<PortalSession> session;

  PortalShare() = default;
  PortalShare(PortalShare&& other) noexcept;
  PortalShare& operator=(PortalShare&& other) noexcept;
  ~PortalShare();
};

struct PortalOutcome {
  bool cancelled = false;  // the user closed the system's chooser: nothing is shared
  PortalShare share;
};

// What the session bus's screen-cast portal offers; no source types when there is none.
struct PortalOffer {
  uint32_t source_types = 0;  // 1 a monitor, 2 a window
  uint32_t cursor_modes = 0;  // 1 hidden, 2 drawn into the picture, 4 as metadata
  uint32_t version = 0;
};

// Asks the portal what it offers, within `ms`.
void portal_offer(unsigned ms, std::function<void(PortalOffer)> answer);

// One exchange: CreateSession, SelectSources (the screen or a window, with the pointer drawn in
// where the portal can), Start, each answered by the Response signal of its request, then
// OpenPipeWireRemote. `done` runs once on the engine thread,
// unless the exchange is destroyed first (which closes whatever session it had made).
class PortalExchange {
 public:
  using Done = std::function<void(Result<PortalOutcome>)>;
  PortalExchange(PortalOffer offer, PortalBounds bounds, Done done);
  ~PortalExchange();
  PortalExchange(const PortalExchange&) = delete;
  PortalExchange& operator=(const PortalExchange&) = delete;

  struct Flow;

 private:
  std::shared_ptr<Flow> flow_;
};

}  // namespace trelvo::callengine
