// veltrosandbox: runs one command under a sandbox policy file (see sandbox_main.hpp).
#include <string>
#include <vector>

#include "packages/sandbox-helper/native/sandbox/main/sandbox_main.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  return sandbox::sandbox_main(args);
}
