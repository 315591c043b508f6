#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/error.hpp"
#include "platform/held_dir.hpp"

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
  // The folder held open, for the calls that make their files relative to it.
  HeldDir held() const {
    auto held = HeldDir::open(path_);
    if (!held) fatal("cannot open the temporary directory");
    return std::move(*held);
  }
  std::filesystem::path operator/(const std::filesystem::path& child) const {
    return path_ / child;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace platform::testing
