#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"

namespace sandbox {

// The threads that run the proxy's connections, each with an io_context of its own.
// A connection is placed on one of them when it is accepted and stays there with
// everything it opens (origin connections, tunnels, timers), so the steps of one request
// follow each other on one thread instead of waking another through a shared queue.
// Connections are dealt out in turn.
class ConnectionThreads {
 public:
  // Makes the contexts with their descriptors; the threads wait for start().
  explicit ConnectionThreads(unsigned count);
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  // Stops every context and joins its thread.
  ~ConnectionThreads();

  // Starts one thread per context.
  void start();

  // A strand of its own for one new connection, on the next thread in turn.
  asio::any_io_executor next();

 private:
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<Guard> guards_;
  std::vector<std::jthread> threads_;
  std::atomic<size_t> turn_{0};
};

// Runs `io` until it is stopped or out of work. An exception thrown by one handler ends
// only that handler's work (its connection): it is reported on standard error and the
// context goes on with the others, so nothing one client or origin sends ends the proxy.
void run_catching(asio::io_context& io);

}  // namespace sandbox
