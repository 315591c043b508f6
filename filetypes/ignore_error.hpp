#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/error.hpp"

namespace filetypes {

// The error of the file-type module. Of its variants only InvalidDefinition,
// UnrecognizedFileType and Glob are produced here; the others complete the family
// that ignore-file handling shares.
class IgnoreError {
 public:
  struct Partial {
    std::vector<IgnoreError> errors;
  };
  struct WithLineNumber {
    uint64_t line;
    std::shared_ptr<const IgnoreError> err;
  };
  struct WithPath {
    std::string path;
    std::shared_ptr<const IgnoreError> err;
  };
  struct WithDepth {
    std::size_t depth;
    std::shared_ptr<const IgnoreError> err;
  };
  struct Loop {
    std::string ancestor;
    std::string child;
  };
  struct Io {
    platform::Error error;
  };
  struct Glob {
    std::optional<std::string> glob;
    std::string err;
  };
  struct UnrecognizedFileType {
    std::string name;
  };
  struct InvalidDefinition {};

  using Variant = std::variant<Partial, WithLineNumber, WithPath, WithDepth, Loop, Io, Glob,
                               UnrecognizedFileType, InvalidDefinition>;

  template <class V>
  requires std::is_constructible_v<Variant, V&&> IgnoreError(V&& v) : v_(std::forward<V>(v)) {}

  const Variant& variant() const { return v_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&v_);
  }

  // What a user is shown.
  std::string text() const;
  // A one-phrase summary.
  std::string description() const;
  // The variant's name and fields.
  std::string debug() const;

 private:
  Variant v_;
};

template <class T>
using Result = std::expected<T, IgnoreError>;

inline std::unexpected<IgnoreError> fail(IgnoreError error) {
  return std::unexpected<IgnoreError>(std::move(error));
}

}  // namespace filetypes
