#pragma once

// Errors are values: functions that can fail return Result<T> (or Status), and a broken
// invariant calls fatal(). The rules, used everywhere:
// - Propagate with TRY: `auto fd = TRY(open_file(path));` gives the value of a good
//   result and returns the error of a failed one from the enclosing function. `TRY(f());`
//   does the same for a Status. Inside a coroutine the check is spelled CO_TRY.
// - Add context with with_context: `TRY(with_context(open_file(path), "failed to open"))`.
//   The outermost context is what a user sees.
// - Where something must be undone before an error passes up, undo it, then TRY the failed
//   result: `if (!r) { discard(staging); TRY(std::move(r)); }`.
// - Make a new error with fail(text) or fail_os(errno); never throw (exceptions are
//   caught at a library's edge and turned into an Error there).

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

// An error value: a message and the context texts callers added on the way up.
// What a user sees is the outermost text; the rest is the chain of causes.
class Error {
 public:
  explicit Error(std::string message, int os_code = 0)
      : chain_{std::move(message)}, os_code_{os_code} {}

  // The error of a failed system call: "<strerror text> (os error N)".
  static Error os(int errno_value);
  // Same, from the current errno.
  static Error last_os();

  Error& context(std::string text) & {
    chain_.push_back(std::move(text));
    return *this;
  }
  Error&& context(std::string text) && {
    chain_.push_back(std::move(text));
    return std::move(*this);
  }

  // The outermost text: the last context added, or the message itself.
  const std::string& text() const { return chain_.back(); }
  // The innermost message.
  const std::string& message() const { return chain_.front(); }
  // Innermost first.
  const std::vector<std::string>& chain() const { return chain_; }
  // Every text, outermost first, joined by ": "; for logs and test failures.
  std::string full() const;
  // The errno of an OS error, 0 otherwise. Callers test meanings (not found, exists).
  int os_code() const { return static_cast<int>(os_code_); }

 private:
  std::vector<std::string> chain_;
  // 64 bits on purpose: Error must have no tail padding. With padding, g++ 12 built
  // a named std::expected<uint32_t, Error> return that overwrote a neighbouring local.
  int64_t os_code_;
};

static_assert(sizeof(Error) == sizeof(std::vector<std::string>) + sizeof(int64_t));

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected<Error>(Error(std::move(message)));
}
inline std::unexpected<Error> fail(Error error) {
  return std::unexpected<Error>(std::move(error));
}
inline std::unexpected<Error> fail_os(int errno_value) {
  return fail(Error::os(errno_value));
}
inline std::unexpected<Error> fail_last_os() {
  return fail(Error::last_os());
}

// Adds a context text to a failed result and passes a good one through.
template <class T>
Result<T> with_context(Result<T>&& result, std::string text) {
  if (!result) result.error().context(std::move(text));
  return std::move(result);
}

// The value of a good Result, or `return` of its error from the enclosing function (which
// must itself return a Result or Status). A GNU statement expression, which g++ and clang
// accept; it moves the value out, so use it on a temporary or a value no longer needed.
#define TRY(...)                                                                             \
  ({                                                                                         \
    auto&& veltro_try_result_ = (__VA_ARGS__);                                               \
    if (!veltro_try_result_) return ::platform::fail(std::move(veltro_try_result_).error()); \
    std::move(veltro_try_result_).value();                                                   \
  })

// TRY for coroutines, where `return` is not allowed: a statement that `co_return`s the
// error of a failed result. g++ 12 cannot hold `co_await` or `co_return` inside a
// statement expression, so the value stays in the checked variable:
// `auto n = co_await read(); CO_TRY(n); use(*n);` or `CO_TRY(co_await write());`.
// The result is held by value when it is a temporary: g++ 12 mishandles a reference
// that extends the life of a temporary across co_await.
#define CO_TRY(...)                                                           \
  if (decltype(auto) veltro_try_result_ = (__VA_ARGS__); !veltro_try_result_) \
  co_return ::platform::fail(std::move(veltro_try_result_).error())

// The text of an errno: "<strerror text> (os error N)".
std::string os_error_text(int errno_value);
// The system's own message for an errno, without the code.
std::string os_message(int errno_value);

// A broken invariant: writes the text and a line feed to standard error and exits with 101.
[[noreturn]] void fatal(std::string_view text);

}  // namespace platform
