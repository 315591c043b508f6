#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "brisq/indexing/filter.hpp"

// The command line of brisqctl: one command, one subcommand `build` with five options.
// Hand-written so that help, usage and error texts and the exit statuses are exactly ours.
namespace brisqctl {

// The values of `build`.
struct Build {
  std::filesystem::path worktree = ".";
  std::optional<std::string> commit;
  std::optional<std::filesystem::path> cache_path;
  std::optional<brisq::FilterKind> filter;
  std::optional<uint64_t> memory_limit;
};

// A command line that ends the process without a build: help (status 0, standard
// output) or a usage error (status 2, standard error).
struct CliExit {
  int status = 2;
  std::string text;
  bool to_stdout = false;
};

enum class ValueType { path, text, filter_kind, u64 };

// A value read from the command line, of its option's ValueType in this order.
using OptionValue = std::variant<std::filesystem::path, std::string, brisq::FilterKind, uint64_t>;

// One option of a subcommand: how the help shows it, and where its value goes.
struct OptionSpec {
  std::string_view id;
  char short_name;
  std::string_view long_name;
  std::string_view value_name;
  ValueType type;
  std::string_view help;
  std::string_view default_value;  // empty: none
  void (*store)(Build&, OptionValue);
};

struct CommandSpec {
  std::string_view name;
  std::string_view about;
  std::vector<OptionSpec> options;
};

// The definition of the program's command and its subcommands, made afresh on each call.
struct CliDefinition {
  std::string_view name;
  std::string_view about;
  std::vector<CommandSpec> subcommands;
};
CliDefinition build_cli_command();

// Parses argv (argv[0] names the program in the usage texts).
std::variant<Build, CliExit> parse_command_line(std::span<const std::string> argv);

}  // namespace brisqctl
