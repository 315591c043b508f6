#pragma once

#include <span>
#include <string>

namespace brisqctl {

// The whole life of the process: parse the command line, build the index of one
// commit into the cache directory unless it is there already, and print the result
// line. Returns the exit status: 0 after the result line whether the build succeeded
// or not, 0 for help, 2 for a usage error.
int run_cli(std::span<const std::string> argv);

}  // namespace brisqctl
