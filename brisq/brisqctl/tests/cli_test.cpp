/*
 * Tests the brisqctl command-line parser by feeding argument vectors to parse_command_line and
 * checking either the Build it returns or the CliExit it returns instead. Three helpers prepend a
 * program path and unwrap that variant. When the wrong alternative comes back they record a
 * non-fatal failure rather than aborting the test. The cases pin the accepted spelling of each
 * option, the exact text, status and stream of every usage error and help page, the program name
 * shown in usage lines, and the similarity scoring behind the "similar ... exists" tips.
 */
#include "brisq/brisqctl/cli.hpp"

#include <gtest/gtest.h>

#include "brisq/brisqctl/similar_name.hpp"

namespace brisqctl {
namespace {

// Prepends a fixed argv[0] because parse_command_line takes the whole vector, program name
// included. Its file name, "brisqctl", is what the expected usage lines below show.
std::variant<Build, CliExit> parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/bin/brisqctl");
  return parse_command_line(args);
}

// Returns the parsed Build. On a CliExit it reports the exit text as a failure and returns a
// default Build, so the remaining checks still run.
Build parse_build(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (auto* exit = std::get_if<CliExit>(&result)) ADD_FAILURE() << exit->text;
  return std::get_if<Build>(&result) ? std::get<Build>(result) : Build{};
}

// The mirror of parse_build: returns the CliExit, or records "parsed as a build" and returns a
// default CliExit.
CliExit parse_exit(std::vector<std::string> args) {
  auto result = parse(std::move(args));
  if (!std::get_if<CliExit>(&result)) {
    ADD_FAILURE() << "parsed as a build";
    return {};
  }
  return std::get<CliExit>(result);
}

TEST(Cli, AcceptedForms) {
  // With only the subcommand given, worktree defaults to "." and commit, cache_path, filter and
  // memory_limit all stay empty.
  Build defaults = parse_build({"build"});
  EXPECT_EQ(defaults.worktree, ".");
  EXPECT_FALSE(defaults.commit || defaults.cache_path || defaults.filter || defaults.memory_limit);

  // Mixes every value form: a separate word (-w /r), long with "=" (--commit=ABC), short with the
  // value glued on (-C/c), short with "=" (-f=...), and a leading plus on a number, which still
  // parses to 512.
  Build all = parse_build({"build", "-w", "/r", "--commit=ABC", "-C/c", "-f=hidden-file-filter",
                           "--memory-limit", "+512"});
  EXPECT_EQ(all.worktree, "/r");
  EXPECT_EQ(all.commit, "ABC");
  EXPECT_EQ(all.cache_path, "/c");
  EXPECT_EQ(all.filter, brisq::FilterKind::hidden_file_filter);
  EXPECT_EQ(all.memory_limit, 512u);

  // Any UTF-8 is a commit here, the empty text too; "-" alone is a value, not an option.
  EXPECT_EQ(parse_build({"build", "--commit="}).commit, "");
  EXPECT_EQ(parse_build({"build", "-c", "zz"}).commit, "zz");
  EXPECT_EQ(parse_build({"build", "-w", "-"}).worktree, "-");
  // Paths need not be text.
  EXPECT_EQ(parse_build({"build", "-w", "a\xff"}).worktree, "a\xff");
  // 18446744073709551615 is UINT64_MAX, the largest limit accepted; the next integer up is
  // rejected with "number too large" in the error cases.
  EXPECT_EQ(parse_build({"build", "-M", "18446744073709551615"}).memory_limit, UINT64_MAX);
  // Round trip: each name in filter_kind_names parses to a kind whose filter_kind_name gives back
  // that same name.
  for (auto name : brisq::filter_kind_names) {
    auto kind = parse_build({"build", "--filter", std::string(name)}).filter;
    ASSERT_TRUE(kind);
    EXPECT_EQ(brisq::filter_kind_name(*kind), name);
  }
}

// Appended to every usage-error text checked below, after the case's own expected text.
constexpr std::string_view kTryHelp = "\n\nFor more information, try '--help'.\n";
constexpr std::string_view kBuildUsage = "\n\nUsage: brisqctl build [OPTIONS]";

TEST(Cli, UsageErrorsAreExactAndExitTwo) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const std::string build_usage(kBuildUsage);
  const std::string top_usage = "\n\nUsage: brisqctl <COMMAND>";
  const std::string values =
      "\n  [possible values: no-filter, hidden-file-filter, ripgrep-default-filter]";
  // Each case holds the arguments after the program name and the expected text without the
  // kTryHelp tail. A 40-digit hex word is still an unexpected positional, and after "--" even "x"
  // is one. An empty value for -w or --cache-path counts as a missing value. "-M -5" also reads as
  // a missing value, while "-M=-5" reaches the number parser. Missing-value and invalid-value
  // errors carry no usage line; unknown arguments and subcommands do.
  const std::vector<Case> cases = {
      {{"build", "0123456789abcdef0123456789abcdef01234567"},
       "error: unexpected argument '0123456789abcdef0123456789abcdef01234567' found" + build_usage},
      {{"build", "--", "x"}, "error: unexpected argument 'x' found" + build_usage},
      {{"build", "-x"}, "error: unexpected argument '-x' found" + build_usage},
      {{"build", "--worktre=a"},
       "error: unexpected argument '--worktre' found\n\n  tip: a similar argument exists: "
       "'--worktree'" +
           build_usage},
      {{"build", "-w", "a", "--worktree", "b"},
       "error: the argument '--worktree <WORKTREE>' cannot be used multiple times" + build_usage},
      {{"build", "-w", ""},
       "error: a value is required for '--worktree <WORKTREE>' but none was supplied"},
      {{"build", "--cache-path="},
       "error: a value is required for '--cache-path <CACHE_PATH>' but none was supplied"},
      {{"build", "-w"},
       "error: a value is required for '--worktree <WORKTREE>' but none was supplied"},
      {{"build", "-M", "-5"},
       "error: a value is required for '--memory-limit <MB>' but none was supplied"},
      {{"build", "-f"},
       "error: a value is required for '--filter <FILTER>' but none was supplied" + values},
      {{"build", "-f", "Hidden-File-Filter"},
       "error: invalid value 'Hidden-File-Filter' for '--filter <FILTER>'" + values +
           "\n\n  tip: a similar value exists: 'hidden-file-filter'"},
      {{"build", "-f", "xyz"}, "error: invalid value 'xyz' for '--filter <FILTER>'" + values},
      {{"build", "-M", "1e3"},
       "error: invalid value '1e3' for '--memory-limit <MB>': invalid digit found in string"},
      {{"build", "--memory-limit="},
       "error: invalid value '' for '--memory-limit <MB>': cannot parse integer from empty "
       "string"},
      {{"build", "-M=-5"},
       "error: invalid value '-5' for '--memory-limit <MB>': invalid digit found in string"},
      {{"build", "-M", "+"},
       "error: invalid value '+' for '--memory-limit <MB>': invalid digit found in string"},
      {{"build", "-M", " 5"},
       "error: invalid value ' 5' for '--memory-limit <MB>': invalid digit found in string"},
      {{"build", "-M", "18446744073709551616"},
       "error: invalid value '18446744073709551616' for '--memory-limit <MB>': number too large "
       "to fit in target type"},
      {{"build", "-c", "\xc3("},
       "error: invalid UTF-8 was detected in one or more arguments" + build_usage},
      {{"biuld"},
       "error: unrecognized subcommand 'biuld'\n\n  tip: a similar subcommand exists: 'build'" +
           top_usage},
      {{"frobnicate"}, "error: unrecognized subcommand 'frobnicate'" + top_usage},
      {{"--worktree", ".", "build"}, "error: unexpected argument '--worktree' found" + top_usage},
      {{"-w", ".", "build"}, "error: unexpected argument '-w' found" + top_usage},
      {{"--"},
       "error: 'brisqctl' requires a subcommand but one was not provided\n  [subcommands: "
       "build, help]" +
           top_usage},
      {{"help", "nope"}, "error: unrecognized subcommand 'nope'" + top_usage},
  };
  // The last argument labels a failing case. Every usage error must exit with status 2 and go to
  // standard error.
  for (auto& c : cases) {
    CliExit exit = parse_exit(c.args);
    EXPECT_EQ(exit.status, 2) << c.args.back();
    EXPECT_FALSE(exit.to_stdout) << c.args.back();
    EXPECT_EQ(exit.text, c.text + std::string(kTryHelp)) << c.args.back();
  }
}

