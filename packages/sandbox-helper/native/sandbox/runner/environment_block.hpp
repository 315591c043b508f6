#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/runner/environment_map.hpp"
#include "platform/error.hpp"

// The environment block: what the command is started with.
//
// Layout (16-bit units, UTF-16): for each variable in name order, NAME "=" value and one
// zero unit; after the last one more zero unit. Example for the map {b: "2", A: "1"}:
//
//   'A' '=' '1' 0  'b' '=' '2' 0  0        (9 units)
//
// Names sort by their Unicode full upper-case forms compared as UTF-8 bytes, then, for
// names equal that way, by the names themselves: PATH sorts right before Path.
namespace sandbox {

// Whether name `a` sorts strictly before name `b`.
bool compare_env_names(std::string_view a, std::string_view b);

// Fails, naming the variable and the entry's length, when an entry "NAME=value" of the map is
// longer than a started program may be handed (platform::longest_start_string): the
// command could not start with it.
platform::Status check_entry_lengths(const EnvironmentMap& env);

// The block of the map; its size() is the length in units, terminators included.
std::u16string build_environment_block(const EnvironmentMap& env);

// The block's entries back as UTF-8 "NAME=value" texts, in block order.
std::vector<std::string> environment_block_entries(std::u16string_view block);

}  // namespace sandbox
