#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"

namespace sandbox {

// Relays bytes both ways between a client and a target connection until both directions
// have ended, then calls `done` once: success, or the first error of either side.
//
// - Each direction reads at most `buffer_size` bytes (8 KiB unless said otherwise) and
//   writes all of it before reading again, so a slow side stalls only its own direction.
//   Reads and writes are tried at once and waited for only when the socket is not ready. The buffer
//   exists only while bytes flow: an idle direction waits for readability without one, so an idle
//   tunnel costs a few hundred bytes.
// - `client_first` (bytes the client sent past a request head) reach the target before
//   anything read later from the client.
// - End of stream on one side shuts down sending on the other (half-close); the other
//   direction goes on.
// - An error on either side closes both connections at once, so a reset peer cannot
//   leave the other descriptor open.
//
// Both sockets must use the same strand; `done` runs on it.
inline constexpr size_t kTunnelBufferSize = 8192;

void start_tunnel(tcp::socket client, tcp::socket target, std::string client_first,
                  std::function<void(platform::Status)> done,
                  size_t buffer_size = kTunnelBufferSize);

}  // namespace sandbox
