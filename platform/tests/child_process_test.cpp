#include "platform/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "platform/files.hpp"
#include "platform/standard_streams.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

void write_program(const Path& path, std::string_view text, int mode) {
  auto file = create_new(path, mode);
  ASSERT_TRUE(file) << file.error().full();
  ASSERT_TRUE(write_all(file->get(), text));
}

// The exit status of a started program, or minus the code of a failed start.
int run(const ProcessSpec& spec) {
  auto child = start_process(spec);
  if (!child) return -child.error().code;
  auto status = child->wait();
  return status ? *status : -1000;
}

TEST(ChildProcess, ResolvesOnTheChildsPathAndReportsWhyAStartFailed) {
  // prepare_process ignores SIGPIPE here; children get it as this process started with it.
  struct sigaction pipe_at_start {};
  ::sigaction(SIGPIPE, nullptr, &pipe_at_start);
  prepare_process();
  testing::TempDir dir;
  ASSERT_TRUE(make_dirs(dir / "bin"));
  write_program(dir / "bin" / "three", "#!/bin/sh\nexit 3\n", 0755);
  write_program(dir / "bin" / "plain", "#!/bin/sh\nexit 0\n", 0644);
  write_program(dir / "bin" / "garbage", "not a program\n", 0755);
  const std::string bin = (dir / "bin").string();
  struct Case {
    std::vector<std::string> argv;
    std::string path;  // the child's PATH
    std::string cwd;
    int result;
  };
  const Case cases[] = {
      {{"three"}, "/nowhere:" + bin, "", 3},
      {{"three"}, "bin", dir.path().string(), 3},  // relative entries start from cwd
      {{"./bin/three"}, "", dir.path().string(), 3},
      {{"three"}, "/usr/bin:/bin", "", -2},
      {{""}, bin, "", -2},
      {{"plain"}, bin, "", -5},
      {{bin + "/plain"}, "", "", -5},
      {{bin + "/garbage"}, "", "", -193},
      {{bin + "/three"}, "", (dir / "missing").string(), -267},
      {{bin + "/three/x"}, "", "", -3},
      {{"sh", "-c", "kill -PIPE $$"},
       "/usr/bin:/bin",
       "",
       pipe_at_start.sa_handler == SIG_IGN ? 0 : 128 + SIGPIPE},
  };
  for (const Case& c : cases) {
    ProcessSpec spec{
        .argv = c.argv, .env = std::vector<std::string>{"PATH=" + c.path}, .cwd = c.cwd};
    EXPECT_EQ(run(spec), c.result) << c.argv[0] << " PATH=" << c.path;
  }
}

void note_signal(int) {}

// As exec leaves them: a signal with a handler here has its default in the child, an
// ignored one stays ignored (nohup), and the child leads a group of its own when asked.
TEST(ChildProcess, SignalsAsExecLeavesThemAndAGroupOfItsOwn) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  struct sigaction handle {};
  handle.sa_handler = note_signal;
  struct sigaction saved_hup {};
  struct sigaction saved_usr1 {};
  ::sigaction(SIGHUP, &ignore, &saved_hup);
  ::sigaction(SIGUSR1, &handle, &saved_usr1);
  struct Case {
    std::string script;
    bool own_group;
    int status;
  };
  const Case cases[] = {
      {"kill -HUP $$; exit 0", false, 0},
      {"kill -USR1 $$; exit 0", false, 128 + SIGUSR1},
      {"kill -TERM $$; exit 0", false, 128 + SIGTERM},
      // The fifth field of stat is the process group: the shell's own id when it leads one.
      {"test \"$(cut -d' ' -f5 /proc/$$/stat)\" -eq $$", true, 0},
      {"test \"$(cut -d' ' -f5 /proc/$$/stat)\" -eq $$", false, 1},
  };
  for (const Case& c : cases) {
    ProcessSpec spec{.argv = {"/bin/sh", "-c", c.script}, .env = std::nullopt, .cwd = ""};
    spec.own_process_group = c.own_group;
    EXPECT_EQ(run(spec), c.status) << c.script;
  }
  ::sigaction(SIGHUP, &saved_hup, nullptr);
  ::sigaction(SIGUSR1, &saved_usr1, nullptr);
}

// SIGUSR2 raised in on_start: how often it was handled by then, and in all.
int usr2_handled = 0;
int usr2_handled_in_on_start = -1;
void count_usr2(int) {
  ++usr2_handled;
}
void raise_usr2(pid_t) {
  ::raise(SIGUSR2);
  usr2_handled_in_on_start = usr2_handled;
}

// A child is named before a signal that came while it started is handled (the launcher
// passes the terminal's signals on by it), and a failed start names none.
TEST(ChildProcess, OnStartHearsOfTheChildBeforeAnySignalIsHandled) {
  struct sigaction handle {};
  handle.sa_handler = count_usr2;
  struct sigaction saved {};
  ::sigaction(SIGUSR2, &handle, &saved);
  struct Case {
    std::string cwd;  // a missing one: the child gives up before its exec
    int result;
    bool named;
  };
  const Case cases[] = {{"", 0, true}, {"/no/such/folder", -267, false}};
  for (const Case& c : cases) {
    usr2_handled = 0;
    usr2_handled_in_on_start = -1;
    ProcessSpec spec{.argv = {"/bin/sh", "-c", "exit 0"}, .env = std::nullopt, .cwd = c.cwd};
    spec.on_start = raise_usr2;
    EXPECT_EQ(run(spec), c.result) << c.cwd;
    EXPECT_EQ(usr2_handled_in_on_start, c.named ? 0 : -1) << c.cwd;
    EXPECT_EQ(usr2_handled, c.named ? 1 : 0) << c.cwd;
  }
  ::sigaction(SIGUSR2, &saved, nullptr);
}

TEST(ChildProcess, StandardStreamsGoWhereTheSpecSays) {
  testing::TempDir dir;
  auto out = create_new(dir / "out");
  ASSERT_TRUE(out);
  ProcessSpec spec{.argv = {"/bin/sh", "-c", "echo to-out; echo to-err >&2"},
                   .env = std::nullopt,
                   .cwd = "",
                   .stdio = {0, out->get(), out->get()}};
  EXPECT_EQ(run(spec), 0);
  EXPECT_EQ(read_file(dir / "out").value_or(""), "to-out\nto-err\n");
}

}  // namespace
}  // namespace platform
