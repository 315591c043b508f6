#pragma once

#include <functional>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"

namespace sandbox {

// Where a new connection runs: the executor it is accepted onto.
using PlaceConnection = std::function<asio::any_io_executor()>;

// Accepts connections on `listener` for ever, each onto the executor `place` gives, and
// hands each to `serve`. A peer that aborted before the accept is skipped at once; any other
// failure goes to `on_error` and is followed by a one-second pause, so that running out of
// descriptors does not spin a core.
asio::awaitable<void> accept_forever(tcp::acceptor& listener, const PlaceConnection& place,
                                     const std::function<void(tcp::socket)>& serve,
                                     const std::function<void(const error_code&)>& on_error);

}  // namespace sandbox
