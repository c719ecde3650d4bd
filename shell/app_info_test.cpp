/*
 * Checks the exact JSON text for each known query, quotes included, and that a different case, an
 * empty query or a trailing character gets no answer.
 */
#include "shell/app_info.hpp"

#include <gtest/gtest.h>

namespace trelvo {
namespace {

TEST(AppInfo, AnswersTheIdentityAndNothingElse) {
  struct Row {
    const char* query;
    std::optional<std::string> answer;
  };
  for (const Row& row : {
           Row{"name", "\"Trelvo\""},
           Row{"version", "\"0.2.6\""},
           Row{"identifier", "\"io.trelvo.editor\""},
           Row{"Name", std::nullopt},
           Row{"", std::nullopt},
           Row{"version.", std::nullopt},
       })
    EXPECT_EQ(app_info_answer(row.query), row.answer) << row.query;
}

}  // namespace
}  // namespace trelvo
