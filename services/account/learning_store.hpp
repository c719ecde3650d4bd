// How the learning tools keep their rows in the service's SQLite file: a user's rows are read
// into memory on their first call, each change is written in one transaction before memory
// changes, and failures name the store in `who`.
#pragma once

#include <sqlite3.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "services/account/learning_rules.hpp"
#include "services/account/sqlite_stmt.hpp"
#include "services/account/store.hpp"
#include "util/result.hpp"

namespace trelvo::account_service::learning {

inline Error sql_failure(sqlite3* db, const char* who) {
  return Error(std::string(who) + " failed: " + sqlite3_errmsg(db));
}

// Runs a statement that answers no rows.
inline Status run_done(Stmt& s, sqlite3* db, const char* who) {
  if (!s.ok() || s.step() != SQLITE_DONE) return sql_failure(db, who);
  return ok_status();
}

// A failure here answers every later request with the store's failure.
inline void create_tables(Store& store, const char* schema, const char* who) {
  auto held = store.connection();
  (void)run_sql(held.db, schema, who);
}

// The user's entry in `by_user`, read with `read(db, user_id)` the first time.
template <class T, class Read>
Result<T*> user_entry(Store& store, std::map<std::string, T>& by_user, const std::string& user_id, Read read) {
  auto it = by_user.find(user_id);
  if (it == by_user.end()) {
    auto held = store.connection();
    auto got = read(held.db, user_id);
    if (!got.ok()) return Error(got.error());
    it = by_user.emplace(user_id, std::move(*got)).first;
  }
  return &it->second;
}

// `write(db, user_id)` as one transaction.
template <class F>
Status write_user(Store& store, const char* who, const std::string& user_id, F&& write) {
  auto held = store.connection();
  return in_transaction(held.db, who, [&] { return write(held.db, user_id); });
}

// Each `deletes` statement (one `?`, the user) in one transaction; a failure leaves the rows.
inline void drop_user_rows(Store& store, const char* who, std::initializer_list<const char*> deletes,
                           const std::string& user_id) {
  auto held = store.connection();
  (void)in_transaction(held.db, who, [&]() -> Status {
    for (const char* sql : deletes) {
      Stmt s(held.db, sql);
      s.bind(user_id);
      TRELVO_CHECK(run_done(s, held.db, who));
    }
    return ok_status();
  });
}

}  // namespace trelvo::account_service::learning
