#include <string>
#include <vector>

#include "brisq/brisqctl/run_cli.hpp"
#include "platform/standard_streams.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  std::vector<std::string> args(argv, argv + argc);
  return brisqctl::run_cli(args);
}
