#pragma once

#include <string>

#include "packages/sandbox-helper/native/sandbox/network/http/http1_client.hpp"

namespace sandbox {

// The proxy's own answers: `status`, "Content-Type: text/plain", the text as the body,
// and the server's framing and date.
http::response<http::string_body> text_response(http::status status, std::string text);

// Writes `response` to the client, with the framing and date fields added. The
// connection stays open for the next request when `keep_alive` (and the client wants it).
asio::awaitable<platform::Status> send_response(Http1Client& client,
                                                http::response<http::string_body> response,
                                                bool keep_alive);

// Answers with a text response and keeps the connection for the next request when the
// client wants it; `close` when the answer could not be written.
asio::awaitable<AfterRequest> answer_text(Http1Client& client, http::status status,
                                          const std::string& text);

}  // namespace sandbox
