/*
 * Converts Boost error codes to platform errors, keeping the OS error number for system-category
 * codes.
 */
#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"

namespace sandbox {

platform::Error asio_error(const error_code& ec) {
  if (ec.category() == boost::system::system_category()) return platform::Error::os(ec.value());
  return platform::Error(ec.message());
}

platform::Error exact_read_error(const error_code& ec) {
  // The peer closed before the awaited bytes came.
  if (ec == asio::error::eof) return platform::Error("early eof");
  return asio_error(ec);
}

}  // namespace sandbox
