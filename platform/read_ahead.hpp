#pragma once

#include <filesystem>

namespace platform {

// Asks the system to start reading the whole file into the page cache now, in large
// sequential reads, rather than page by page as a memory map touches it. Only advice:
// a file that cannot be opened is left alone.
void read_ahead(const std::filesystem::path& file);

}  // namespace platform
