// An HTTP/2 client over nghttp2 with a plain non-blocking socket and poll: enough of one to
// push bytes through a CONNECT stream as fast as the proxy takes them.
#include "bench/h2_upload.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "h2_upload: %s\n", what.c_str());
  std::exit(1);
}

// Shared with the nghttp2 callbacks through the session's user_data pointer. left counts body
// bytes still to hand out. answered ends the loop in h2_upload. start marks when the 200 arrived.
struct Upload {
  size_t left = 0;
  bool ok = false;  // the 200 has come: the body may flow
  bool answered = false;
  Clock::time_point start;
  nghttp2_session* session = nullptr;
  int32_t stream = 0;
};

// Returns NGHTTP2_ERR_DEFERRED until the 200, which pauses the stream until on_header resumes it.
// After that it hands out up to length bytes and marks EOF with the last; for 100000 bytes and a
// length of 16384, that is six full reads, then 1696 bytes with EOF.
ssize_t read_body(nghttp2_session*, int32_t, uint8_t*, size_t length, uint32_t* flags,
                  nghttp2_data_source*, void* user_data) {
  auto& upload = *static_cast<Upload*>(user_data);
  if (!upload.ok) return NGHTTP2_ERR_DEFERRED;
  size_t n = std::min(length, upload.left);  // the bytes' values do not matter
  upload.left -= n;
  if (upload.left == 0) *flags |= NGHTTP2_DATA_FLAG_EOF;
  return static_cast<ssize_t>(n);
}

int on_header(nghttp2_session* session, const nghttp2_frame* frame, const uint8_t* name,
              size_t name_size, const uint8_t* value, size_t value_size, uint8_t, void* user_data) {
  auto& upload = *static_cast<Upload*>(user_data);
  // Every header other than :status is ignored, and any status but 200 ends the program.
  if (std::string_view(reinterpret_cast<const char*>(name), name_size) != ":status") return 0;
  if (std::string_view(reinterpret_cast<const char*>(value), value_size) != "200") {
    fail("CONNECT refused");
  }
  upload.ok = true;
  upload.start = Clock::now();
  // Needed because read_body deferred the stream; without it the body would never be sent.
  nghttp2_session_resume_data(session, frame->hd.stream_id);
  return 0;
}

int on_data(nghttp2_session*, uint8_t, int32_t, const uint8_t*, size_t size, void* user_data) {
  // Any non-empty data chunk, on any stream, counts as the answer.
  if (size > 0) static_cast<Upload*>(user_data)->answered = true;
  return 0;
}

}  // namespace

double h2_upload(uint16_t proxy_port, uint16_t target_port, size_t bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(proxy_port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) fail("connect");
  ::fcntl(fd, F_SETFL, O_NONBLOCK);

  Upload upload;
  upload.left = bytes;
  nghttp2_session_callbacks* callbacks;
  nghttp2_session_callbacks_new(&callbacks);
  nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data);
  nghttp2_session_client_new(&upload.session, callbacks, &upload);
  nghttp2_session_callbacks_del(callbacks);
  const nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, 1 << 20}};
  nghttp2_submit_settings(upload.session, NGHTTP2_FLAG_NONE, settings, 1);
  std::string authority = "127.0.0.1:" + std::to_string(target_port);
  auto field = [](std::string_view name, std::string_view value) {
    return nghttp2_nv{reinterpret_cast<uint8_t*>(const_cast<char*>(name.data())),
                      reinterpret_cast<uint8_t*>(const_cast<char*>(value.data())), name.size(),
                      value.size(), NGHTTP2_NV_FLAG_NONE};
  };
  nghttp2_nv head[] = {field(":method", "CONNECT"), field(":authority", authority)};
  nghttp2_data_provider body{};
  body.read_callback = read_body;
  // The request gets no priority spec, and read_body supplies its body.
  upload.stream = nghttp2_submit_request(upload.session, nullptr, head, 2, &body, nullptr);

  std::string out;
  size_t out_sent = 0;
  std::vector<uint8_t> in(1 << 16);
  while (!upload.answered) {
    // New frames are serialized only once the previous batch is fully sent, gathering up to 256
    // KiB so one send carries many frames. A mem_send result of 0 means nothing is ready.
    if (out_sent == out.size()) {
      out.clear();
      out_sent = 0;
      const uint8_t* data;
      ssize_t n;
      while (out.size() < (1 << 18) && (n = nghttp2_session_mem_send(upload.session, &data)) > 0) {
        out.append(reinterpret_cast<const char*>(data), static_cast<size_t>(n));
      }
    }
    // POLLOUT is asked for only while bytes wait to go; otherwise poll would return at once on a
    // writable socket.
    pollfd ready{fd, static_cast<short>(POLLIN | (out_sent < out.size() ? POLLOUT : 0)), 0};
    if (::poll(&ready, 1, -1) < 0) fail("poll");
    if (ready.revents & POLLOUT) {
      // MSG_NOSIGNAL makes a closed peer an error return instead of SIGPIPE. After a short or
      // failed send, the rest is retried on the next wake.
      ssize_t n = ::send(fd, out.data() + out_sent, out.size() - out_sent, MSG_NOSIGNAL);
      if (n > 0) out_sent += static_cast<size_t>(n);
    }
    if (ready.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::recv(fd, in.data(), in.size(), 0);
      // A return of 0 is end of stream. A negative return, such as EAGAIN on the non-blocking
      // socket, is passed over.
      if (n == 0) fail("the proxy closed the connection");
      if (n > 0 &&
          nghttp2_session_mem_recv(upload.session, in.data(), static_cast<size_t>(n)) < 0) {
        fail("HTTP/2 error");
      }
    }
  }
  // Measured from the 200 to the answer, so connecting and the handshake are excluded.
  double seconds = std::chrono::duration<double>(Clock::now() - upload.start).count();
  nghttp2_session_del(upload.session);
  ::close(fd);
  return seconds;
}
