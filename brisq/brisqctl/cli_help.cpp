/*
 * Renders the help pages and usage lines from a CliDefinition as plain text at a fixed width.
 * command_help lists each subcommand plus a built-in `help` entry in one padded column.
 * subcommand_help turns each OptionSpec into a row of its flags and help text, extends that text
 * with the default and the possible filter values, adds an -h row, then aligns and word-wraps all
 * rows. help_command_help describes the `help` subcommand itself.
 */
#include "brisq/brisqctl/cli_help.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace brisqctl {
namespace {

constexpr size_t kHelpWidth = 100;

constexpr std::string_view kHelpCommandAbout =
    "Print this message or the help of the given subcommand(s)";

}  // namespace

std::string option_display(const OptionSpec& option) {
  return fmt::format("--{} <{}>", option.long_name, option.value_name);
}

std::string possible_values() {
  return fmt::format("[possible values: {}]", fmt::join(brisq::filter_kind_names, ", "));
}

std::string command_usage_line(std::string_view program) {
  return fmt::format("{} <COMMAND>", program);
}

std::string subcommand_usage_line(std::string_view program, const CommandSpec& subcommand) {
  return fmt::format("{} {} [OPTIONS]", program, subcommand.name);
}

std::string command_help(std::string_view program, const CliDefinition& definition) {
  std::string out =
      fmt::format("{}\n\nUsage: {}\n\nCommands:\n", definition.about, command_usage_line(program));
  size_t width = 0;
  for (auto& sub : definition.subcommands) width = std::max(width, sub.name.size());
  // The `help` entry is appended after the loop, so the name column must also fit its name.
  width = std::max(width, std::string_view("help").size());
  for (auto& sub : definition.subcommands) {
    out += fmt::format("  {:<{}}  {}\n", sub.name, width, sub.about);
  }
  out += fmt::format("  {:<{}}  {}\n", "help", width, kHelpCommandAbout);
  out += "\nOptions:\n  -h, --help  Print help\n";
  return out;
}

std::string subcommand_help(std::string_view program, const CommandSpec& subcommand) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (auto& option : subcommand.options) {
    std::string help(option.help);
    auto append = [&](std::string_view text) {
      if (!help.empty()) help += ' ';
      help += text;
    };
    // append puts a space only after existing text, so an option with empty help starts directly
    // with "[default: ...]".
    if (!option.default_value.empty()) append(fmt::format("[default: {}]", option.default_value));
    if (option.type == ValueType::filter_kind) append(possible_values());
    // The left column joins the option's short name with option_display, the same form that errors
    // use.
    rows.emplace_back(fmt::format("-{}, {}", option.short_name, option_display(option)), help);
  }
  rows.emplace_back("-h, --help", "Print help");
  size_t width = 0;
  for (auto& row : rows) width = std::max(width, row.first.size());
  std::string out = fmt::format("{}\n\nUsage: {}\n\nOptions:\n", subcommand.about,
                                subcommand_usage_line(program, subcommand));
  // Help texts wrap at word boundaries within 100 columns, under their own column.
  const size_t column = width + 4;
  // The text never gets less than 20 columns of room and then runs past column 100; a widest flag
  // text of 30 gives column 34 and room 66.
  const size_t room = kHelpWidth > column + 20 ? kHelpWidth - column : 20;
  for (auto& [spec, help] : rows) {
    // Two spaces, the padded flags and two more spaces make exactly `column` characters, so
    // continuation lines indented by `column` spaces line up under the first.
    std::string line = fmt::format("  {:<{}}  ", spec, width);
    size_t used = 0;
    size_t start = 0;
    while (start < help.size()) {
      size_t end = help.find(' ', start);
      if (end == std::string::npos) end = help.size();
      std::string_view word(help.data() + start, end - start);
      // A word longer than room is still placed, alone on its line, because a break happens only
      // once a word is already on the line.
      if (used > 0 && used + 1 + word.size() > room) {
        line += '\n' + std::string(column, ' ');
        used = 0;
      } else if (used > 0) {
        line += ' ';
        ++used;
      }
      line += word;
      used += word.size();
      start = end + 1;
    }
    while (line.ends_with(' ')) line.pop_back();
    out += line + '\n';
  }
  return out;
}

std::string help_command_help(std::string_view program) {
  return fmt::format(
      "{}\n\nUsage: {} help [COMMAND]...\n\nArguments:\n  [COMMAND]...  Print help for the "
      "subcommand(s)\n",
      kHelpCommandAbout, program);
}

}  // namespace brisqctl
