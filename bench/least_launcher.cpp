// The least a launcher can cost: start the command, wait for it, exit with its status and
// nothing else, linked as veltrosandbox is. sandbox_launch_bench times it beside the real
// launcher, so that what two process starts cost on a machine is seen apart from ours.
//
//   least_launcher PROGRAM [ARG...]
#include "platform/child_process.hpp"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::ProcessSpec spec;
  spec.argv.assign(argv + 1, argv + argc);
  auto child = platform::start_process(spec);
  if (!child) return 1;
  auto status = child->wait();
  return status ? *status : 1;
}
