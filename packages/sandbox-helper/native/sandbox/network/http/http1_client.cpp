/*
 * Moves the bytes read past an HTTP/1.1 request head out of the client's buffer into a string.
 */
#include "packages/sandbox-helper/native/sandbox/network/http/http1_client.hpp"

namespace sandbox {

std::string take_read_ahead(Http1Client& client) {
  auto pending = client.buffer.data();
  std::string bytes(static_cast<const char*>(pending.data()), pending.size());
  client.buffer.consume(pending.size());
  return bytes;
}

}  // namespace sandbox
