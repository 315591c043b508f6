#include <string>
#include <vector>

#include "brisq/brisqctl/run_cli.hpp"
#include "brisq/owned_dirs.hpp"
#include "platform/standard_streams.hpp"
#include "platform/termination.hpp"

int main(int argc, char** argv) {
  platform::prepare_process();
  // Closing the editor or pressing Ctrl-C ends a build without leaving its directories.
  platform::end_on_termination_signals(brisq::remove_owned_dirs_for_ending);
  std::vector<std::string> args(argv, argv + argc);
  return brisqctl::run_cli(args);
}
