// decision_log_append_helper PATH NAME COUNT: appends COUNT debug events "NAME <i>" to the
// decision log at PATH, as one process of the sandbox would.
#include <string>

#include "packages/sandbox-helper/native/sandbox/logging/event_record.hpp"

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  auto log = sandbox::open_decision_log(std::filesystem::path(argv[1]), argv[2]);
  int count = std::stoi(argv[3]);
  for (int i = 0; i < count; ++i)
    sandbox::log_event(log, std::string(argv[2]) + " " + std::to_string(i));
  return 0;
}