TEST(Cli, HelpGoesToStdoutWithStatusZeroExceptForABareProgramName) {
  // With no arguments at all, the top-level help is printed as an error: status 2, on standard
  // error.
  CliExit bare = parse_exit({});
  EXPECT_EQ(bare.status, 2);
  EXPECT_FALSE(bare.to_stdout);
  EXPECT_EQ(bare.text,
            "Brisq index management tool\n\n"
            "Usage: brisqctl <COMMAND>\n\n"
            "Commands:\n"
            "  build  Build a fresh index from a git commit\n"
            "  help   Print this message or the help of the given subcommand(s)\n\n"
            "Options:\n"
            "  -h, --help  Print help\n");
  // Asked for explicitly in any of three spellings, the same help text goes to standard output
  // with status 0.
  for (auto args : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}, {"help"}}) {
    CliExit help = parse_exit(args);
    EXPECT_EQ(help.status, 0);
    EXPECT_TRUE(help.to_stdout);
    EXPECT_EQ(help.text, bare.text);
  }

  CliExit build = parse_exit({"build", "--help"});
  EXPECT_EQ(build.status, 0);
  EXPECT_TRUE(build.to_stdout);
  // Help texts wrap within 100 columns under their own column.
  EXPECT_EQ(build.text,
            "Build a fresh index from a git commit\n\n"
            "Usage: brisqctl build [OPTIONS]\n\n"
            "Options:\n"
            "  -w, --worktree <WORKTREE>      Repository worktree path [default: .]\n"
            "  -c, --commit <COMMIT>          Git commit SHA to index (defaults to HEAD): the "
            "full 40-digit\n"
            "                                 hexadecimal id, not an abbreviation or a branch "
            "name\n"
            "  -C, --cache-path <CACHE_PATH>  Folder of the index cache, which holds one index "
            "per commit. A\n"
            "                                 given folder must exist: it is used as it is and "
            "not created.\n"
            "                                 Defaults to veltro/brisq in the repository's Git "
            "directory (linked\n"
            "                                 worktrees share their main repository's), created "
            "when missing\n"
            "  -f, --filter <FILTER>          Which files of the commit to index: no-filter "
            "keeps every file (the\n"
            "                                 default); hidden-file-filter leaves out every path "
            "with a file or\n"
            "                                 folder name that starts with \".\"; "
            "ripgrep-default-filter leaves\n"
            "                                 those out too and keeps only files whose name "
            "matches a built-in\n"
            "                                 file type (*.cpp, *.py, *.md, Makefile, ...). An "
            "index already in\n"
            "                                 the cache for the commit is reused whatever filter "
            "built it\n"
            "                                 [possible values: no-filter, hidden-file-filter,\n"
            "                                 ripgrep-default-filter]\n"
            "  -M, --memory-limit <MB>        Memory limit in megabytes for building the index. "
            "Uses disk\n"
            "                                 spilling for memory-bounded indexing. This is useful "
            "for very large\n"
            "                                 repositories that would otherwise exhaust available "
            "memory.\n"
            "                                 Defaults to 25% of total system RAM, at most 512 MB "
            "when the cache\n"
            "                                 disk has room for the spill. Very low values are "
            "clamped to a\n"
            "                                 minimum to prevent pathological behavior\n"
            "  -h, --help                     Print help\n");
  // "-h" after the subcommand and "help build" both produce exactly the build help.
  EXPECT_EQ(parse_exit({"build", "-h"}).text, build.text);
  EXPECT_EQ(parse_exit({"help", "build"}).text, build.text);
  // Help wins over what follows it, errors before it win over help.
  EXPECT_EQ(parse_exit({"build", "-h", "--bogus"}).status, 0);
  // "--bogus" is met before "-h", so the usage error decides the exit.
  EXPECT_EQ(parse_exit({"build", "--bogus", "-h"}).status, 2);
}

