// The vocabulary trainer's routes under /api/oxu/ (except the planner): cards, a spaced-repetition
// scheduler, training and points. Desktop Bearer and browser cookie sessions alike. Kept in the service's SQLite
// file (tables oxu_cards, oxu_points), with each learner read once into memory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "services/account/session_auth.hpp"
#include "services/account/store.hpp"
#include "util/oxu_sentences.hpp"

namespace trelvo::account_service {

inline constexpr const char* kOxuCardTheme = "Oxu card theme is invalid.";
inline constexpr const char* kOxuCardMissing = "The Oxu card was not found.";

// Every learner's cards and points, behind one lock; written through to the store's file.
class OxuBook {
 public:
  OxuBook();
  ~OxuBook();
  struct Learners;
  std::mutex mu;
  std::unique_ptr<Learners> learners;
  // Set when the routes are added; its tables are made then.
  Store* store = nullptr;
  // Drops every card and point of the user.
  void forget(const std::string& user_id);
};

void add_oxu_routes(Router& router, AccountContext& ctx, OxuBook& book);

}  // namespace trelvo::account_service
