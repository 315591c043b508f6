#include "platform/system_info.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/files.hpp"
#include "platform/testing/must.hpp"
#include "platform/testing/subprocess.hpp"

namespace platform {
namespace {

using platform::testing::must;

TEST(SystemInfo, AgreesWithTheSystemTools) {
  // /proc/meminfo gives MemTotal in kB; sysconf counts pages, which may differ by a
  // few kB of rounding at most.
  auto meminfo = must(read_file("/proc/meminfo"));
  auto at = meminfo.find("MemTotal:");
  ASSERT_NE(at, std::string::npos);
  uint64_t kb = std::stoull(meminfo.substr(at + 9));
  EXPECT_NEAR(static_cast<double>(total_physical_memory()), static_cast<double>(kb * 1024),
              64.0 * 1024);

  // nproc prints OMP_NUM_THREADS or OMP_THREAD_LIMIT instead, where the environment sets one.
  auto nproc = testing::run({"env", "-u", "OMP_NUM_THREADS", "-u", "OMP_THREAD_LIMIT", "nproc"});
  EXPECT_EQ(available_processors(), std::stoul(nproc.out));

  auto df = testing::run({"df", "-B1", "--output=avail", "/"});
  uint64_t avail = std::stoull(df.out.substr(df.out.find('\n') + 1));
  auto space = available_disk_space("/");
  ASSERT_TRUE(space);
  // Other processes write meanwhile; the figures only need to be the same measure.
  EXPECT_NEAR(static_cast<double>(*space), static_cast<double>(avail), 256.0 * 1024 * 1024);

  EXPECT_FALSE(available_disk_space("/no/such/directory/anywhere"));
}

}  // namespace
}  // namespace platform
