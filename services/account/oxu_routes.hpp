// The vocabulary trainer's routes under /api/oxu/ (except the planner): cards, a spaced-repetition
// scheduler, training and points. Desktop Bearer and browser cookie sessions alike. Kept in memory.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "services/account/session_auth.hpp"

namespace trelvo::account_service {

inline constexpr const char* kOxuCardFields = "Oxu card fields are invalid.";
inline constexpr const char* kOxuCardTheme = "Oxu card theme is invalid.";
inline constexpr const char* kOxuCardId = "The Oxu card identifier is invalid.";
inline constexpr const char* kOxuCardMissing = "The Oxu card was not found.";
inline constexpr const char* kOxuCardPage = "Oxu card page is invalid.";
inline constexpr const char* kOxuCardSearch = "Oxu card search is invalid.";
inline constexpr const char* kOxuSelection = "The Oxu card selection is invalid.";
inline constexpr const char* kOxuGrade = "Oxu training grade is invalid.";

// Every learner's cards and points, behind one lock.
class OxuBook {
 public:
  OxuBook();
  ~OxuBook();
  struct Learners;
  std::mutex mu;
  std::unique_ptr<Learners> learners;
};

void add_oxu_routes(Router& router, AccountContext& ctx, OxuBook& book);

}  // namespace trelvo::account_service
