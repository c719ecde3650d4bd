#include "services/account/usernames.hpp"

#include <gtest/gtest.h>

namespace trelvo::account_service {
namespace {

TEST(AccountUsernames, NormalisationAndRule) {
  struct Case {
    std::string typed;
    std::optional<std::string> stored;
  } cases[] = {
      {"alice", "alice"},
      {"  Alice_1 ", "alice_1"},
      {"\t\nBOB\r", "bob"},
      {"\u00a0\u3000carol\u2028\u0085", "carol"},  // Unicode white space is trimmed
      {"abc", "abc"},
      {std::string(32, 'a'), std::string(32, 'a')},
      {std::string(33, 'a'), std::nullopt},
      {"ab", std::nullopt},
      {"_abc", std::nullopt},
      {"abc_", std::nullopt},
      {"a__b", "a__b"},
      {"a b c", std::nullopt},
      {"a-bc", std::nullopt},
      {"\u00c4bc", std::nullopt},          // non-ASCII letters stay and break the rule
      {"\xef\xbb\xbf" "abc", std::nullopt},  // U+FEFF is not white space here
      {"ab\xff", std::nullopt},            // not UTF-8
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_username(c.typed), c.stored) << c.typed;
}

}  // namespace
}  // namespace trelvo::account_service
