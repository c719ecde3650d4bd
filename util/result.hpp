// Errors are values: an operation answers its result or one user-facing sentence.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace trelvo {

// One user-facing sentence, e.g. "The workspace identifier is invalid."
struct Error {
  std::string message;
  explicit Error(std::string m) : message(std::move(m)) {}
};

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const std::string& error() const { return std::get<1>(v_).message; }

 private:
  std::variant<T, Error> v_;
};

// Result of an operation that only acts.
struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

}  // namespace trelvo

// Propagate a failure: TRELVO_TRY(auto x, f());
#define TRELVO_CONCAT_INNER(a, b) a##b
#define TRELVO_CONCAT(a, b) TRELVO_CONCAT_INNER(a, b)
#define TRELVO_TRY_IMPL(tmp, decl, expr) \
  auto tmp = (expr);                     \
  if (!tmp.ok()) return ::trelvo::Error(tmp.error()); \
  decl = std::move(tmp).value()
#define TRELVO_TRY(decl, expr) TRELVO_TRY_IMPL(TRELVO_CONCAT(trelvo_try_, __LINE__), decl, expr)
#define TRELVO_CHECK(expr)                                 \
  do {                                                     \
    auto trelvo_check_ = (expr);                           \
    if (!trelvo_check_.ok()) return ::trelvo::Error(trelvo_check_.error()); \
  } while (0)
