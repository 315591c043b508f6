#pragma once

// The decision log as a test reads it: one JSON record a line.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/testing/loopback.hpp"
#include "platform/files.hpp"

namespace sandbox::testing {

// The records of the decision log at `path`, once it holds at least `count` (fewer after a
// minute: a hang guard).
inline std::vector<nlohmann::json> read_decision_records(const std::filesystem::path& path,
                                                         size_t count) {
  std::vector<nlohmann::json> records;
  eventually([&] {
    records.clear();
    std::string text = platform::read_file(path).value_or("");
    for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1) {
      records.push_back(nlohmann::json::parse(text.substr(start, end - start)));
    }
    return records.size() >= count;
  });
  return records;
}

}  // namespace sandbox::testing
