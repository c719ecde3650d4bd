// The vocabulary trainer's routes under /api/oxu/ (except the planner): cards, a spaced-repetition
// scheduler, training and points. Desktop Bearer and browser cookie sessions alike. Kept in memory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "services/account/session_auth.hpp"
#include "util/oxu_sentences.hpp"

namespace trelvo::account_service {

inline constexpr const char* kOxuCardTheme = "Oxu card theme is invalid.";
inline constexpr const char* kOxuCardMissing = "The Oxu card was not found.";

// Every learner's cards and points, behind one lock.
class OxuBook {
 public:
  OxuBook();
  ~OxuBook();
  struct Learners;
  std::mutex mu;
  std::unique_ptr<Learners> learners;
  // Drops every card and point of the user.
  void forget(const std::string& user_id);
};

void add_oxu_routes(Router& router, AccountContext& ctx, OxuBook& book);

}  // namespace trelvo::account_service
