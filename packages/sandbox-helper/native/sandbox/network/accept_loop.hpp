#pragma once

#include <functional>

#include "packages/sandbox-helper/native/sandbox/network/asio.hpp"

namespace sandbox {

// Accepts connections on `listener` for ever, each on a strand of its own, and hands each
// to `serve`. A peer that aborted before the accept is skipped at once; any other failure
// goes to `on_error` and is followed by a one-second pause, so that running out of
// descriptors does not spin a core.
asio::awaitable<void> accept_forever(tcp::acceptor& listener,
                                     const std::function<void(tcp::socket)>& serve,
                                     const std::function<void(const error_code&)>& on_error);

}  // namespace sandbox
