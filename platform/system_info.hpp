#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

// What the machine offers: memory, disk space, processors.
namespace platform {

// Total physical memory in bytes; 0 when the system does not say.
uint64_t total_physical_memory();

// Bytes the calling user may still write on the volume holding `path`; nothing when
// the volume cannot be queried.
std::optional<uint64_t> available_disk_space(const std::filesystem::path& path);

// Processors this process may run on; at least 1.
unsigned available_processors();

}  // namespace platform
