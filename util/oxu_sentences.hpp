// The learning tools' sentences that the commands and the local account service both give, so the
// stand-in refuses what gets past the commands in the commands' own words.
#pragma once

namespace trelvo {

inline constexpr const char* kOxuCardPage = "Oxu card page is invalid.";
inline constexpr const char* kOxuCardSearch = "Oxu card search is invalid.";
inline constexpr const char* kOxuCardFields = "Oxu card fields are invalid.";
inline constexpr const char* kOxuCardId = "The Oxu card identifier is invalid.";
inline constexpr const char* kOxuSelection = "The Oxu card selection is invalid.";
inline constexpr const char* kOxuGrade = "Oxu training grade is invalid.";
inline constexpr const char* kPlorimetDate = "The Plorimetvanta date is invalid.";
inline constexpr const char* kPlorimetDiary = "Plorimetvanta diary content is invalid.";
inline constexpr const char* kPlorimetTooManyPlans = "Too many Plorimetvanta plans.";
inline constexpr const char* kPlorimetId = "The Plorimetvanta identifier is invalid.";
inline constexpr const char* kPlorimetPlanTooLong = "A Plorimetvanta plan is too long.";
inline constexpr const char* kPlorimetEventTitle = "Plorimetvanta event title is invalid.";
inline constexpr const char* kPlorimetEventDetails = "Plorimetvanta event details are invalid.";
inline constexpr const char* kPlorimetReminder = "Plorimetvanta reminder interval is invalid.";

}  // namespace trelvo