// The usage line takes its program name from the file name of argv[0], so a renamed binary shows
// "brisqctl-dev". The stray "extra" forces a usage error so that this line appears.
TEST(Cli, ProgramFileNameNamesTheUsage) {
  std::vector<std::string> argv = {"./tools/brisqctl-dev", "build", "extra"};
  auto result = parse_command_line(argv);
  ASSERT_TRUE(std::holds_alternative<CliExit>(result));
  EXPECT_NE(std::get<CliExit>(result).text.find("Usage: brisqctl-dev build [OPTIONS]"),
            std::string::npos);
}

// most_similar returns a name only when it is close enough, so "zzz" gets none. For
// jaro_similarity, MARTHA/MARHTA have 6 matches and one transposition: (6/6 + 6/6 + 5/6) / 3 =
// 0.944444. DIXON/DICKSONX match D, I, O and N within a window of 3: (4/5 + 4/8 + 4/4) / 3 =
// 0.766667.
TEST(SimilarName, SuggestsOnlyCloseNames) {
  constexpr std::string_view kNames[] = {"worktree", "commit",       "cache-path",
                                         "filter",   "memory-limit", "help"};
  EXPECT_EQ(most_similar("comit", kNames), "commit");
  EXPECT_EQ(most_similar("memory", kNames), "memory-limit");
  EXPECT_EQ(most_similar("zzz", kNames), std::nullopt);
  EXPECT_DOUBLE_EQ(jaro_similarity("", ""), 1.0);
  EXPECT_DOUBLE_EQ(jaro_similarity("a", ""), 0.0);
  EXPECT_NEAR(jaro_similarity("MARTHA", "MARHTA"), 0.944444, 1e-6);
  EXPECT_NEAR(jaro_similarity("DIXON", "DICKSONX"), 0.766667, 1e-6);
}

}  // namespace
}  // namespace brisqctl
