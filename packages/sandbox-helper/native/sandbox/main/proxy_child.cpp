#include "packages/sandbox-helper/native/sandbox/main/proxy_child.hpp"

#include <fmt/format.h>
#include <strings.h>

#include <algorithm>

#include "packages/sandbox-helper/native/sandbox/util/ascii.hpp"
#include "packages/sandbox-helper/native/sandbox/util/sanitize_label.hpp"
#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"
#include "packages/sandbox-helper/native/sandbox/util/utf8.hpp"
#include "platform/environment.hpp"
#include "platform/pipe.hpp"
#include "platform/read_line.hpp"

namespace sandbox {
namespace {

constexpr std::string_view kSessionVariable = "VELTRO_SANDBOX_SESSION_ID";

// The length of the white space character at the start of `text`, or 0.
size_t space_at(std::string_view text) {
  size_t length = utf8_sequence_length(text);
  return length > 0 && is_white_space(decode_utf8(text, length)) ? length : 0;
}

std::vector<std::string_view> words(std::string_view text) {
  std::vector<std::string_view> out;
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < text.size();) {
    size_t n = space_at(text.substr(i));
    if (n > 0) {
      if (start != std::string_view::npos) out.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
      i += n;
    } else {
      if (start == std::string_view::npos) start = i;
      size_t length = utf8_sequence_length(text.substr(i));
      i += length == 0 ? 1 : length;
    }
  }
  if (start != std::string_view::npos) out.push_back(text.substr(start));
  return out;
}

// A 16-bit port as the usual integer parsers read it: an optional "+", then decimal digits.
platform::Result<uint16_t> parse_port(std::string_view word) {
  if (word.empty())
    return platform::fail(proxy_startup_error("cannot parse integer from empty string"));
  if (word[0] == '+') word.remove_prefix(1);
  if (word.empty()) return platform::fail(proxy_startup_error("invalid digit found in string"));
  uint32_t value = 0;
  for (char c : word) {
    if (!is_ascii_digit(c))
      return platform::fail(proxy_startup_error("invalid digit found in string"));
    value = value * 10 + static_cast<uint32_t>(c - '0');
    if (value > 65535) {
      return platform::fail(proxy_startup_error("number too large to fit in target type"));
    }
  }
  return static_cast<uint16_t>(value);
}

std::string_view name_of(std::string_view entry) {
  return entry.substr(0, entry.find('='));
}

std::vector<std::string> proxy_environment(std::string_view session_id,
                                           const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (auto& entry : platform::environment_entries()) {
    std::string_view name = name_of(entry);
    // Replaced in any letter case, as on a system whose variable names ignore case.
    bool same = name.size() == kSessionVariable.size() &&
                ::strncasecmp(name.data(), kSessionVariable.data(), name.size()) == 0;
    bool replaced = std::ranges::any_of(extra, [&](auto& e) { return name_of(e) == name; });
    if (!same && !replaced) env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  env.push_back(std::string(kSessionVariable) + "=" + std::string(session_id));
  return env;
}

}  // namespace

platform::Result<std::pair<uint16_t, uint16_t>> parse_handshake_line(std::string_view line) {
  std::string_view trimmed = trim_white_space(line);
  if (trimmed.starts_with("OK ")) {
    auto ports = words(trimmed.substr(3));
    if (ports.empty()) return platform::fail(proxy_startup_error("proxy startup handshake failed"));
    uint16_t http = TRY(parse_port(ports[0]));
    if (ports.size() == 1) return std::pair<uint16_t, uint16_t>{http, 0};
    uint16_t socks = TRY(parse_port(ports[1]));
    return std::pair<uint16_t, uint16_t>{http, socks};
  }
  if (trimmed.starts_with("ERR ")) {
    return platform::fail(proxy_startup_error(sanitize_label(trimmed.substr(4))));
  }
  return platform::fail(proxy_startup_error("proxy startup handshake failed"));
}

platform::Result<ProxyChild> spawn_proxy_child(std::string_view policy_json,
                                               std::string_view session_id,
                                               const ProxyProgram& program) {
  platform::Path path = program.program;
  if (path.empty()) {
    auto self = platform::current_executable();
    if (!self) return platform::fail(proxy_io_error(self.error().text()));
    path = std::move(*self);
  }
  platform::ProcessSpec spec;
  spec.argv.push_back(path.string());
  for (auto& arg : program.leading_args) spec.argv.push_back(arg);
  spec.argv.insert(spec.argv.end(), {"--run-proxy", "--policy-json", std::string(policy_json)});
  spec.env = proxy_environment(session_id, program.extra_env);

  auto null_device = platform::open_null_device();
  if (!null_device) return platform::fail(proxy_startup_error(null_device.error().text()));
  auto output = platform::make_pipe();
  if (!output) return platform::fail(proxy_startup_error(output.error().text()));
  bool debug = platform::environment_variable("SBX_DEBUG").has_value();
  int error_output = program.stderr_fd >= 0 ? program.stderr_fd : debug ? 2 : null_device->get();
  spec.stdio = {null_device->get(), output->write.get(), error_output};

  auto started = platform::start_process(spec);
  if (!started) {
    return platform::fail(proxy_startup_error(
        fmt::format("{} (os error {})", started.error().message, started.error().code)));
  }
  // From here on, returning an error drops the process, which kills and reaps it. Only the
  // proxy holds the write end now, so its end is seen at once.
  platform::ChildProcess process = std::move(*started);
  output->write.reset();

  auto deadline = std::chrono::steady_clock::now() + program.timeout;
  auto read = platform::read_first_line(output->read.get(), deadline, kMaxHandshakeLine);
  output->read.reset();  // nothing after the first line is read
  if (!read) return platform::fail(proxy_startup_error(read.error().text()));
  using End = platform::FirstLine::End;
  if (read->end == End::timeout)
    return platform::fail(proxy_startup_error("proxy startup timeout"));
  if (read->end == End::too_long) {
    return platform::fail(proxy_startup_error("proxy startup handshake line too long"));
  }
  if (!is_utf8(read->bytes)) {
    return platform::fail(proxy_startup_error("stream did not contain valid UTF-8"));
  }
  auto [http_port, socks_port] = TRY(parse_handshake_line(read->bytes));
  return ProxyChild{std::move(process), http_port, socks_port};
}

}  // namespace sandbox
