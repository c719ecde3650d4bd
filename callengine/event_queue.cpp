/*
 * Numbers and stores events, and matches them to waits. A wait that finds nothing newer is kept
 * under a ticket until a push, a withdrawal or the end takes it out, so its callback runs at most
 * once.
 */
#include "callengine/event_queue.hpp"

namespace trelvo::callengine {

void EventQueue::push(nlohmann::json event) {
  // The page reads only the newest levels: an older level event still at the end goes.
  if (event.value("type", "") == "levels" && !events_.empty() && events_.back().value("type", "") == "levels") {
    // The replacement still takes a new number: levels 2 gives way to levels 3, so a page that
    // already has 2 gets the newer one.
    events_.pop_back();
  }
  event["seq"] = next_seq_++;
  events_.push_back(std::move(event));
  while (events_.size() > kMaxKept) events_.pop_front();
  // Emptied before any callback runs, so one that calls when_after adds to waiters_ and not to the
  // list being looped over.
  auto ready = std::move(waiters_);
  waiters_.clear();
  for (auto& w : ready) {
    auto list = after(w.after);
    if (list.empty()) {
      // Still ahead of the newest event, so it waits on under the same ticket.
      waiters_.push_back(std::move(w));
    } else {
      w.answer(std::move(list));
    }
  }
}

nlohmann::json EventQueue::after(uint64_t seq) const {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : events_) {
    if (e["seq"].get<uint64_t>() > seq) list.push_back(e);
  }
  return list;
}

uint64_t EventQueue::when_after(uint64_t seq, Answer answer) {
  auto list = after(seq);
  if (!list.empty()) {
    answer(std::move(list));
    // Tickets start at 1, so withdrawing 0 matches no wait.
    return 0;
  }
  uint64_t ticket = next_ticket_++;
  waiters_.push_back({ticket, seq, std::move(answer)});
  return ticket;
}

void EventQueue::withdraw(uint64_t ticket) {
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->ticket == ticket) {
      // Moved out first, since erase destroys the waiter.
      Answer answer = std::move(it->answer);
      waiters_.erase(it);
      answer(nlohmann::json::array());
      return;
    }
  }
}

void EventQueue::end() {
  auto ready = std::move(waiters_);
  waiters_.clear();
  for (auto& w : ready) w.answer(nlohmann::json::array());
}

}  // namespace trelvo::callengine
