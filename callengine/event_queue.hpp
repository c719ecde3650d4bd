// The events of one page load, in order, each with its sequence number. The page holds one request
// for the events after the last it has; it is answered as soon as there are any.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace trelvo::callengine {

class EventQueue {
 public:
  using Answer = std::function<void(nlohmann::json events)>;

  // Queues an event; levels, which come every 100 ms, replace a level event not yet fetched.
  void push(nlohmann::json event);
  // Answers at once when there are events after `after`, else keeps `answer`; the ticket withdraws it.
  uint64_t when_after(uint64_t after, Answer answer);
  // The answer of a withdrawn wait: an empty list.
  void withdraw(uint64_t ticket);
  // Answers every wait with an empty list (the load ended).
  void end();
  uint64_t last_seq() const { return next_seq_ - 1; }
  // Numbers the events of a new queue after those of an ended one, for a page that keeps its place.
  void continue_after(uint64_t seq) {
    if (events_.empty() && seq >= next_seq_) next_seq_ = seq + 1;
  }

 private:
  nlohmann::json after(uint64_t seq) const;

  static constexpr size_t kMaxKept = 2000;
  std::deque<nlohmann::json> events_;
  uint64_t next_seq_ = 1;
  uint64_t next_ticket_ = 1;
  struct Waiter {
    uint64_t ticket;
    uint64_t after;
    Answer answer;
  };
  std::vector<Waiter> waiters_;
};

}  // namespace trelvo::callengine
