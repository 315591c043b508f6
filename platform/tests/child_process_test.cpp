#include "platform/child_process.hpp"

#include <gtest/gtest.h>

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
  prepare_process();  // ignores SIGPIPE, which the child must not inherit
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
      {{"sh", "-c", "kill -PIPE $$"}, "/usr/bin:/bin", "", 128 + 13},  // default handling back
  };
  for (const Case& c : cases) {
    ProcessSpec spec{
        .argv = c.argv, .env = std::vector<std::string>{"PATH=" + c.path}, .cwd = c.cwd};
    EXPECT_EQ(run(spec), c.result) << c.argv[0] << " PATH=" << c.path;
  }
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
