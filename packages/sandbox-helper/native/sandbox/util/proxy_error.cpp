#include "packages/sandbox-helper/native/sandbox/util/proxy_error.hpp"

namespace sandbox {

std::string ProxyError::display() const {
  switch (kind_) {
    case Kind::io:
      return "proxy io error: " + text_;
    case Kind::startup:
      return "proxy startup failed: " + text_;
    case Kind::policy:
      return "proxy policy error: " + text_;
    case Kind::request:
      return "proxy request error: " + text_;
  }
  platform::fatal("unknown proxy error kind");
}

}  // namespace sandbox
