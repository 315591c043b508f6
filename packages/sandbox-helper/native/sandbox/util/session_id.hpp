#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace sandbox {

// "sbx-<pid>-<Unix time in whole milliseconds>", for this process and now.
std::string default_session_id();

// The same for a given process id and clock reading; a time before 1970 counts as 0.
std::string session_id_for(uint32_t pid, std::chrono::system_clock::time_point now);

}  // namespace sandbox
