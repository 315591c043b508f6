#pragma once

#include <string>

#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"

namespace sandbox {

// One of the proxy's own plain-text answers, the same over HTTP/1.1 and HTTP/2.
struct TextAnswer {
  http::status status;
  std::string text;
};

}  // namespace sandbox
