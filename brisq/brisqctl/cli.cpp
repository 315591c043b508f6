/*
 * Parses brisqctl's command line into either a Build holding the option values or a CliExit
 * holding an exit code and its text. Parser keeps the program name, taken as argv[0] after its
 * last '/', and a view of the remaining words. run examines the first word and hands off to
 * parse_build, help_command or an error. parse_build matches each word against the option table
 * from build_cli_command. read_value then checks the word against the entry's value type, and the
 * entry's assign stores it in the matching Build field. Every usage error goes through UsageError
 * and exits with code 2; help requests exit with 0.
 */
#include "brisq/brisqctl/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "brisq/brisqctl/cli_help.hpp"
#include "brisq/brisqctl/similar_name.hpp"
#include "platform/error.hpp"
#include "platform/utf8.hpp"

namespace brisqctl {
namespace {

// Long help for --memory-limit, attached to the memory_limit entry in build_cli_command.
constexpr std::string_view kMemoryLimitHelp =
    "Memory limit in megabytes for building the index. Uses disk spilling for memory-bounded "
    "indexing. This is useful for very large repositories that would otherwise exhaust available "
    "memory. Defaults to 25% of total system RAM, at most 512 MB when the cache disk has room for "
    "the spill. Very low values are clamped to a minimum to prevent pathological behavior";

constexpr std::string_view kCommitHelp =
    "Git commit SHA to index (defaults to HEAD): the full 40-digit hexadecimal id, not an "
    "abbreviation or a branch name";

constexpr std::string_view kCachePathHelp =
    "Folder of the index cache, which holds one index per commit. A given folder must exist: it "
    "is used as it is and not created. Defaults to veltro/brisq in the repository's Git "
    "directory (linked worktrees share their main repository's), created when missing";

constexpr std::string_view kFilterHelp =
    "Which files of the commit to index: no-filter keeps every file (the default); "
    "hidden-file-filter leaves out every path with a file or folder name that starts with \".\"; "
    "ripgrep-default-filter leaves those out too and keeps only files whose name matches a "
    "built-in file type (*.cpp, *.py, *.md, Makefile, ...). An index already in the cache for "
    "the commit is reused whatever filter built it";

// One error in the parser's layout: the message, value lists, tips, the usage line
// and the pointer to --help.
struct UsageError {
  std::string message;
  std::vector<std::string> notes = {};
  std::vector<std::string> tips = {};
  std::string usage = {};  // empty: no usage line

