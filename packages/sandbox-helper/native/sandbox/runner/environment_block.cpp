/*
 * Turns an EnvironmentMap into the zero-terminated UTF-16 block a started program receives, checks
 * each entry's length against the platform's limit before that, and reads a block back into UTF-8
 * entries. compare_env_names and build_environment_block share one ordering through SortKey, so
 * names sorted with the first come out in the block's order.
 */
#include "packages/sandbox-helper/native/sandbox/runner/environment_block.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "packages/sandbox-helper/native/sandbox/util/unicode_text.hpp"
#include "platform/child_process.hpp"
#include "platform/utf8.hpp"

namespace sandbox {
namespace {

// The full upper-case form decides first and the name itself only on a tie, so PATH and Path stay
// two entries in a fixed order ('A' is 0x41, 'a' is 0x61).
struct SortKey {
  std::string upper;
  std::string_view name;
  bool operator<(const SortKey& other) const {
    if (upper != other.upper) return upper < other.upper;
    return name < other.name;
  }
};

}  // namespace

bool compare_env_names(std::string_view a, std::string_view b) {
  return SortKey{to_upper_full(a), a} < SortKey{to_upper_full(b), b};
}

platform::Status check_entry_lengths(const EnvironmentMap& env) {
  const size_t longest = platform::longest_start_string();
  for (const auto& [name, value] : env.entries()) {
    // The 1 counts the "=" between name and value: a 4-byte name with a 10-byte value is 15 bytes.
    const size_t length = name.size() + 1 + value.size();
    if (length > longest) {
      return platform::fail(
          fmt::format("Environment variable {} is too long for the command: {} bytes with its "
                      "name, the launcher's additions included; the system takes at most {}",
                      name, length, longest));
    }
  }
  return {};
}

std::u16string build_environment_block(const EnvironmentMap& env) {
  // One key per entry, made once: the upper-case mapping is the costly part.
  std::vector<std::pair<SortKey, const std::string*>> sorted;
  for (const auto& [name, value] : env.entries()) {
    sorted.emplace_back(SortKey{to_upper_full(name), name}, &value);
  }
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& x, const auto& y) { return x.first < y.first; });

  std::u16string block;
  for (const auto& [key, value] : sorted) {
    // The map holds UTF-8 texts only; the lossy form just keeps that promise visible.
    block += *to_utf16(platform::utf8_lossy(std::string(key.name) + "=" + *value));
    block += u'\0';
  }
  block += u'\0';
  return block;
}

std::vector<std::string> environment_block_entries(std::u16string_view block) {
  std::vector<std::string> entries;
  // For "A=1\0\0" the first pass takes "A=1" and drops 4 units, leaving "\0", whose leading zero
  // ends the loop.
  while (!block.empty() && block.front() != u'\0') {
    size_t end = block.find(u'\0');
    entries.push_back(from_utf16(block.substr(0, end)));
    // When no zero is left, end is npos: substr took the rest and the whole view is dropped, which
    // ends the loop.
    block.remove_prefix(end == std::u16string_view::npos ? block.size() : end + 1);
  }
  return entries;
}

}  // namespace sandbox
