// The real git as the sandboxed command: offline it reaches local repositories only, and
// with filtering also http:// through the proxy; git://, ssh:// and ext:: are refused by
// git itself before it connects anywhere, whatever the user's own configuration allows,
// and a submodule's local path is refused as git refuses it outside.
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

// `text` single-quoted as Git reads it in GIT_CONFIG_PARAMETERS.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string(R"('\'')") : std::string(1, c);
  return out + "'";
}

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
    commit(dir_ / "work");
    git(dir_.path(), {"clone", "-q", "--bare", "work", "repo.git"});
    git(repo(), {"update-server-info"});  // the files the dumb HTTP transport reads
    expected_refs_ = git(dir_.path(), {"ls-remote", repo().string()}).out;
  }

  std::filesystem::path repo() const { return dir_ / "repo.git"; }

  void commit(const std::filesystem::path& work) {
    git(work, {"-c", "user.name=T", "-c", "user.email=t@example.com", "commit", "-q",
               "--allow-empty", "-m", "one"});
  }

  // git outside the sandbox, with a home and configuration of the test's own.
  Output git(const std::filesystem::path& cwd, std::vector<std::string> args) {
    args.insert(args.begin(), "git");
    Output out = platform::testing::run(args, {.cwd = cwd.string(), .env = git_env(), .input = ""});
    EXPECT_EQ(out.status, 0) << out.err;
    return out;
  }

  // The user's own configuration opens every transport that git allows by default.
  void open_transports_in_the_users_configuration() {
    EXPECT_TRUE(platform::write_file(
        dir_ / ".gitconfig",
        "[protocol \"git\"]\n\tallow = always\n[protocol \"ssh\"]\n\tallow = always\n"
        "[protocol \"ext\"]\n\tallow = always\n"));
  }

  // `git args...` under the policy, none of the variables that decide the outcome inherited
  // from the test's own environment but those of `inherited`.
  Output git_in_sandbox(const std::string& policy, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& inherited = {}) {
    EXPECT_TRUE(platform::write_file(dir_ / "policy.json", policy));
    std::vector<std::string> argv = {"env"};
    for (const char* name : {"GIT_ALLOW_PROTOCOL", "GIT_ALLOW_PROTOCOLS", "NO_PROXY",
                             "GIT_CONFIG_COUNT", "GIT_CONFIG_PARAMETERS"}) {
      argv.insert(argv.end(), {"-u", name});
    }
    for (const auto& [name, value] : inherited) argv.push_back(name + "=" + value);
    argv.insert(argv.end(),
                {VELTROSANDBOX_PATH, "--policy", (dir_ / "policy.json").string(), "--", "git"});
    argv.insert(argv.end(), args.begin(), args.end());
    return platform::testing::run(argv,
                                  {.cwd = dir_.path().string(), .env = git_env(), .input = ""});
  }

  std::string offline_policy() const {
    return R"({"sandbox":{"type":"workspace_readwrite","cwd":"."}})";
  }
  std::string filtering_policy() const {
    return R"({"sandbox":{"type":"insecure_none"},"networkPolicy":{"allow":[")" +
           std::string(kOrigin) + R"("],"logging":{"decisionLogPath":")" + log().string() + "\"}}}";
  }
  std::filesystem::path log() const { return dir_ / "decisions.jsonl"; }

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
  const std::string ssh_url = "ssh://" + std::string(kOrigin) + ":1/repo.git";
  const auto ext_ran = dir_ / "ext-ran";
  const std::string ext_url = "ext::sh -c touch% " + ext_ran.string();
  open_transports_in_the_users_configuration();
  // Outside the sandbox that configuration reaches the daemon.
  Output outside = platform::testing::run(
      {"git", "ls-remote", git_url}, {.cwd = dir_.path().string(), .env = git_env(), .input = ""});
  EXPECT_NE(outside.status, 0);
  EXPECT_EQ(git_connections, 1) << outside.err;

  // Entries the command inherits keep their effect, those that open git://, ssh:// and
  // ext:: too: numbered, and as `git -c` passes them on (read after the numbered ones), in
  // both of its forms.
  const std::string insteadof_key = "url." + dir_.path().string() + "/.insteadOf";
  const std::map<std::string, std::string> numbered = {
      {"GIT_CONFIG_COUNT", "4"},
      {"GIT_CONFIG_KEY_0", insteadof_key},
      {"GIT_CONFIG_VALUE_0", "inherited:"},
      {"GIT_CONFIG_KEY_1", "protocol.git.allow"},
      {"GIT_CONFIG_VALUE_1", "always"},
      {"GIT_CONFIG_KEY_2", "protocol.ssh.allow"},
      {"GIT_CONFIG_VALUE_2", "always"},
      {"GIT_CONFIG_KEY_3", "protocol.ext.allow"},
      {"GIT_CONFIG_VALUE_3", "always"},
  };
  const std::map<std::string, std::string> parameters = {
      {"GIT_CONFIG_PARAMETERS", quoted(insteadof_key) +
                                    "='inherited:' 'protocol.git.allow'='always' " +
                                    "'protocol.ssh.allow'='always'\t'protocol.ext.allow'='always'"},
  };
  const std::map<std::string, std::string> older_parameters = {
      {"GIT_CONFIG_PARAMETERS", quoted(insteadof_key + "=inherited:") +
                                    " 'protocol.git.allow=always' " +
                                    "'protocol.ssh.allow=always' 'protocol.ext.allow=always'"},
  };
  const std::map<std::string, std::string> none;

  // Each remote with the transport git refuses offline and when filtering; empty: it reads
  // the refs.
  struct Remote {
    std::string url, offline, filtering;
  };
  const Remote remotes[] = {
      {repo().string(), "", ""},      {"file://" + repo().string(), "", ""},
      {git_url, "git", "git"},        {"http://" + authority + "/repo.git", "http", ""},
      {ssh_url, "ssh", "ssh"},        {ext_url, "ext", "ext"},
      {"inherited:repo.git", "", ""},  // only with inherited entries
  };
  struct Case {
    bool filtering;
    const Remote& remote;
    const std::map<std::string, std::string>& inherited;
  };
  std::vector<Case> cases;
  for (const auto* inherited : {&none, &numbered, &parameters, &older_parameters}) {
    for (bool filtering : {false, true}) {
      for (const Remote& remote : remotes) {
        if (inherited->empty() && remote.url.starts_with("inherited:")) continue;
        cases.push_back({filtering, remote, *inherited});
      }
    }
  }
  for (const Case& c : cases) {
    const std::string& url = c.remote.url;
    const std::string& refused = c.filtering ? c.remote.filtering : c.remote.offline;
    SCOPED_TRACE((c.filtering ? "filtering " : "offline ") + url +
                 (c.inherited.empty() ? ""
                                      : " with inherited " + c.inherited.begin()->first + "=" +
                                            c.inherited.begin()->second));
    (void)platform::remove_file(log());
    git_connections = 0;
    http_requests = 0;
    Output out = git_in_sandbox(c.filtering ? filtering_policy() : offline_policy(),
                                {"ls-remote", url}, c.inherited);
    if (refused.empty()) {
      EXPECT_EQ(out.status, 0) << out.err;
      EXPECT_EQ(out.out, expected_refs_);
    } else {
      EXPECT_EQ(out.status, 128);
      EXPECT_EQ(out.err, "fatal: transport '" + refused + "' not allowed\n");
    }
    // git waits for the daemon's answer, so a connection would be counted before it exits.
    EXPECT_EQ(git_connections, 0);
    EXPECT_FALSE(platform::exists(ext_ran));

    // Every http:// request went through the proxy, which allowed and recorded it.
    auto records = testing::read_decision_records(log(), 0);
    if (!url.starts_with("http://")) {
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

// An inherited GIT_CONFIG_PARAMETERS that Git cannot read is left as it is: Git refuses to
// read any configuration and so to run, inside as outside.
TEST_F(GitInTheSandbox, AConfigParametersGitCannotReadStopsGit) {
  const std::map<std::string, std::string> inherited = {
      {"GIT_CONFIG_PARAMETERS", "'protocol.ext.allow'='always"}};
  for (bool filtering : {false, true}) {
    SCOPED_TRACE(filtering ? "filtering" : "offline");
    Output out = git_in_sandbox(filtering ? filtering_policy() : offline_policy(),
                                {"ls-remote", repo().string()}, inherited);
    EXPECT_EQ(out.status, 128);
    EXPECT_EQ(out.err,
              "error: bogus format in GIT_CONFIG_PARAMETERS\n"
              "fatal: unable to parse command-line config\n");
    EXPECT_EQ(out.out, "");
  }
}

// A repository whose submodule names a local path: git clones the repository the user
// named, and refuses the submodule's path (only the user names local repositories), as it
// does outside the sandbox, whether the repository came from a path or over http://.
TEST_F(GitInTheSandbox, ASubmodulesLocalPathIsRefused) {
  EXPECT_TRUE(platform::make_dirs(dir_ / "private"));
  git(dir_ / "private", {"init", "-q", "-b", "main"});
  commit(dir_ / "private");
  EXPECT_TRUE(platform::make_dirs(dir_ / "hostile"));
  git(dir_ / "hostile", {"init", "-q", "-b", "main"});
  git(dir_ / "hostile", {"-c", "protocol.file.allow=always", "submodule", "add", "-q",
                         (dir_ / "private").string(), "sub"});
  commit(dir_ / "hostile");
  git(dir_.path(), {"clone", "-q", "--bare", "hostile", "hostile.git"});
  git(dir_ / "hostile.git", {"update-server-info"});
  std::atomic<int> http_requests = 0;
  testing::ScriptedServer web_server(file_server(dir_.path(), http_requests), kOrigin);
  const std::string http_url =
      "http://" + std::string(kOrigin) + ":" + std::to_string(web_server.port()) + "/hostile.git";

  struct Case {
    bool filtering;
    std::string url;
  };
  const Case cases[] = {
      {false, (dir_ / "hostile.git").string()},
      {true, (dir_ / "hostile.git").string()},
      {true, http_url},
  };
  int made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE((c.filtering ? "filtering " : "offline ") + c.url);
    const auto clone = dir_ / ("clone-" + std::to_string(++made));
    Output out = git_in_sandbox(c.filtering ? filtering_policy() : offline_policy(),
                                {"clone", "-q", "--recurse-submodules", c.url, clone.string()});
    EXPECT_NE(out.status, 0);
    EXPECT_NE(out.err.find("fatal: transport 'file' not allowed\n"), std::string::npos) << out.err;
    EXPECT_TRUE(platform::exists(clone / ".git/HEAD")) << out.err;
    EXPECT_FALSE(platform::exists(clone / ".git/modules/sub"));
  }
  EXPECT_GT(http_requests, 0);
}

}  // namespace
}  // namespace sandbox
