/*
 * Asks the system for memory size, free disk space and usable processors. Each answer falls back
 * to 0, nothing or at least 1 when the query fails.
 */
#include "platform/system_info.hpp"

#include <sched.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <thread>

namespace platform {

uint64_t total_physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  // 2,000,000 pages of 4096 bytes give 8,192,000,000 bytes; the product is taken in 64 bits, not
  // in long.
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

std::optional<uint64_t> available_disk_space(const std::filesystem::path& path) {
  struct statvfs info;
  if (::statvfs(path.c_str(), &info) != 0) return std::nullopt;
  // f_bavail: blocks free to unprivileged users, as the Windows query reports them.
  return static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
}

unsigned available_processors() {
  cpu_set_t set;
  // The affinity mask counts only the processors this process may run on, which can be fewer than
  // the machine has. hardware_concurrency, then 1, is the fallback.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<unsigned>(count);
  }
  unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace platform
