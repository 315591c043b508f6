/*
 * Wraps an nghttp2 server session for one connection. start() points the library's callbacks at
 * the H2Handler passed as user data, sets client limits and queues the proxy's SETTINGS. receive()
 * feeds client bytes in, and the callbacks reach the handler from inside it; take_output() drains
 * frames to send. Response bodies are pulled through read_body from an H2BodySource, which can
 * defer until resume(). Every callback catches exceptions so none crosses the C library.
 */
#include "packages/sandbox-helper/native/sandbox/network/http/h2_session.hpp"

#include <exception>

namespace sandbox {
namespace {

// Limits a client is held to, beyond the announced settings (nghttp2's own defaults,
// set here so that they are written down):
// - SETTINGS and PING frames are acknowledged from a queue of at most 1,000; a client
//   that floods them without reading its acknowledgements loses the connection.
// - At most 32 entries in one SETTINGS frame.
// - Streams reset by the client: a burst of 1,000, then 33 a second; past that the
//   connection ends with GOAWAY (rapid reset).
// - A header block spans at most 8 CONTINUATION frames after its HEADERS frame.
constexpr size_t kMaxOutboundAcks = 1000;
constexpr size_t kMaxSettingsEntries = 32;
constexpr uint64_t kResetBurst = 1000;
constexpr uint64_t kResetsPerSecond = 33;
constexpr size_t kMaxContinuations = 8;

// user_data is the H2Handler given to nghttp2_session_server_new2 in start(), so every callback
// reaches that one handler.
H2Handler& handler_of(void* user_data) {
  return *static_cast<H2Handler*>(user_data);
}

// Runs a handler call at the library's edge: nothing may be thrown through nghttp2.
template <class Call>
int guarded(Call call) {
  // A std::exception becomes NGHTTP2_ERR_CALLBACK_FAILURE, which nghttp2 treats as fatal to the
  // whole session, so receive() then fails.
  try {
    return call();
  } catch (const std::exception&) {
    return NGHTTP2_ERR_CALLBACK_FAILURE;
  }
}

// Trailers also arrive as HEADERS frames; only the NGHTTP2_HCAT_REQUEST category marks the block
// that opens a client's stream.
bool is_request_block(const nghttp2_frame* frame) {
  return frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST;
}

int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  return guarded([&] {
    if (is_request_block(frame)) handler_of(user_data).begin_request(frame->hd.stream_id);
    return 0;
  });
}

int on_header(nghttp2_session*, const nghttp2_frame* frame, const uint8_t* name, size_t name_size,
              const uint8_t* value, size_t value_size, uint8_t, void* user_data) {
  return guarded([&] {
    if (!is_request_block(frame)) return 0;  // trailers are not looked at
    std::string_view n(reinterpret_cast<const char*>(name), name_size);
    std::string_view v(reinterpret_cast<const char*>(value), value_size);
    // NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE makes nghttp2 reset just this stream, so an oversized
    // header block leaves the connection and its other streams up.
    return handler_of(user_data).header(frame->hd.stream_id, n, v)
               ? 0
               : static_cast<int>(NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE);
  });
}

int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
  return guarded([&] {
    auto& handler = handler_of(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    // A HEADERS frame carrying END_STREAM (a request with no body) gives request_ready and then
    // request_ended, in that order.
    if (is_request_block(frame)) handler.request_ready(frame->hd.stream_id);
    if (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) handler.request_ended(frame->hd.stream_id);
    return 0;
  });
}

int on_data_chunk(nghttp2_session*, uint8_t, int32_t stream, const uint8_t* data, size_t size,
                  void* user_data) {
  return guarded([&] {
    // The window for these bytes is not returned here: with automatic window updates off, only
    // consume() gives it back.
    handler_of(user_data).data(stream, std::span(data, size));
    return 0;
  });
}

int on_stream_close(nghttp2_session*, int32_t stream, uint32_t, void* user_data) {
  return guarded([&] {
    // Reached for every way a stream ends, including resets sent by either side.
    handler_of(user_data).stream_closed(stream);
    return 0;
  });
}

ssize_t read_body(nghttp2_session*, int32_t, uint8_t* buffer, size_t length, uint32_t* flags,
                  nghttp2_data_source* source, void*) {
  try {
    BodyChunk chunk = static_cast<H2BodySource*>(source->ptr)->read(std::span(buffer, length));
    // NGHTTP2_ERR_DEFERRED parks this stream's DATA until resume() calls
    // nghttp2_session_resume_data.
    if (chunk.pause) return NGHTTP2_ERR_DEFERRED;
    // A chunk of size 0 with end set is still sent: an empty DATA frame carrying END_STREAM.
    if (chunk.end) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(chunk.size);
  } catch (const std::exception&) {
    // Only this stream is reset; the other streams keep sending.
    return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
  }
}

platform::Error nghttp2_error(int code) {
  return platform::Error(nghttp2_strerror(code));
}

nghttp2_nv field(std::string_view name, std::string_view value) {
  return nghttp2_nv{
      reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())),
      name.size(),
      value.size(),
      NGHTTP2_NV_FLAG_NONE,
  };
}

}  // namespace

