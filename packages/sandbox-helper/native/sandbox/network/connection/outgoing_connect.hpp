#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "packages/sandbox-helper/native/sandbox/network/connection/asio.hpp"

namespace sandbox {

// Connects to the first of `addresses` (with `port`) that accepts, trying them in turn;
// the last failure is the error. An empty list fails with `no_address` when it is not
// empty, else "could not resolve to any address". These are the addresses the policy
// decision saw: nothing is looked up again.
// IPv6 sockets are IPv6-only, and an unspecified address (0.0.0.0, ::) fails with
// EADDRNOTAVAIL rather than reaching this machine.
asio::awaitable<platform::Result<tcp::socket>> connect_to_any(
    asio::any_io_executor executor, std::span<const asio::ip::address> addresses, uint16_t port,
    std::string_view no_address = {});

// True when the error is a refusal by the destination.
bool is_connection_refused(const platform::Error& error);

}  // namespace sandbox
