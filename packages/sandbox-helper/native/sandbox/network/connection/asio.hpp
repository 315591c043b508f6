#pragma once

// The one way the proxy includes Asio. Boost 1.74's awaitable.hpp uses std::exchange
// without including <utility>, so it comes first.
#include <utility>
// clang-format off
#include <boost/asio.hpp>
// clang-format on

#include "platform/error.hpp"

namespace sandbox {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// The completion token of every awaited operation: errors come back in `ec`, never thrown.
inline auto with_ec(error_code& ec) {
  return asio::redirect_error(asio::use_awaitable, ec);
}

// Sleeps until another step of the same strand cancels `wake`.
inline asio::awaitable<void> wait_until_woken(asio::steady_timer& wake) {
  wake.expires_at(asio::steady_timer::time_point::max());
  error_code ignored;
  co_await wake.async_wait(with_ec(ignored));
}

// An Asio error as an error value: a system error keeps the platform's
// "<text> (os error N)" form; others take the library's own description.
platform::Error asio_error(const error_code& ec);

// Same, where a stream that ends before the bytes asked for reads as "early eof".
platform::Error exact_read_error(const error_code& ec);

}  // namespace sandbox
