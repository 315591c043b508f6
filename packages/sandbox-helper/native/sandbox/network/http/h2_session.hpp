#pragma once

// The server side of one HTTP/2 connection as nghttp2 keeps it, with the settings the
// proxy announces and the limits it holds clients to. Bytes go in through receive() and
// come out of take_output(); everything the client asks is passed on to an H2Handler,
// from inside those calls.

#include <nghttp2/nghttp2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.hpp"

namespace sandbox {

// The 24 bytes an HTTP/2 client opens a connection with (prior knowledge, no upgrade).
inline constexpr std::string_view kH2ClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Announced to clients: stream and connection windows, the frame size and the header list
// size. No limit on concurrent streams is announced.
inline constexpr uint32_t kH2Window = 1 << 20;
inline constexpr uint32_t kH2MaxFrameSize = 16384;
inline constexpr uint32_t kH2MaxHeaderListSize = 1 << 24;

// What the session hears from the client, one stream at a time.
class H2Handler {
 public:
  virtual ~H2Handler() = default;
  // A request's header block starts on a new stream.
  virtual void begin_request(int32_t stream) = 0;
  // One field of the block; false resets the stream (a block past the size limit).
  virtual bool header(int32_t stream, std::string_view name, std::string_view value) = 0;
  // The request's header block is complete and valid.
  virtual void request_ready(int32_t stream) = 0;
  // Request body bytes. Their window comes back only through H2Session::consume.
  virtual void data(int32_t stream, std::span<const uint8_t> bytes) = 0;
  // The client ended its side of the stream.
  virtual void request_ended(int32_t stream) = 0;
  // The stream is gone (both sides ended, or a reset either way).
  virtual void stream_closed(int32_t stream) = 0;
};

// What a response body gives when the session asks for bytes.
struct BodyChunk {
  size_t size = 0;     // bytes copied
  bool end = false;    // the body ends after them
  bool pause = false;  // nothing yet: ask again after H2Session::resume
};

class H2BodySource {
 public:
  virtual ~H2BodySource() = default;
  virtual BodyChunk read(std::span<uint8_t> into) = 0;
};

class H2Session {
 public:
  // A server session with the client's preface still to come. `handler` outlives it.
  static platform::Result<std::unique_ptr<H2Session>> start(H2Handler& handler);
  H2Session(const H2Session&) = delete;
  H2Session& operator=(const H2Session&) = delete;

  // Bytes read from the client. An error means the connection cannot go on; every error is
  // answered with GOAWAY, which take_output still gives.
  platform::Status receive(std::span<const uint8_t> bytes);

  // Appends what the session has to send, up to about `limit` bytes.
  platform::Status take_output(std::string& out, size_t limit);

  // False once both sides are done with the connection (GOAWAY sent and nothing pending).
  bool alive() const;
  // Frames waiting to go out: a client that sends faster than it reads is held here.
  size_t queued_frames() const;

  // A response head with `fields` and, unless `body` is null, a body pulled from it until
  // it ends; without a body the stream ends with the head.
  bool respond(int32_t stream, unsigned status,
               const std::vector<std::pair<std::string, std::string>>& fields, H2BodySource* body);
  // The body of `stream` may have bytes again.
  void resume(int32_t stream);
  // `bytes` of the stream's request body were used: their window goes back to the client.
  void consume(int32_t stream, size_t bytes);
  // Ends the stream with RST_STREAM and `code`.
  void reset(int32_t stream, uint32_t code);

  ~H2Session();

 private:
  H2Session() = default;
  nghttp2_session* session_ = nullptr;
};

}  // namespace sandbox
