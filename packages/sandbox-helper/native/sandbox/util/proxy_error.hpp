#pragma once

#include <string>

#include "platform/error.hpp"

// The errors of the proxy side. Their texts are what the launcher's "ERR " line and messages
// and the HTTP proxy's error answers show.
namespace sandbox {

// "proxy io error: {text}"
platform::Error proxy_io_error(std::string_view text);
// "proxy startup failed: {text}"
platform::Error proxy_startup_error(std::string_view text);
// "proxy policy error: {text}"
platform::Error proxy_policy_error(std::string_view text);
// "proxy request error: {text}"
platform::Error proxy_request_error(std::string_view text);

}  // namespace sandbox
