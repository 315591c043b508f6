#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error.hpp"
#include "platform/fd.hpp"
#include "platform/files.hpp"

// Processes as a process list sees them: a snapshot of every running process (id, parent
// id, executable name), or one process at a time with the processes its threads started;
// per process, its CPU time and working set. Read from procfs; `proc_root` exists so that
// tests can point the readers at a made-up tree.
namespace platform {

struct ProcessEntry {
  uint32_t pid = 0;
  uint32_t ppid = 0;
  // The file name of its executable (the final component of /proc/<pid>/exe), or, where
  // that link cannot be read (kernel threads, other users' processes), the name the
  // kernel keeps, cut at 15 bytes. Valid UTF-8, possibly empty.
  std::string name;
};

// Every process running now, in ascending id order (the order Linux lists them in). A
// process that ends while the list is read is left out; an unreadable root is an error.
Result<std::vector<ProcessEntry>> snapshot_processes(const Path& proc_root = "/proc");

// The file name of a process's executable; nothing when its link cannot be read.
std::optional<std::string> executable_name(uint32_t pid, const Path& proc_root = "/proc");

// The fields of one /proc/<pid>/stat line that a process list uses.
struct ProcStat {
  uint32_t ppid = 0;
  std::string name;        // valid UTF-8
  uint64_t cpu_ticks = 0;  // user plus system, in clock ticks
  uint32_t threads = 0;
  // False for a thread other than a process's first: its id opens as the whole process,
  // but no process has that id.
  bool is_process = true;

  // Kernel plus user CPU time in whole milliseconds, remainder dropped.
  uint64_t cpu_ms() const;
};

Result<ProcStat> parse_proc_stat(std::string_view line);

// One open process. Reads through it see this process or fail once it has gone; they
// never see a later process that was given the same id.
class ProcessHandle {
 public:
  explicit ProcessHandle(Fd dir) : dir_{std::move(dir)} {}

  Result<ProcStat> stat() const;
  // Kernel plus user CPU time in whole milliseconds, remainder dropped.
  Result<uint64_t> cpu_time_ms() const;
  // Resident memory in bytes, summed exactly (the stat line's count may lag behind).
  Result<uint64_t> working_set_bytes() const;
  // Appends the ids of the processes that thread `tid` of this process started and that
  // have not ended (a child belongs to the thread that forked it), in the order the
  // thread gained them. Needs the kernel's children lists (has_children_lists).
  Status append_children(uint32_t tid, std::vector<uint32_t>& out) const;
  // The ids of this process's threads, its own id among them.
  Result<std::vector<uint32_t>> thread_ids() const;
  // The file name of its executable; nothing when its link cannot be read.
  std::optional<std::string> executable_name() const;

 private:
  Fd dir_;
};

Result<ProcessHandle> open_process(uint32_t pid, const Path& proc_root = "/proc");

// Whether `pid` names a running process. /proc also opens the id of every thread, showing
// its whole process; only the first thread's id is the process's.
bool is_process(uint32_t pid, const Path& proc_root = "/proc");

uint32_t current_process_id();

// Whether this kernel keeps, per thread, the list of the processes it started
// (task/<tid>/children: built with CONFIG_PROC_CHILDREN).
bool has_children_lists(const Path& proc_root = "/proc");

// Makes a name valid UTF-8: a sequence cut off at the end (the kernel keeps only the first
// 15 bytes of a name) is dropped, every other invalid byte becomes U+FFFD.
std::string process_name_utf8(std::string_view bytes);

}  // namespace platform
