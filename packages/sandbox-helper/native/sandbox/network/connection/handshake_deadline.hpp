#pragma once

#include <chrono>
#include <memory>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"

namespace sandbox {

// How long a client may take to finish its hand-shake (the SOCKS greeting and request,
// or an HTTP request head). Past it the connection is closed, so clients that connect
// and send nothing cannot use up the proxy's descriptors.
inline constexpr std::chrono::seconds kHandshakeTimeLimit{30};

// Closes `socket` when the time limit passes before this object goes. Lives beside the
// socket (in the same coroutine frame) and uses the socket's strand.
class HandshakeDeadline {
 public:
  HandshakeDeadline(tcp::socket& socket, std::chrono::steady_clock::duration limit)
      : timer_(socket.get_executor()), state_(std::make_shared<State>()) {
    timer_.expires_after(limit);
    timer_.async_wait([&socket, state = state_](const error_code& ec) {
      if (ec || !state->armed) return;
      state->expired = true;
      error_code ignored;
      socket.close(ignored);
    });
  }
  HandshakeDeadline(const HandshakeDeadline&) = delete;
  HandshakeDeadline& operator=(const HandshakeDeadline&) = delete;
  ~HandshakeDeadline() { disarm(); }

  // The hand-shake is done: the socket is left alone from now on.
  void disarm() {
    state_->armed = false;
    timer_.cancel();
  }
  bool expired() const { return state_->expired; }

 private:
  struct State {
    bool armed = true;
    bool expired = false;
  };
  asio::steady_timer timer_;
  std::shared_ptr<State> state_;
};

// The error a read reports when the deadline closed the socket under it.
inline platform::Error handshake_timeout_error() {
  return platform::Error("no hand-shake within the time limit");
}

}  // namespace sandbox
