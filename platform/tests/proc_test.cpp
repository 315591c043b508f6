/*
 * Tests the /proc readers: parse_proc_stat on hand-written stat lines, process_name_utf8 on cut or
 * broken names, snapshot_processes on a made-up tree and on the real one against ps, and process
 * handles that read CPU time, working set, thread ids and per-thread children lists. The helper
 * classes fork real children, kill them and reap them, so the handles have live processes to read
 * and to lose.
 */
#include "platform/proc.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/testing/subprocess.hpp"
#include "platform/testing/temp_dir.hpp"

namespace platform {
namespace {

TEST(ProcStat, ReadsParentNameCpuTicksThreadsAndWhetherAProcess) {
  struct Case {
    const char* line;
    uint32_t ppid;
    const char* name;
    uint64_t ticks;
    uint32_t threads;
    bool is_process;
  };
  // In the first line utime 150 and stime 25, fields 14 and 15, sum to 175 ticks, field 20 gives
  // 11 threads and field 38 is 17; there a -1 marks a thread other than the first, while 0, in the
  // third line, still counts as a process.
  const Case cases[] = {
      {"42 (node) S 7 42 42 0 -1 4194560 1 0 0 0 150 25 0 0 20 0 11 0 5 6 7 8 0 0 0 0 0 0 0 0 0 "
       "0 0 0 17 3 0 0\n",
       7, "node", 175, 11, true},
      // Names may hold spaces and parentheses: the name ends at the last ')'. A thread
      // other than the first has no exit signal.
      {"9 (a) (b c)) R 1 9 9 0 -1 0 0 0 0 0 3 4 0 0 20 0 1 0 5 6 7 8 0 0 0 0 0 0 0 0 0 0 0 0 -1", 1,
       "a) (b c)", 7, 1, false},
      {"1 () S 0 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 6 0 8 0 0 0 0 0 0 0 0 0 0 0 0 0", 0, "", 0,
       1, true},
  };
  for (const Case& c : cases) {
    auto stat = parse_proc_stat(c.line);
    ASSERT_TRUE(stat) << c.line;
    EXPECT_EQ(stat->ppid, c.ppid) << c.line;
    EXPECT_EQ(stat->name, c.name) << c.line;
    EXPECT_EQ(stat->cpu_ticks, c.ticks) << c.line;
    EXPECT_EQ(stat->threads, c.threads) << c.line;
    EXPECT_EQ(stat->is_process, c.is_process) << c.line;
  }
  // Rejected: no text, no parentheses, a line ending at field 14, a negative parent, a parent of
  // 2^32 that overflows 32 bits, a non-number in field 14, a line ending at field 19, one ending
  // at field 37, and a non-number in field 20.
  for (const char* bad :
       {"", "42 node S 7", "42 (node) S 7 42 42 0 -1 0 0 0 0 0 150",
        "42 (node) S -7 42 42 0 -1 0 0 0 0 0 1 2",
        "42 (node) S 4294967296 42 42 0 -1 0 0 0 0 0 1 2", "42 (node) S 7 42 42 0 -1 0 0 0 0 0 x 2",
        "42 (node) S 7 42 42 0 -1 0 0 0 0 0 1 2 0 0 20 0",
        "42 (node) S 7 42 42 0 -1 0 0 0 0 0 1 2 0 0 20 0 1 0 5 6 7 8 0 0 0 0 0 0 0 0 0 0 0 0",
        "42 (node) S 7 42 42 0 -1 0 0 0 0 0 1 2 0 0 20 0 x 0 5 6 7"}) {
    EXPECT_FALSE(parse_proc_stat(bad)) << bad;
  }
}

// "ąąąąąąą\xC4" is 15 bytes, the stat name's limit, so a sequence cut at the end is dropped, while
// the same lead byte followed by "z" becomes U+FFFD; each invalid subpart elsewhere becomes one
// U+FFFD.
TEST(ProcessName, KeepsValidUtf8AndRepairsTheRest) {
  const std::pair<std::string, std::string> cases[] = {
      {"node", "node"},
      {"żółw", "żółw"},
      {"ąąąąąąą\xC4", "ąąąąąąą"},  // the kernel cut the last letter in half
      {"ab\xE2\x82", "ab"},        // a cut three-byte letter
      {"a\xFF"
       "b",
       "a\uFFFD"
       "b"},                                   // never valid
      {"\xC0\x80", "\uFFFD\uFFFD"},            // overlong
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},  // surrogate
      {"\xC4z", "\uFFFDz"},                    // a lead byte without its continuation
      {"\xF0\x9F\x90\xA2", "\xF0\x9F\x90\xA2"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(process_name_utf8(in), out) << in;
}

TEST(Snapshot, ReadsEveryNumberedEntryAndSkipsTheRest) {
  testing::TempDir proc;
  auto stat = [&](const std::string& pid, const std::string& line) {
    ASSERT_TRUE(platform::make_dirs(proc / pid));
    ASSERT_TRUE(platform::write_file(proc / pid / "stat", line));
  };
  constexpr std::string_view kRest = " 0 0 20 0 1 0 5 6 7 8 0 0 0 0 0 0 0 0 0 0 0 0 17\n";
  stat("42", std::string("42 (my prog) S 1 42 42 0 -1 0 0 0 0 0 1 1").append(kRest));
  stat("1", std::string("1 (init) S 0 1 1 0 -1 0 0 0 0 0 1 1").append(kRest));
  // The line has no parenthesised name, so parse_proc_stat rejects it.
  stat("43", "garbage\n");  // unreadable entries are left out
  stat("self", std::string("42 (my prog) S 1 42 42 0 -1 0 0 0 0 0 1 1").append(kRest));
  // The executable's whole file name wins over the 15 bytes of the stat line, where the
  // link can be read; "init" has none.
  std::filesystem::create_symlink("/opt/tools/a-program-with-a-long-name (deleted)",
                                  proc / "42" / "exe");
  // No stat file here, as for a process that ended between the listing and the read, and the entry
  // is skipped.
  ASSERT_TRUE(platform::make_dirs(proc / "44"));  // ended after the listing
  ASSERT_TRUE(platform::make_dirs(proc / "sys"));

  auto entries = snapshot_processes(proc.path());
  ASSERT_TRUE(entries) << entries.error().full();
  // Of the six entries 43 fails to parse, 44 has no stat, and "self" and "sys" are not numbers,
  // which leaves 1 and 42.
  ASSERT_EQ(entries->size(), 2u);  // in ascending id order, whatever the directory's order
  EXPECT_EQ((*entries)[0].pid, 1u);
  EXPECT_EQ((*entries)[0].name, "init");
  EXPECT_EQ((*entries)[1].pid, 42u);
  EXPECT_EQ((*entries)[1].ppid, 1u);
  // The link target's last component, less the " (deleted)" suffix the kernel adds for a removed
  // file, replaces the stat name "my prog".
  EXPECT_EQ((*entries)[1].name, "a-program-with-a-long-name");

  // A missing root is an error with ENOENT, not an empty list.
  auto missing = snapshot_processes(proc / "nowhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().os_code(), ENOENT);
}

TEST(Snapshot, SeesThisProcessAsPsDoes) {
  auto entries = snapshot_processes();
  ASSERT_TRUE(entries) << entries.error().full();
  auto self = std::ranges::find(*entries, current_process_id(), &ProcessEntry::pid);
  ASSERT_NE(self, entries->end());

  // -ww: a COLUMNS in the environment would otherwise cut the name short.
  auto ps = testing::run({"ps", "-ww", "-o", "ppid=,comm=", "-p", std::to_string(::getpid())});
  ASSERT_EQ(ps.status, 0) << ps.err;
  std::istringstream line(ps.out);
  uint32_t ppid = 0;
  std::string name;
  // ps prints the parent id and then the command name on one line.
  line >> ppid >> name;
  EXPECT_EQ(self->ppid, ppid);
  EXPECT_EQ(self->name, name);
}

// A child that has used 300 ms of CPU and holds 64 MiB, until it is killed.
class BusyChild {
 public:
  static constexpr uint64_t kCpuMs = 300;
  static constexpr size_t kBytes = size_t{64} << 20;

  // The child touches 64 MiB, spins until it has used 300 ms of CPU, writes one byte to the pipe
  // and pauses; the parent's blocking read makes both hold before the constructor returns.
  BusyChild() {
    int ready[2];
    if (::pipe(ready) != 0) fatal("pipe failed");
    pid_ = ::fork();
    if (pid_ < 0) fatal("fork failed");
    if (pid_ == 0) {
      void* block =
          ::mmap(nullptr, kBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // _exit ends the forked child without running the exit handlers and stdio flushes copied
      // from the test process.
      if (block == MAP_FAILED) ::_exit(1);
      // Writing every byte makes each page resident, so the whole 64 MiB counts toward the working
      // set.
      std::memset(block, 1, kBytes);
      timespec used{};
      while (::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used) == 0 &&
             static_cast<uint64_t>(used.tv_sec) * 1000 + used.tv_nsec / 1000000 < kCpuMs) {
      }
      char byte = 1;
      if (::write(ready[1], &byte, 1) != 1) ::_exit(1);
      for (;;) ::pause();
    }
    ::close(ready[1]);
    char byte;
    if (::read(ready[0], &byte, 1) != 1) fatal("busy child did not start");
    ::close(ready[0]);
  }
  BusyChild(const BusyChild&) = delete;
  BusyChild& operator=(const BusyChild&) = delete;
  ~BusyChild() { end(); }

  uint32_t pid() const { return static_cast<uint32_t>(pid_); }
  // SIGKILL and then waitpid reaps the child; setting pid_ to -1 makes a second call, as from the
  // destructor, do nothing.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(ProcessHandle, ReadsCpuTimeAndWorkingSetUntilTheProcessEnds) {
  BusyChild child;
  auto handle = open_process(child.pid());
  ASSERT_TRUE(handle) << handle.error().full();

  auto cpu = handle->cpu_time_ms();
  ASSERT_TRUE(cpu) << cpu.error().full();
  // The kernel accounts in clock ticks; allow a few of them.
  EXPECT_GE(*cpu, BusyChild::kCpuMs - 50);
  auto bytes = handle->working_set_bytes();
  ASSERT_TRUE(bytes) << bytes.error().full();
  EXPECT_GE(*bytes, BusyChild::kBytes);

  // Once the process is gone the handle reads nothing, even if its id is reused.
  child.end();
  EXPECT_FALSE(handle->cpu_time_ms());
  EXPECT_FALSE(handle->working_set_bytes());
}

TEST(ProcessHandle, NoProcessNoHandle) {
  // 4,000,000,000 is above any pid the kernel hands out, so no entry exists.
  auto handle = open_process(4000000000u);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().os_code(), ENOENT);
}

TEST(IsProcess, OnlyAProcesssOwnIdNamesIt) {
  std::promise<pid_t> tid;
  std::promise<void> done;
  std::thread thread([&] {
    tid.set_value(::gettid());
    // The thread waits on done so its id stays alive until both checks have run.
    done.get_future().wait();
  });
  auto thread_id = static_cast<uint32_t>(tid.get_future().get());
  bool thread_is_process = is_process(thread_id);
  bool thread_opens = open_process(thread_id).has_value();
  done.set_value();
  thread.join();

  // A thread id still opens through open_process, so open_process alone cannot tell a thread from
  // a process.
  EXPECT_TRUE(thread_opens);  // which is why the check exists
  EXPECT_FALSE(thread_is_process);
  EXPECT_TRUE(is_process(current_process_id()));
  EXPECT_FALSE(is_process(4000000000u));
}

// A child forked and left waiting, killed and reaped when it goes.
class PausedChild {
 public:
  // The child pauses until the destructor's SIGKILL; the destructor always kills and reaps, so
  // each PausedChild must own a live child.
  PausedChild() : pid_{::fork()} {
    if (pid_ < 0) fatal("fork failed");
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  PausedChild(const PausedChild&) = delete;
  PausedChild& operator=(const PausedChild&) = delete;
  ~PausedChild() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  uint32_t pid() const { return static_cast<uint32_t>(pid_); }

 private:
  pid_t pid_;
};

TEST(ProcessHandle, ListsChildrenByTheThreadThatForkedThem) {
  // The children lists are per thread, so each test child is expected under the thread that forked
  // it.
  ASSERT_TRUE(has_children_lists()) << "this kernel keeps no children lists";
  PausedChild mine;
  std::promise<std::pair<uint32_t, uint32_t>> forked;  // thread id, child id
  std::promise<void> done;
  std::thread thread([&] {
    // theirs is forked by this thread and lives until done is set, so its list is read while it is
    // still running.
    PausedChild theirs;
    forked.set_value({static_cast<uint32_t>(::gettid()), theirs.pid()});
    done.get_future().wait();
  });
  auto [tid, theirs] = forked.get_future().get();

  auto self = open_process(current_process_id());
  ASSERT_TRUE(self) << self.error().full();
  std::vector<uint32_t> main_children, thread_children;
  ASSERT_TRUE(self->append_children(current_process_id(), main_children));
  ASSERT_TRUE(self->append_children(tid, thread_children));
  auto tids = self->thread_ids();
  // The stat and thread ids are read before done is set, while the second thread is alive, so at
  // least two threads are counted.
  auto stat = self->stat();
  done.set_value();
  thread.join();

  EXPECT_EQ(main_children, std::vector<uint32_t>{mine.pid()});
  EXPECT_EQ(thread_children, std::vector<uint32_t>{theirs});
  ASSERT_TRUE(tids) << tids.error().full();
  EXPECT_TRUE(std::ranges::find(*tids, current_process_id()) != tids->end());
  EXPECT_TRUE(std::ranges::find(*tids, tid) != tids->end());
  ASSERT_TRUE(stat) << stat.error().full();
  EXPECT_GE(stat->threads, 2u);
  EXPECT_EQ(stat->ppid, static_cast<uint32_t>(::getppid()));
  EXPECT_TRUE(self->executable_name().has_value());
}

TEST(ProcessHandle, ReadsAChildrenListAsWritten) {
  testing::TempDir proc;
  ASSERT_TRUE(make_dirs(proc / "7" / "task" / "7"));
  ASSERT_TRUE(make_dirs(proc / "7" / "task" / "9"));
  ASSERT_TRUE(make_dirs(proc / "7" / "task" / "8"));
  // Trailing spaces end the list; 4000000000 still fits in 32 bits.
  ASSERT_TRUE(write_file(proc / "7" / "task" / "7" / "children", "30 12 4000000000 "));
  ASSERT_TRUE(write_file(proc / "7" / "task" / "9" / "children", ""));
  ASSERT_TRUE(write_file(proc / "7" / "task" / "8" / "children", "12 x "));
  auto handle = open_process(7, proc.path());
  ASSERT_TRUE(handle) << handle.error().full();

  std::vector<uint32_t> children{1};
  // append_children adds to the vector it is given; the leading 1 stays and the empty list for
  // thread 9 adds nothing.
  ASSERT_TRUE(handle->append_children(7, children));
  ASSERT_TRUE(handle->append_children(9, children));
  EXPECT_EQ(children, (std::vector<uint32_t>{1, 30, 12, 4000000000u}));
  // A non-number in a list makes the call fail.
  EXPECT_FALSE(handle->append_children(8, children));
  // Thread 6 has no directory, so the read fails with ENOENT.
  EXPECT_EQ(handle->append_children(6, children).error().os_code(), ENOENT);

  auto tids = handle->thread_ids();
  ASSERT_TRUE(tids) << tids.error().full();
  // Directory order is not fixed, so the ids are sorted before comparing.
  std::ranges::sort(*tids);
  EXPECT_EQ(*tids, (std::vector<uint32_t>{7, 8, 9}));
  // has_children_lists reports false for this tree even though its children files exist.
  EXPECT_FALSE(has_children_lists(proc.path()));
}

}  // namespace
}  // namespace platform
