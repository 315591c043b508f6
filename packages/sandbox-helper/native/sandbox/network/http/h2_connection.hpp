#pragma once

#include <string>

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"

namespace sandbox {

// Reads the first bytes of a connection into `buffer` until they either start with the
// HTTP/2 client preface (true) or cannot (false: an HTTP/1.1 request, or the client went
// away; the request read that follows sees the same).
asio::awaitable<bool> read_h2_preface(tcp::socket& socket, beast::flat_buffer& buffer);

// Serves a connection as HTTP/2: `already_read` (the preface and whatever followed it)
// first, then the socket, until the client closes or the connection fails. Each request
// stream is handled on its own, concurrently: CONNECT streams become tunnels, other
// requests get the plain road's answers. Connection-level failures are silent.
asio::awaitable<void> serve_h2_connection(tcp::socket socket, std::string already_read,
                                          ProxyState state);

}  // namespace sandbox
