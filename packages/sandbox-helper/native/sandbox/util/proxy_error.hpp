#pragma once

#include <string>

#include "platform/error.hpp"

namespace sandbox {

// The error of the proxy side: a kind and one text. Its display form is what the launcher's
// "ERR " line and messages and the HTTP proxy's error answers show.
class ProxyError {
 public:
  enum class Kind { io, startup, policy, request };

  ProxyError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  static ProxyError io(std::string text) { return {Kind::io, std::move(text)}; }
  static ProxyError startup(std::string text) { return {Kind::startup, std::move(text)}; }
  static ProxyError policy(std::string text) { return {Kind::policy, std::move(text)}; }
  static ProxyError request(std::string text) { return {Kind::request, std::move(text)}; }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }
  // "proxy io error: {}", "proxy startup failed: {}", "proxy policy error: {}",
  // "proxy request error: {}", with the text unchanged.
  std::string display() const;
  // As an error value whose text is the display form.
  platform::Error to_error() const { return platform::Error(display()); }

  bool operator==(const ProxyError&) const = default;

 private:
  Kind kind_;
  std::string text_;
};

template <class T>
using ProxyResult = std::expected<T, ProxyError>;

}  // namespace sandbox
