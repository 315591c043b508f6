#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "brisq/commit_id.hpp"
#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace brisq::testing {

// Git repositories made with the git CLI in a temporary folder, with an isolated
// HOME, no system configuration and fixed dates.
class GitSandbox {
 public:
  GitSandbox() {
    platform::testing::must(platform::make_dirs(home()));
    platform::testing::must(
        platform::write_file(home() / ".gitconfig",
                             "[user]\n\tname = Test\n\temail = test@example.com\n"
                             "[init]\n\tdefaultBranch = main\n"
                             "[protocol \"file\"]\n\tallow = always\n"
                             "[core]\n\tautocrlf = false\n"));
  }

  std::filesystem::path home() const { return dir_ / "home"; }
  std::filesystem::path path(const std::string& name) const { return dir_ / name; }

  // Runs git in cwd; a failure fails the test. Returns standard output without the
  // final line feed.
  std::string git(const std::filesystem::path& cwd, std::vector<std::string> args,
                  std::string input = {}) const {
    args.insert(args.begin(), "git");
    auto out = platform::testing::run(args, {.cwd = cwd.string(),
                                             .env = {{"HOME", home().string()},
                                                     {"GIT_CONFIG_NOSYSTEM", "1"},
                                                     {"GIT_AUTHOR_DATE", "2024-01-01T00:00:00Z"},
                                                     {"GIT_COMMITTER_DATE", "2024-01-01T00:00:00Z"},
                                                     {"LC_ALL", "C"}},
                                             .input = std::move(input)});
    EXPECT_EQ(out.status, 0) << "git " << args[1] << " failed: " << out.err;
    if (!out.out.empty() && out.out.back() == '\n') out.out.pop_back();
    return out.out;
  }

  // A new repository with one commit per call of commit().
  std::filesystem::path init(const std::string& name, std::vector<std::string> extra = {}) const {
    auto repo = path(name);
    platform::testing::must(platform::make_dirs(repo));
    extra.insert(extra.begin(), {"init", "-q"});
    git(repo, extra);
    return repo;
  }

  static void write(const std::filesystem::path& file, std::string_view content) {
    platform::testing::must(platform::make_dirs(file.parent_path()));
    platform::testing::must(platform::write_file(file, content));
  }

  // Stages everything and commits; returns the new commit's id.
  CommitId commit(const std::filesystem::path& repo, const std::string& message = "c") const {
    git(repo, {"add", "-A"});
    git(repo, {"commit", "-q", "--allow-empty", "-m", message});
    return id(repo, "HEAD");
  }

  CommitId id(const std::filesystem::path& repo, const std::string& rev) const {
    auto parsed = parse_hex_id(git(repo, {"rev-parse", rev}));
    EXPECT_TRUE(parsed.has_value()) << rev;
    return parsed.value_or(CommitId{});
  }

 private:
  platform::testing::TempDir dir_;
};

// One entry of a tree object's raw bytes.
inline std::string tree_entry(std::string mode, std::string_view name, const CommitId& id) {
  mode += ' ';
  mode += name;
  mode += '\0';
  return mode.append(id.begin(), id.end());
}

// Writes a tree object byte for byte, bypassing git's own checks.
inline CommitId write_raw_tree(const GitSandbox& sb, const std::filesystem::path& repo,
                               const std::string& bytes) {
  return parse_hex_id(
             sb.git(repo, {"hash-object", "-t", "tree", "--literally", "-w", "--stdin"}, bytes))
      .value();
}

}  // namespace brisq::testing
