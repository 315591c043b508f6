// The real git as the sandboxed command: offline it reaches local repositories only, and
// with filtering also http:// through the proxy; git:// and ssh:// are refused by git
// itself before it connects anywhere.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/testing/decision_records.hpp"
#include "packages/sandbox-helper/native/sandbox/testing/loopback.hpp"
#include "platform/files.hpp"
#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace sandbox {
namespace {

using platform::testing::Output;

// Not in the NO_PROXY the launcher writes (127.0.0.1, ::1, localhost), so git sends its
// http:// requests to the proxy rather than straight to the origin.
constexpr const char* kOrigin = "127.0.0.2";

// Serves the files under `root` by request path, as a plain web server serves a bare
// repository to git's dumb HTTP transport; counts the requests.
testing::ScriptedServer::Script file_server(std::filesystem::path root,
                                            std::atomic<int>& requests) {
  return [root, &requests](platform::Fd& fd) {
    for (;;) {
      std::string head = testing::receive_until(fd.get(), "\r\n\r\n");
      if (!head.ends_with("\r\n\r\n")) return;
      ++requests;
      // "GET /repo.git/info/refs?service=git-upload-pack HTTP/1.1": the query and the
      // version go; a dumb server ignores the query.
      std::string path = head.substr(head.find(' ') + 1);
      path = path.substr(0, path.find_first_of(" ?"));
      std::optional<std::string> body;
      if (path.starts_with('/') && path.find("..") == std::string::npos) {
        if (auto read = platform::read_file(root / path.substr(1))) body = std::move(*read);
      }
      std::string status = body ? "200 OK" : "404 Not Found";
      std::string content = body.value_or("");
      testing::send_text(fd.get(), "HTTP/1.1 " + status + "\r\nContent-Length: " +
                                       std::to_string(content.size()) + "\r\n\r\n" + content);
    }
  };
}

class GitInTheSandbox : public ::testing::Test {
 protected:
  GitInTheSandbox() {
    EXPECT_TRUE(platform::make_dirs(dir_ / "work"));
    git(dir_ / "work", {"init", "-q", "-b", "main"});
    git(dir_ / "work", {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q",
                        "--allow-empty", "-m", "one"});
    git(dir_.path(), {"clone", "-q", "--bare", "work", "repo.git"});
    git(repo(), {"update-server-info"});  // the files the dumb HTTP transport reads
    expected_refs_ = git(dir_.path(), {"ls-remote", repo().string()}).out;
  }

  std::filesystem::path repo() const { return dir_ / "repo.git"; }

  // git outside the sandbox, with a home and configuration of the test's own.
  Output git(const std::filesystem::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    Output out = platform::testing::run(args, {.cwd = cwd.string(), .env = git_env(), .input = ""});
    EXPECT_EQ(out.status, 0) << out.err;
    return out;
  }

  // `git ls-remote url` under the policy, none of the variables that decide the outcome
  // inherited from the test's own environment.
  Output ls_remote_in_sandbox(const std::string& policy, const std::string& url) {
    EXPECT_TRUE(platform::write_file(dir_ / "policy.json", policy));
    return platform::testing::run({"env", "-u", "GIT_ALLOW_PROTOCOL", "-u", "GIT_ALLOW_PROTOCOLS",
                                   "-u", "NO_PROXY", VELTROSANDBOX_PATH, "--policy",
                                   (dir_ / "policy.json").string(), "--", "git", "ls-remote", url},
                                  {.cwd = dir_.path().string(), .env = git_env(), .input = ""});
  }

  std::map<std::string, std::string> git_env() const {
    return {{"HOME", dir_.path().string()},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_AUTHOR_DATE", "2024-01-01T00:00:00Z"},
            {"GIT_COMMITTER_DATE", "2024-01-01T00:00:00Z"},
            {"LC_ALL", "C"}};
  }

  platform::testing::TempDir dir_;
  std::string expected_refs_;
};

TEST_F(GitInTheSandbox, GitReachesLocalRepositoriesAndHttpThroughTheProxyOnly) {
  std::atomic<int> git_connections = 0, http_requests = 0;
  testing::ScriptedServer git_daemon([&](platform::Fd&) { ++git_connections; }, kOrigin);
  testing::ScriptedServer web_server(file_server(dir_.path(), http_requests), kOrigin);
  const std::string authority = std::string(kOrigin) + ":" + std::to_string(web_server.port());
  const std::string git_url =
      "git://" + std::string(kOrigin) + ":" + std::to_string(git_daemon.port()) + "/repo.git";
  const auto log = dir_ / "decisions.jsonl";
  const std::string offline = R"({"sandbox":{"type":"workspace_readwrite","cwd":"."}})";
  const std::string filtering =
      R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"allow":[")" + std::string(kOrigin) +
      R"("],"logging":{"decisionLogPath":")" + log.string() + "\"}}}";

  struct Case {
    bool filtering;
    std::string url;
    std::string refused;  // the transport git refuses; empty: it reads the refs
  };
  const Case cases[] = {
      {false, repo().string(), ""},
      {false, "file://" + repo().string(), ""},
      {false, git_url, "git"},
      {false, "http://" + authority + "/repo.git", "http"},
      {false, "ssh://" + std::string(kOrigin) + ":1/repo.git", "ssh"},
      {true, repo().string(), ""},
      {true, "file://" + repo().string(), ""},
      {true, git_url, "git"},
      {true, "http://" + authority + "/repo.git", ""},
      {true, "ssh://" + std::string(kOrigin) + ":1/repo.git", "ssh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE((c.filtering ? "filtering " : "offline ") + c.url);
    (void)platform::remove_file(log);
    git_connections = 0;
    http_requests = 0;
    Output out = ls_remote_in_sandbox(c.filtering ? filtering : offline, c.url);
    if (c.refused.empty()) {
      EXPECT_EQ(out.status, 0) << out.err;
      EXPECT_EQ(out.out, expected_refs_);
    } else {
      EXPECT_EQ(out.status, 128);
      EXPECT_EQ(out.err, "fatal: transport '" + c.refused + "' not allowed\n");
    }
    // git waits for the daemon's answer, so a connection would be counted before it exits.
    EXPECT_EQ(git_connections, 0);

    // Every http:// request went through the proxy, which allowed and recorded it.
    auto records = testing::read_decision_records(log, 0);
    if (!c.url.starts_with("http://")) {
      EXPECT_TRUE(records.empty());
      continue;
    }
    if (!c.filtering) {
      EXPECT_EQ(http_requests, 0);
      continue;
    }
    EXPECT_GT(http_requests, 0);
    EXPECT_EQ(records.size(), static_cast<size_t>(http_requests));
    for (const auto& record : records) {
      EXPECT_EQ(record["url"], "http://" + authority) << record;
      EXPECT_EQ(record["decision"], "allow") << record;
    }
  }
}

}  // namespace
}  // namespace sandbox
