#pragma once

#include <expected>
#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

namespace platform::testing {

// A failed result met where a test needs its value. GoogleTest reports the test failed
// with this text; std::expected::value() would say only "bad access to std::expected
// without expected value".
class FailedResult : public std::runtime_error {
 public:
  template <class E>
  FailedResult(const E& error, const std::source_location& where)
      : std::runtime_error(std::string(where.file_name()) + ":" + std::to_string(where.line()) +
                           ": " + text_of(error)) {}

 private:
  // The whole chain of an Error; what a user is shown of another error type.
  template <class E>
  static std::string text_of(const E& error) {
    if constexpr (requires { error.full(); }) {
      return error.full();
    } else {
      return error.text();
    }
  }
};

// The value of a result the test cannot go on without (`auto text = must(read_file(p));`,
// `must(write_file(p, text));`); a failed one ends the test, naming its error and where it
// was met. A temporary's value is moved out, so that nothing refers into it.
template <class T, class E>
T must(std::expected<T, E>&& result, std::source_location where = std::source_location::current()) {
  if (!result) throw FailedResult(result.error(), where);
  if constexpr (!std::is_void_v<T>) return std::move(*result);
}

template <class T, class E>
T& must(std::expected<T, E>& result, std::source_location where = std::source_location::current()) {
  if (!result) throw FailedResult(result.error(), where);
  return *result;
}

template <class T, class E>
const T& must(const std::expected<T, E>& result,
              std::source_location where = std::source_location::current()) {
  if (!result) throw FailedResult(result.error(), where);
  return *result;
}

}  // namespace platform::testing
