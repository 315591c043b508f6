#pragma once

#include <string>

#include "packages/sandbox-helper/native/sandbox/network/connection/proxy_state.hpp"
#include "packages/sandbox-helper/native/sandbox/network/http/beast.hpp"

namespace sandbox {

// What a connection opens with.
enum class Opening {
  h2_preface,  // the HTTP/2 client preface
  other,       // bytes that cannot begin it: an HTTP/1.1 request
  ended,       // the connection ended or failed before either was clear
};

// Reads the first bytes of a connection into `buffer` until they either start with the
// HTTP/2 client preface or cannot, or the connection ends. After `ended` the socket must
// not be read again: it has reported its end once, and a second read would wait for an
// event that never comes.
asio::awaitable<Opening> read_h2_preface(tcp::socket& socket, beast::flat_buffer& buffer);

// Serves a connection as HTTP/2: `already_read` (the preface and whatever followed it)
// first, then the socket, until the client closes or the connection fails. Each request
// stream is handled on its own, concurrently: CONNECT streams become tunnels, other
// requests get the plain road's answers. Connection-level failures are silent.
asio::awaitable<void> serve_h2_connection(tcp::socket socket, std::string already_read,
                                          ProxyState state);

}  // namespace sandbox
