#pragma once

#include <string>

namespace sandbox {

// Writes `text` and a line feed to standard error in one write; a closed standard error
// leaves nothing to report to.
void stderr_line(std::string text);

}  // namespace sandbox
