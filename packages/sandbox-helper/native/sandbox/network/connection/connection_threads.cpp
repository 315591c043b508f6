#include "packages/sandbox-helper/native/sandbox/network/connection/connection_threads.hpp"

#include <exception>

#include "platform/standard_streams.hpp"

namespace sandbox {

ConnectionThreads::ConnectionThreads(unsigned count) {
  count = std::max(1u, count);
  for (unsigned i = 0; i < count; ++i) {
    // One thread per context: Asio may then skip the locking a shared queue needs.
    contexts_.push_back(std::make_unique<asio::io_context>(1));
    guards_.push_back(asio::make_work_guard(*contexts_.back()));
    // Asio opens a context's epoll and timer descriptors with its first I/O object; open
    // them now, so that what the proxy holds is settled once start-up is over.
    asio::steady_timer opens_the_reactor(*contexts_.back());
  }
}

void ConnectionThreads::start() {
  for (auto& context : contexts_) threads_.emplace_back([&context] { run_catching(*context); });
}

ConnectionThreads::~ConnectionThreads() {
  for (auto& context : contexts_) context->stop();
  threads_.clear();  // joins
}

asio::any_io_executor ConnectionThreads::next() {
  size_t i = turn_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return asio::make_strand(contexts_[i]->get_executor());
}

void run_catching(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      platform::write_stderr_line(std::string("sandbox: proxy connection error: ") + e.what());
    } catch (...) {
      platform::write_stderr_line("sandbox: proxy connection error: unknown exception");
    }
  }
}

}  // namespace sandbox
