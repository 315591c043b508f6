/*
 * Builds the proxy's error values, each a fixed prefix followed by the caller's text.
 */
#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"

namespace sandbox {
namespace {

// The prefix is copied and the text appended, so an empty text leaves the bare prefix.
platform::Error with_prefix(std::string_view prefix, std::string_view text) {
  std::string message(prefix);
  message += text;
  return platform::Error(std::move(message));
}

}  // namespace

platform::Error proxy_io_error(std::string_view text) {
  return with_prefix("proxy io error: ", text);
}

platform::Error proxy_startup_error(std::string_view text) {
  return with_prefix("proxy startup failed: ", text);
}

platform::Error proxy_policy_error(std::string_view text) {
  return with_prefix("proxy policy error: ", text);
}

platform::Error proxy_request_error(std::string_view text) {
  return with_prefix("proxy request error: ", text);
}

}  // namespace sandbox
