// Errors as values for the whole storage core.
//
// Every core operation returns Result<T> (or Status == Result<void>): either
// its value or a CoreError holding a kind, the exact message text that the
// Python layer passes on as the single argument of an OSError, and for a
// failure the operating system reported, its error number. No exception
// crosses the core except std::bad_alloc.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>

namespace kel {

enum class ErrorKind {
  kNotFound,       // a record, bin or alias that an operation needs is missing
  kInvalidInput,   // a pathname or argument that fails validation
  kInvalidData,    // file contents that break the format
  kUnexpectedEnd,  // a read reached the end of the file
  kWriteZero,      // the OS accepted 0 bytes of a write
  kSystem,         // any failure reported by the operating system
};

struct CoreError {
  ErrorKind kind;
  std::string message;
  // The errno of a kSystem error (EINVAL, ENOENT, ...); 0 for every other
  // error, whose message is all there is.
  int os_code = 0;

  static CoreError not_found(std::string m) { return {ErrorKind::kNotFound, std::move(m)}; }
  static CoreError invalid_input(std::string m) { return {ErrorKind::kInvalidInput, std::move(m)}; }
  static CoreError invalid_data(std::string m) { return {ErrorKind::kInvalidData, std::move(m)}; }
  static CoreError unexpected_end() { return {ErrorKind::kUnexpectedEnd, "failed to fill whole buffer"}; }
  static CoreError write_zero() { return {ErrorKind::kWriteZero, "failed to write whole buffer"}; }
  // The system's description of errno `code` (EINVAL, ...), then
  // " (os error N)"; os_code is `code`.
  static CoreError system(int code);
};

template <typename T>
class [[nodiscard]] Result {
 public:
  using Value = T;
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT
  Result(CoreError error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const T& value() const& { return std::get<0>(v_); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  CoreError& error() & { return std::get<1>(v_); }
  CoreError&& error() && { return std::get<1>(std::move(v_)); }
  const CoreError& error() const& { return std::get<1>(v_); }

 private:
  std::variant<T, CoreError> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(CoreError error) : err_(std::move(error)), failed_(true) {}  // NOLINT

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  CoreError& error() & { return err_; }
  CoreError&& error() && { return std::move(err_); }
  const CoreError& error() const& { return err_; }

 private:
  CoreError err_{ErrorKind::kSystem, {}};
  bool failed_ = false;
};

using Status = Result<void>;

inline Status ok_status() { return Status(); }

}  // namespace kel

#define KEL_CONCAT_INNER(a, b) a##b
#define KEL_CONCAT(a, b) KEL_CONCAT_INNER(a, b)

// Returns the error of `expr` (a Result or Status) from the enclosing function.
#define KEL_TRY(expr)                                          \
  do {                                                         \
    auto&& kel_try_r_ = (expr);                                \
    if (!kel_try_r_.ok()) return std::move(kel_try_r_).error(); \
  } while (0)

// Declares `lhs` from the value of a Result, or returns its error.
#define KEL_ASSIGN(lhs, expr) KEL_ASSIGN_IMPL(KEL_CONCAT(kel_assign_r_, __LINE__), lhs, expr)
#define KEL_ASSIGN_IMPL(tmp, lhs, expr)            \
  auto tmp = (expr);                               \
  if (!tmp.ok()) return std::move(tmp).error();    \
  lhs = std::move(tmp).value()
