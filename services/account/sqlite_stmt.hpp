// One prepared SQLite statement, bound by position from 1, finalised when it goes out of scope.
// Shared by the stores that keep their tables in the service's SQLite file.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <string>

namespace trelvo::account_service {

class Stmt {
 public:
  Stmt(sqlite3* db, const std::string& sql) {
    // A failed prepare leaves s_ null. Callers test ok() before they bind, and finalising null
    // does nothing.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr) != SQLITE_OK) s_ = nullptr;
  }
  ~Stmt() { sqlite3_finalize(s_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return s_ != nullptr; }
  Stmt& bind(const std::string& v) {
    // Each bind takes the next position, so a chain must follow the order of the placeholders.
    // SQLITE_TRANSIENT makes SQLite copy the text, which lets the const char* overload pass a
    // temporary.
    sqlite3_bind_text(s_, ++n_, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(const char* v) { return bind(std::string(v)); }
  Stmt& bind(const std::optional<std::string>& v) {
    // The delegated call does the counting here, so n_ rises by one whether or not there is a
    // value.
    if (v) return bind(*v);
    sqlite3_bind_null(s_, ++n_);
    return *this;
  }
  Stmt& bind(std::int64_t v) {
    sqlite3_bind_int64(s_, ++n_, v);
    return *this;
  }
  Stmt& bind(std::optional<std::int64_t> v) {
    if (v) return bind(*v);
    sqlite3_bind_null(s_, ++n_);
    return *this;
  }
  int step() { return s_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  std::string text(int col) const {
    auto p = sqlite3_column_text(s_, col);
    // The byte count keeps text with embedded zero bytes whole. NULL reads as "", so a column
    // where that differs needs opt_text.
    return p ? std::string(reinterpret_cast<const char*>(p), sqlite3_column_bytes(s_, col)) : "";
  }
  std::optional<std::string> opt_text(int col) const {
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::nullopt;
    return text(col);
  }
  std::int64_t i64(int col) const { return sqlite3_column_int64(s_, col); }
  std::optional<std::int64_t> opt_i64(int col) const {
    if (sqlite3_column_type(s_, col) == SQLITE_NULL) return std::nullopt;
    return i64(col);
  }

 private:
  sqlite3_stmt* s_ = nullptr;
  int n_ = 0;
};

}  // namespace trelvo::account_service