  // Lays out the parts in order: the message; each note indented by two spaces; a blank line
  // before any tips; the usage line after one more blank line; and the --help pointer. With only a
  // message "x" and a usage line, the result is "error: x\n\nUsage: ...\n\nFor more information,
  // try '--help'.\n".
  CliExit exit() const {
    std::string out = "error: " + message;
    for (auto& note : notes) out += "\n  " + note;
    if (!tips.empty()) out += '\n';
    for (auto& tip : tips) out += "\n  tip: " + tip;
    if (!usage.empty()) out += "\n\nUsage: " + usage;
    out += "\n\nFor more information, try '--help'.\n";
    return CliExit{2, std::move(out), false};
  }
};

// Decimal u64 with an optional leading "+", read left to right like the usual
// integer parsers so the first problem met is the one reported.
std::variant<uint64_t, std::string_view> parse_u64(std::string_view text) {
  if (text.empty()) return "cannot parse integer from empty string";
  // A lone "+" becomes empty here and is reported as an invalid digit rather than as an empty
  // string.
  if (text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return "invalid digit found in string";
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return "invalid digit found in string";
    // Checks before multiplying that value * 10 + digit stays within UINT64_MAX. With value
    // 1844674407370955161, digit 5 passes because (max − 5) / 10 is 1844674407370955161, and the
    // result is exactly UINT64_MAX. Digit 6 fails because (max − 6) / 10 is 1844674407370955160.
    if (value > (UINT64_MAX - static_cast<uint64_t>(c - '0')) / 10) {
      return "number too large to fit in target type";
    }
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

class Parser {
 public:
  // When argv is empty, or argv[0] ends in '/', the name stays "brisqctl". args_ is a view into
  // argv, so argv must outlive the parser.
  Parser(std::span<const std::string> argv) : definition_(build_cli_command()) {
    program_ = "brisqctl";
    if (!argv.empty()) {
      std::string_view first = argv[0];
      auto slash = first.find_last_of('/');
      if (slash != std::string_view::npos) first.remove_prefix(slash + 1);
      if (!first.empty()) program_ = first;
      args_ = argv.subspan(1);
    }
  }

  std::variant<Build, CliExit> run() {
    // No arguments at all prints the main help, but as exit code 2.
    if (args_.empty()) return CliExit{2, main_help(), false};
    // Every branch below returns, so only the first argument is ever examined here.
    for (size_t i = 0; i < args_.size(); ++i) {
      std::string_view arg = args_[i];
      // A bare "--" ends option parsing, so the word after it is reported as unexpected rather
      // than read as a subcommand. With nothing after it, the subcommand is reported as missing.
      if (arg == "--") {
        if (i + 1 == args_.size()) return missing_subcommand();
        return unexpected(args_[i + 1], top_usage_line());
      }
      if (arg.starts_with("--")) {
        // The name stops at the first '='. For "--foo=1", find gives 5 and the length is 3, so the
        // name is "foo"; "--help=x" still counts as help.
        auto name =
            arg.substr(2, arg.find('=') == std::string_view::npos ? arg.npos : arg.find('=') - 2);
        if (name == "help") return CliExit{0, main_help(), true};
        return unknown_long(name, {"help"}, top_usage_line());
      }
      if (arg.size() > 1 && arg[0] == '-') {
        // Only the first letter of a short flag counts: "-hx" is help, and "-xy" reports "-x".
        if (arg[1] == 'h') return CliExit{0, main_help(), true};
        return unexpected(arg.substr(0, 2), top_usage_line());
      }
      if (arg == "build") return parse_build(i + 1);
      if (arg == "help") return help_command(i + 1);
      return unrecognized_subcommand(arg);
    }
    return missing_subcommand();
  }

 private:
  const CommandSpec& build_spec() const { return definition_.subcommands.front(); }
  std::string top_usage_line() const { return command_usage_line(program_); }
  std::string build_usage_line() const { return subcommand_usage_line(program_, build_spec()); }
  std::string main_help() const { return command_help(program_, definition_); }
  std::string build_help() const { return subcommand_help(program_, build_spec()); }

  // "help" alone shows the main help, and "help build" or "help help" shows that command's help.
  // Anything else is an unrecognized subcommand naming the word at fault: "help foo" names "foo",
  // and "help build x" names "x".
  CliExit help_command(size_t next) const {
    if (next == args_.size()) return CliExit{0, main_help(), true};
    std::string_view name = args_[next];
    if (name == "build" && next + 1 == args_.size()) return CliExit{0, build_help(), true};
    if (name == "help" && next + 1 == args_.size())
      return CliExit{0, help_command_help(program_), true};
    return unrecognized_subcommand(next + 1 < args_.size() && (name == "build" || name == "help")
                                       ? std::string_view(args_[next + 1])
                                       : name);
  }

  CliExit unexpected(std::string_view arg, std::string usage,
                     std::vector<std::string> tips = {}) const {
    return UsageError{
        fmt::format("unexpected argument '{}' found", arg), {}, std::move(tips), std::move(usage)}
        .exit();
  }

  CliExit unknown_long(std::string_view name, std::vector<std::string_view> known,
                       std::string usage) const {
    std::vector<std::string> tips;
    // A tip appears only when most_similar finds a close known name. The reported argument gets
    // its "--" back.
    if (auto similar = most_similar(name, known)) {
      tips.push_back(fmt::format("a similar argument exists: '--{}'", *similar));
    }
    return unexpected(fmt::format("--{}", name), std::move(usage), std::move(tips));
  }

  CliExit unrecognized_subcommand(std::string_view name) const {
    std::vector<std::string> tips;
    constexpr std::array<std::string_view, 2> kSubcommands = {"build", "help"};
    if (auto similar = most_similar(name, kSubcommands)) {
      tips.push_back(fmt::format("a similar subcommand exists: '{}'", *similar));
    }
    return UsageError{
        fmt::format("unrecognized subcommand '{}'", name), {}, std::move(tips), top_usage_line()}
        .exit();
  }

  CliExit missing_subcommand() const {
    return UsageError{fmt::format("'{}' requires a subcommand but one was not provided", program_),
                      {"[subcommands: build, help]"},
                      {},
                      top_usage_line()}
        .exit();
  }

  // Every word after "build" must be an option, with its value either attached or as the next
  // word. Positional words are not accepted, and after "--" every word is reported as unexpected.
  std::variant<Build, CliExit> parse_build(size_t i) const {
    const CommandSpec& build = build_spec();
    Build values;
    // seen is indexed like build.options, so an option is caught on its second use whichever
    // spelling, long or short, was used each time.
    std::vector<bool> seen(build.options.size(), false);
    bool positional_only = false;
    for (; i < args_.size(); ++i) {
      std::string_view arg = args_[i];
      if (!positional_only && arg == "--") {
        positional_only = true;
        continue;
      }
      // A single "-", or any word that does not start with '-', is reported as an unexpected
      // argument.
      if (positional_only || arg.size() < 2 || arg[0] != '-') {
        return unexpected(arg, build_usage_line());
      }
      const OptionSpec* option = nullptr;
      std::optional<std::string_view> attached;
      if (arg.starts_with("--")) {
        std::string_view name = arg.substr(2);
        if (auto eq = name.find('='); eq != std::string_view::npos) {
          attached = name.substr(eq + 1);
          name = name.substr(0, eq);
        }
        // --help is checked before the table lookup, so it is accepted even though no entry in the
        // table is named help.
        if (name == "help") return CliExit{0, build_help(), true};
        auto found = std::ranges::find(build.options, name, &OptionSpec::long_name);
        if (found == build.options.end()) {
          std::vector<std::string_view> known;
          for (auto& candidate : build.options) known.push_back(candidate.long_name);
          // "help" joins the candidates so that a mistyped --help can be suggested too.
          known.push_back("help");
          return unknown_long(name, known, build_usage_line());
        }
        option = &*found;
      } else {
        char letter = arg[1];
        if (letter == 'h') return CliExit{0, build_help(), true};
        auto found = std::ranges::find(build.options, letter, &OptionSpec::short_name);
        if (found == build.options.end()) return unexpected(arg.substr(0, 2), build_usage_line());
        option = &*found;
        // A short value may be glued on, with or without '=': "-C/x" and "-C=/x" both give "/x".
        if (arg.size() > 2) attached = arg.substr(arg[2] == '=' ? 3 : 2);
      }

      // The option's position in the table, found by pointer arithmetic on the contiguous options
      // vector; it indexes seen.
      size_t index = static_cast<size_t>(option - build.options.data());
      if (seen[index]) {
        return UsageError{
            fmt::format("the argument '{}' cannot be used multiple times", option_display(*option)),
            {},
            {},
            build_usage_line()}
            .exit();
      }
      seen[index] = true;

      std::string_view value;
      if (attached) {
        value = *attached;
      } else if (i + 1 < args_.size() && !looks_like_option(args_[i + 1])) {
        value = args_[++i];
      } else {
        return empty_value(*option);
      }
      auto read = read_value(*option, value);
      if (auto* exit = std::get_if<CliExit>(&read)) return std::move(*exit);
      // The entry's store function writes the value into its Build field; assign takes the value
      // out of the variant as that field's type.
      option->store(values, std::get<OptionValue>(std::move(read)));
    }
    return values;
  }

  static bool looks_like_option(std::string_view arg) { return arg.size() > 1 && arg[0] == '-'; }

  CliExit empty_value(const OptionSpec& option) const {
    UsageError error{
        fmt::format("a value is required for '{}' but none was supplied", option_display(option))};
    if (option.type == ValueType::filter_kind) error.notes.push_back(possible_values());
    return error.exit();
  }

  // The value of `option` in `text`, or the usage error that rejects it.
  std::variant<OptionValue, CliExit> read_value(const OptionSpec& option,
                                                std::string_view text) const {
    // A path is any bytes; every other value is text.
    if (option.type != ValueType::path && !platform::is_utf8(text)) {
      // Paths keep their raw bytes. Every other type is refused on invalid UTF-8 before its own
      // checks run.
      return UsageError{
          "invalid UTF-8 was detected in one or more arguments", {}, {}, build_usage_line()}
          .exit();
    }
    switch (option.type) {
      case ValueType::path:
        // An empty path or filter counts as a missing value, while empty text for a text option is
        // stored as given.
        if (text.empty()) return empty_value(option);
        return OptionValue{std::filesystem::path{std::string(text)}};
      case ValueType::text:
        return OptionValue{std::string(text)};
      case ValueType::filter_kind: {
        if (text.empty()) return empty_value(option);
        if (auto kind = brisq::parse_filter_kind(text)) return OptionValue{*kind};
        UsageError error{fmt::format("invalid value '{}' for '{}'", text, option_display(option)),
                         {possible_values()}};
        // For an unknown filter name, the possible values are listed and the closest known name,
        // if there is one, is offered as a tip.
        if (auto similar = most_similar(text, brisq::filter_kind_names)) {
          error.tips.push_back(fmt::format("a similar value exists: '{}'", *similar));
        }
        return error.exit();
      }
      case ValueType::u64: {
        auto parsed = parse_u64(text);
        if (auto* number = std::get_if<uint64_t>(&parsed)) return OptionValue{*number};
        // The reason from parse_u64 is appended; for the text "12x", it is "invalid digit found in
        // string".
        return UsageError{fmt::format("invalid value '{}' for '{}': {}", text,
                                      option_display(option), std::get<std::string_view>(parsed))}
            .exit();
      }
    }
    // Every handled case returns, so control reaches this line only for a type value outside the
    // switch.
    platform::fatal("an option of no known value type");
  }

  CliDefinition definition_;
  std::string program_;
  std::span<const std::string> args_;
};

// Unwrapped strips one std::optional, so assign gets the value's own type for optional and plain
// fields alike.
template <class T>
struct Unwrapped {
  using type = T;
};
template <class T>
struct Unwrapped<std::optional<T>> {
  using type = T;
};

// Stores an option's value in the field of Build that run_cli reads.
template <auto field>
void assign(Build& build, OptionValue value) {
  using Field = std::remove_reference_t<decltype(build.*field)>;
  // std::get throws std::bad_variant_access when the value held is not the field's type, so each
  // table entry's ValueType must agree with its field.
  build.*field = std::get<typename Unwrapped<Field>::type>(std::move(value));
}

}  // namespace

// Each entry gives a name, a short letter, a long name, a placeholder, a value type, help text, a
// text field and the assign that stores the value. The entries' order is the order that seen in
// parse_build follows.
CliDefinition build_cli_command() {
  return CliDefinition{
      "brisqctl",
      "Brisq index management tool",
      {CommandSpec{"build",
                   "Build a fresh index from a git commit",
                   {
                       {"worktree", 'w', "worktree", "WORKTREE", ValueType::path,
                        "Repository worktree path", ".", &assign<&Build::worktree>},
                       {"commit", 'c', "commit", "COMMIT", ValueType::text, kCommitHelp, "",
                        &assign<&Build::commit>},
                       {"cache_path", 'C', "cache-path", "CACHE_PATH", ValueType::path,
                        kCachePathHelp, "", &assign<&Build::cache_path>},
                       {"filter", 'f', "filter", "FILTER", ValueType::filter_kind, kFilterHelp, "",
                        &assign<&Build::filter>},
                       {"memory_limit", 'M', "memory-limit", "MB", ValueType::u64, kMemoryLimitHelp,
                        "", &assign<&Build::memory_limit>},
                   }}},
  };
}

// Each call builds a fresh Parser, whose view of argv lasts only while run executes.
std::variant<Build, CliExit> parse_command_line(std::span<const std::string> argv) {
  return Parser(argv).run();
}

}  // namespace brisqctl