platform::Result<std::unique_ptr<H2Session>> H2Session::start(H2Handler& handler) {
  // Both objects are made before either result is checked, so the unique_ptrs below free whichever
  // one was created on the failure return.
  nghttp2_session_callbacks* c = nullptr;
  nghttp2_option* o = nullptr;
  int made_callbacks = nghttp2_session_callbacks_new(&c);
  int made_options = nghttp2_option_new(&o);
  std::unique_ptr<nghttp2_session_callbacks, decltype(&nghttp2_session_callbacks_del)> callbacks(
      c, nghttp2_session_callbacks_del);
  std::unique_ptr<nghttp2_option, decltype(&nghttp2_option_del)> options(o, nghttp2_option_del);
  if (made_callbacks != 0 || made_options != 0) {
    return platform::fail(nghttp2_error(NGHTTP2_ERR_NOMEM));
  }
  nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks.get(), on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(callbacks.get(), on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks.get(), on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks.get(), on_data_chunk);
  nghttp2_session_callbacks_set_on_stream_close_callback(callbacks.get(), on_stream_close);

  // Request body windows come back only as the bytes are used (consume()).
  nghttp2_option_set_no_auto_window_update(options.get(), 1);
  // Closed streams are dropped at once instead of being kept for priority handling, so finished
  // streams hold no memory.
  nghttp2_option_set_no_closed_streams(options.get(), 1);
  nghttp2_option_set_max_outbound_ack(options.get(), kMaxOutboundAcks);
  nghttp2_option_set_max_settings(options.get(), kMaxSettingsEntries);
  nghttp2_option_set_stream_reset_rate_limit(options.get(), kResetBurst, kResetsPerSecond);
  nghttp2_option_set_max_continuations(options.get(), kMaxContinuations);

  std::unique_ptr<H2Session> session(new H2Session());
  int rv =
      nghttp2_session_server_new2(&session->session_, callbacks.get(), &handler, options.get());
  if (rv != 0) return platform::fail(nghttp2_error(rv));

  const nghttp2_settings_entry settings[] = {
      {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kH2Window},
      {NGHTTP2_SETTINGS_MAX_FRAME_SIZE, kH2MaxFrameSize},
      {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE, kH2MaxHeaderListSize},
  };
  // SETTINGS are only queued here and go out with the first take_output(). INITIAL_WINDOW_SIZE
  // covers streams only, so the connection window (stream 0) is raised separately from 65,535 to
  // 1,048,576 bytes.
  rv = nghttp2_submit_settings(session->session_, NGHTTP2_FLAG_NONE, settings, std::size(settings));
  if (rv == 0) {
    rv = nghttp2_session_set_local_window_size(session->session_, NGHTTP2_FLAG_NONE, 0, kH2Window);
  }
  if (rv != 0) return platform::fail(nghttp2_error(rv));
  return session;
}

H2Session::~H2Session() {
  nghttp2_session_del(session_);
}

platform::Status H2Session::receive(std::span<const uint8_t> bytes) {
  ssize_t rv = nghttp2_session_mem_recv(session_, bytes.data(), bytes.size());
  // A non-negative result means every byte was taken in.
  if (rv >= 0) return {};
  // The library leaves the client uninformed on these; it gets a GOAWAY like any other
  // connection error, sent after what is already queued for it.
  uint32_t code = rv == NGHTTP2_ERR_FLOODED ? NGHTTP2_ENHANCE_YOUR_CALM
                  : rv == NGHTTP2_ERR_CALLBACK_FAILURE || rv == NGHTTP2_ERR_NOMEM
                      ? NGHTTP2_INTERNAL_ERROR
                      : NGHTTP2_PROTOCOL_ERROR;
  (void)nghttp2_session_terminate_session(session_, code);  // fails only when already ending
  // For example, unanswered PINGs past kMaxOutboundAcks give NGHTTP2_ERR_FLOODED and a GOAWAY with
  // ENHANCE_YOUR_CALM, while a handler exception gives INTERNAL_ERROR. The library's own error is
  // still returned so that the caller stops reading.
  return platform::fail(nghttp2_error(static_cast<int>(rv)));
}

platform::Status H2Session::take_output(std::string& out, size_t limit) {
  // Each chunk is appended whole, so `out` can overshoot: with limit 16384 and 16000 bytes already
  // taken, one more full frame is still added.
  while (out.size() < limit) {
    const uint8_t* data = nullptr;
    ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) return platform::fail(nghttp2_error(static_cast<int>(n)));
    // Zero means nothing is ready to send now, such as a body that is deferred or blocked by the
    // client's window.
    if (n == 0) break;
    out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
  }
  return {};
}

bool H2Session::alive() const {
  return nghttp2_session_want_read(session_) || nghttp2_session_want_write(session_);
}

size_t H2Session::queued_frames() const {
  // Counts frames, not bytes.
  return nghttp2_session_get_outbound_queue_size(session_);
}

bool H2Session::respond(int32_t stream, unsigned status,
                        const std::vector<std::pair<std::string, std::string>>& fields,
                        H2BodySource* body) {
  // field() only points at these strings. nghttp2_submit_response copies them, so status_text and
  // `fields` need to live only until that call.
  std::string status_text = std::to_string(status);
  std::vector<nghttp2_nv> head;
  head.push_back(field(":status", status_text));
  for (const auto& [name, value] : fields) head.push_back(field(name, value));
  // read_body casts source.ptr back to an H2BodySource, so `body` must stay alive until its stream
  // closes.
  nghttp2_data_provider provider{};
  provider.source.ptr = body;
  provider.read_callback = read_body;
  // False when nghttp2 refuses the submission; nothing is queued for the stream then.
  return nghttp2_submit_response(session_, stream, head.data(), head.size(),
                                 body ? &provider : nullptr) == 0;
}

void H2Session::resume(int32_t stream) {
  (void)nghttp2_session_resume_data(session_, stream);  // fails only when not paused
}

// With automatic window updates off, this is the only way the client gets back its send window:
// consuming 16,384 bytes lets it send 16,384 more.
void H2Session::consume(int32_t stream, size_t bytes) {
  (void)nghttp2_session_consume(session_, stream, bytes);
}

// The RST_STREAM is only queued; it goes out with take_output(), and stream_closed follows for the
// stream.
void H2Session::reset(int32_t stream, uint32_t code) {
  (void)nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream, code);
}

}  // namespace sandbox
