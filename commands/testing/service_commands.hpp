// Test support for service commands against the real local account service: a refused call
// answers its sentence and sends nothing; a call that passes sends exactly one request.
#pragma once

#include <string>

#include "account/service_client_fixture.hpp"
#include "commands/testing/run_command.hpp"

namespace trelvo::testing {

// One call of a table: the command, its arguments and the answer expected ("ERR " + sentence for
// a failure).
struct CommandRow {
  const char* command;
  Json args;
  std::string answer;
  const char* why;
};

inline std::string err(const char* sentence) { return std::string("ERR ") + sentence; }

class ServiceCommandTest : public ServiceClientTest {
 protected:
  std::string call(const char* name, const Json& args = Json::object()) { return run_command(*client_, name, args); }

  // The answer, and nothing reached the service.
  void expect_unsent(const char* name, const Json& args, const std::string& answer, const std::string& why) {
    ASSERT_TRUE(service_->clear_request_log());
    EXPECT_EQ(call(name, args), answer) << name << ": " << why;
    EXPECT_EQ(request_count(), 0u) << name << ": " << why;
  }

  // The one request the call sent (its log entry), whatever the service answered.
  Json reached(const char* name, const Json& args, const std::string& why = "") {
    EXPECT_TRUE(service_->clear_request_log());
    auto answer = call(name, args);
    auto log = requests();
    EXPECT_EQ(log.size(), 1u) << name << " " << why << " -> " << answer;
    return log.empty() ? Json() : log[0];
  }
};

}  // namespace trelvo::testing
