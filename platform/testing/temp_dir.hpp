#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/error.hpp"

namespace platform::testing {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it when it goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/veltro-test-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) fatal("mkdtemp failed");
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::testing
