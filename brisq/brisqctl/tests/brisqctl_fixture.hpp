#pragma once

// The fixture of the tests that run brisqctl as a user runs it: the built program as a
// subprocess on repositories made with the git CLI.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "brisq/brisqctl/tests/child_process.hpp"
#include "brisq/testing/git_fixture.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/subprocess.hpp"

namespace brisqctl {

// Every entry under `top` (and `top` itself) with its owner and group, links not followed.
using Owners = std::map<std::string, std::pair<uid_t, gid_t>>;
inline Owners owners_under(const std::filesystem::path& top) {
  Owners owners;
  auto note = [&](const std::filesystem::path& p) {
    struct stat info {};
    EXPECT_EQ(::lstat(p.c_str(), &info), 0) << p;
    owners[p.string()] = {info.st_uid, info.st_gid};
  };
  note(top);
  for (auto& entry : std::filesystem::recursive_directory_iterator(top)) note(entry.path());
  return owners;
}

// The entries made, gone or given to another owner since `before`.
inline std::vector<std::string> changes_since(const Owners& before,
                                              const std::filesystem::path& top) {
  Owners now = owners_under(top);
  std::vector<std::string> changed;
  for (auto& [name, owned] : now) {
    auto was = before.find(name);
    if (was == before.end() || was->second != owned) changed.push_back(name);
  }
  for (auto& [name, _] : before) {
    if (!now.contains(name)) changed.push_back(name);
  }
  return changed;
}

inline void hand_over(const std::filesystem::path& top, uid_t user, gid_t group) {
  for (auto& [name, _] : owners_under(top)) ASSERT_EQ(::lchown(name.c_str(), user, group), 0);
}

class Brisqctl : public ::testing::Test {
 protected:
  using GitSandbox = brisq::testing::GitSandbox;
  using Output = platform::testing::Output;
  using path = std::filesystem::path;

  std::map<std::string, std::string> env() const {
    return {{"HOME", sb.home().string()}, {"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"}};
  }

  Output run(std::vector<std::string> args, const path& cwd = {}) const {
    args.insert(args.begin(), BRISQCTL_PATH);
    return platform::testing::run(args, {.cwd = cwd.string(), .env = env(), .input = {}});
  }

  // `before` goes ahead of the program: a tool that runs it.
  std::unique_ptr<testing::Child> start(std::vector<std::string> args, const std::string& name,
                                        const std::vector<std::string>& before = {}) {
    args.insert(args.begin(), BRISQCTL_PATH);
    args.insert(args.begin(), before.begin(), before.end());
    return std::make_unique<testing::Child>(args, env(), sb.path(name + ".out"));
  }

  // A repository with a few text files in nested folders, committed once.
  path make_repo(const std::string& name) {
    auto repo = sb.init(name);
    GitSandbox::write(repo / "README.md", "# demo\nsome words here\n");
    GitSandbox::write(repo / "src/main.cpp", "int main() { return helper(); }\n");
    GitSandbox::write(repo / "src/util/helper.py", "def helper():\n    return 42\n");
    GitSandbox::write(repo / ".config/settings.json", "{\"key\": \"value\"}\n");
    GitSandbox::write(repo / "notes.zzqq", "plain notes in an unknown format\n");
    sb.commit(repo);
    return repo;
  }

  size_t file_count(const path& repo, const std::string& rev = "HEAD") const {
    auto names = sb.git(repo, {"ls-tree", "-r", "--name-only", rev});
    return names.empty() ? 0 : static_cast<size_t>(std::ranges::count(names, '\n')) + 1;
  }

  static std::string success_line(size_t count, const path& index_dir) {
    return fmt::format("{{\"success\":[{},{}],\"error\":null}}\n", count,
                       nlohmann::json(index_dir.string()).dump());
  }
  static std::string error_line(const std::string& text) {
    return fmt::format("{{\"success\":null,\"error\":{}}}\n", nlohmann::json(text).dump());
  }

  static std::set<std::string> listing(const path& dir) {
    std::set<std::string> names;
    for (auto& entry : std::filesystem::directory_iterator(dir)) {
      names.insert(entry.path().filename().string());
    }
    return names;
  }

  // One blob's loose object becomes a FIFO: a build that reads it blocks there, certainly
  // in the middle of its work (lock held, spill directory made).
  struct BlockedBlob {
    path object;
    std::string bytes;
  };
  BlockedBlob block_blob(const path& repo, const std::string& file) {
    auto id = sb.git(repo, {"rev-parse", "HEAD:" + file});
    BlockedBlob blob{repo / ".git/objects" / id.substr(0, 2) / id.substr(2), {}};
    blob.bytes = platform::testing::must(platform::read_file(blob.object));
    platform::testing::must(platform::remove_file(blob.object));
    EXPECT_EQ(::mkfifo(blob.object.c_str(), 0644), 0);
    return blob;
  }
  // Puts the object back; a build blocked on the FIFO stays blocked.
  static void unblock(const BlockedBlob& blob) {
    auto fresh = blob.object.string() + ".tmp";
    platform::testing::must(platform::write_file(fresh, blob.bytes));
    platform::testing::must(platform::rename(fresh, blob.object));
  }

  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }

  GitSandbox sb;
};

}  // namespace brisqctl
