#include <signal.h>

#include <string>
#include <vector>

#include "brisq/brisqctl/run_cli.hpp"

int main(int argc, char** argv) {
  // A closed output pipe shows up as a failed write, not as a killed process.
  ::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv, argv + argc);
  return brisqctl::run_cli(args);
}
