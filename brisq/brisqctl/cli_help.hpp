#pragma once

#include <string>
#include <string_view>

#include "brisq/brisqctl/cli.hpp"

// The texts of the command line that do not depend on what went wrong: the help pages,
// the usage lines and how errors name an option.
namespace brisqctl {

// "--worktree <WORKTREE>": an option as errors and the help show it.
std::string option_display(const OptionSpec& option);

// "[possible values: no-filter, ...]": what --filter takes.
std::string possible_values();

// "brisqctl <COMMAND>" and "brisqctl build [OPTIONS]", named by the program's file name.
std::string command_usage_line(std::string_view program);
std::string subcommand_usage_line(std::string_view program, const CommandSpec& subcommand);

// The help of the command, of one subcommand and of the `help` subcommand.
std::string command_help(std::string_view program, const CliDefinition& definition);
std::string subcommand_help(std::string_view program, const CommandSpec& subcommand);
std::string help_command_help(std::string_view program);

}  // namespace brisqctl
