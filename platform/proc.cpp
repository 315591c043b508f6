#include "platform/proc.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string>

#include "platform/dir.hpp"
#include "platform/utf8.hpp"

namespace platform {
namespace {

// A procfs file is made one page at a time, so a read that returns less than half a page
// has reached its end: one read instead of two for a stat line or a short children list.
constexpr size_t kWholeBelow = 2048;

Result<std::string> read_small_file_at(int dir, const char* name) {
  int raw;
  do {
    raw = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail_last_os();
  Fd fd(raw);
  char buffer[4096];
  ssize_t n;
  do {
    n = ::read(fd.get(), buffer, sizeof buffer);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail_last_os();
  std::string text(buffer, static_cast<size_t>(n));
  if (static_cast<size_t>(n) < kWholeBelow) return text;
  text += TRY(read_all(fd.get()));
  return text;
}

template <class T>
bool parse_number(std::string_view text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// The fields of a stat line after the name, counted from the state field as 0.
constexpr size_t kPpidField = 1;
constexpr size_t kUtimeField = 11;
constexpr size_t kStimeField = 12;
constexpr size_t kThreadsField = 17;
constexpr size_t kExitSignalField = 35;  // -1 exactly for threads other than the first

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The file name of the executable that the link at `link` (relative to `dir`) names;
// nothing when the link cannot be read: kernel threads, ended processes, and other
// users' processes for an unprivileged reader.
std::optional<std::string> executable_name_at(int dir, const char* link) {
  char target[PATH_MAX];
  ssize_t length = ::readlinkat(dir, link, target, sizeof target);
  if (length <= 0 || static_cast<size_t>(length) == sizeof target) return std::nullopt;
  std::string_view path(target, static_cast<size_t>(length));
  // The kernel marks an executable removed since the process started.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.remove_suffix(kDeleted.size());
  std::string_view name = path.substr(path.rfind('/') + 1);
  if (name.empty()) return std::nullopt;
  return process_name_utf8(name);
}

long clock_ticks_per_second() {
  static const long ticks = [] {
    long t = ::sysconf(_SC_CLK_TCK);
    return t > 0 ? t : 100;
  }();
  return ticks;
}

}  // namespace

std::string process_name_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    std::string_view rest = bytes.substr(i);
    size_t length = utf8_sequence_length(rest);
    if (length > 0) {
      out.append(rest.substr(0, length));
      i += length;
    } else if (utf8_cut_off(rest)) {
      break;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

Result<ProcStat> parse_proc_stat(std::string_view line) {
  // "pid (name) state ppid ...": the name may hold spaces and parentheses, so it ends at
  // the last ')'.
  size_t open = line.find('(');
  size_t close = line.rfind(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return fail("malformed process stat line");
  }
  ProcStat stat;
  stat.name = process_name_utf8(line.substr(open + 1, close - open - 1));

  std::string_view rest = line.substr(close + 1);
  uint64_t utime = 0, stime = 0;
  int exit_signal = 0;
  bool have_ppid = false, have_utime = false, have_stime = false, have_threads = false,
       have_exit_signal = false;
  size_t field = 0;
  while (!rest.empty() && field <= kExitSignalField) {
    size_t skip = rest.find_first_not_of(" \n");
    if (skip == std::string_view::npos) break;
    rest.remove_prefix(skip);
    size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    std::string_view token = rest.substr(0, end);
    rest.remove_prefix(end);
    if (field == kPpidField) have_ppid = parse_number(token, stat.ppid);
    if (field == kUtimeField) have_utime = parse_number(token, utime);
    if (field == kStimeField) have_stime = parse_number(token, stime);
    if (field == kThreadsField) have_threads = parse_number(token, stat.threads);
    if (field == kExitSignalField) have_exit_signal = parse_number(token, exit_signal);
    ++field;
  }
  if (!have_ppid || !have_utime || !have_stime || !have_threads || !have_exit_signal) {
    return fail("malformed process stat line");
  }
  stat.cpu_ticks = utime + stime;
  stat.is_process = exit_signal >= 0;
  return stat;
}

uint64_t ProcStat::cpu_ms() const {
  return cpu_ticks * 1000 / static_cast<uint64_t>(clock_ticks_per_second());
}

Result<std::vector<ProcessEntry>> snapshot_processes(const Path& proc_root) {
  DirStream dir = TRY(with_context(open_dir_stream(proc_root), "cannot list processes"));

  std::vector<ProcessEntry> entries;
  std::string stat_path, exe_path;
  while (dirent* entry = ::readdir(dir.get())) {
    uint32_t pid;
    if (!parse_number(std::string_view(entry->d_name), pid)) continue;
    stat_path.assign(entry->d_name).append("/stat");
    auto line = read_small_file_at(::dirfd(dir.get()), stat_path.c_str());
    if (!line) continue;  // ended since the directory was read
    auto stat = parse_proc_stat(*line);
    if (!stat) continue;
    // The stat name is cut at 15 bytes; the executable's own name is whole.
    exe_path.assign(entry->d_name).append("/exe");
    auto name = executable_name_at(::dirfd(dir.get()), exe_path.c_str());
    entries.push_back({pid, stat->ppid, name ? std::move(*name) : std::move(stat->name)});
  }
  // Linux lists ascending ids already; a made-up tree may not.
  std::ranges::stable_sort(entries, {}, &ProcessEntry::pid);
  return entries;
}

std::optional<std::string> executable_name(uint32_t pid, const Path& proc_root) {
  return executable_name_at(AT_FDCWD, (proc_root / std::to_string(pid) / "exe").c_str());
}

Result<ProcessHandle> open_process(uint32_t pid, const Path& proc_root) {
  Path path = proc_root / std::to_string(pid);
  int raw;
  do {
    raw = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail_last_os();
  return ProcessHandle(Fd(raw));
}

Result<ProcStat> ProcessHandle::stat() const {
  auto line = TRY(read_small_file_at(dir_.get(), "stat"));
  return parse_proc_stat(line);
}

Result<uint64_t> ProcessHandle::cpu_time_ms() const {
  return TRY(stat()).cpu_ms();
}

Status ProcessHandle::append_children(uint32_t tid, std::vector<uint32_t>& out) const {
  std::string path = "task/" + std::to_string(tid) + "/children";
  auto text = TRY(read_small_file_at(dir_.get(), path.c_str()));
  // "12 34 56 ": each id followed by a space.
  std::string_view rest = text;
  while (!rest.empty()) {
    size_t end = std::min(rest.find_first_of(" \n"), rest.size());
    if (end > 0) {
      uint32_t pid;
      if (!parse_number(rest.substr(0, end), pid)) return fail("malformed children list");
      out.push_back(pid);
    }
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return {};
}

Result<std::vector<uint32_t>> ProcessHandle::thread_ids() const {
  int raw;
  do {
    raw = ::openat(dir_.get(), "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (raw < 0 && errno == EINTR);
  if (raw < 0) return fail_last_os();
  DIR* stream = ::fdopendir(raw);
  if (stream == nullptr) {
    int error = errno;
    ::close(raw);
    return fail_os(error);
  }
  DirStream dir(stream);
  std::vector<uint32_t> tids;
  while (dirent* entry = ::readdir(dir.get())) {
    uint32_t tid;
    if (parse_number(std::string_view(entry->d_name), tid)) tids.push_back(tid);
  }
  return tids;
}

std::optional<std::string> ProcessHandle::executable_name() const {
  return executable_name_at(dir_.get(), "exe");
}

Result<uint64_t> ProcessHandle::working_set_bytes() const {
  auto text = TRY(read_small_file_at(dir_.get(), "statm"));
  // "size resident shared text lib data dirty", in pages.
  std::string_view rest = text;
  size_t first_end = rest.find(' ');
  if (first_end == std::string_view::npos) return fail("malformed process statm line");
  rest.remove_prefix(first_end + 1);
  uint64_t resident_pages;
  if (!parse_number(rest.substr(0, rest.find_first_of(" \n")), resident_pages)) {
    return fail("malformed process statm line");
  }
  static const uint64_t page_size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  return resident_pages * page_size;
}

bool is_process(uint32_t pid, const Path& proc_root) {
  auto status = read_file(proc_root / std::to_string(pid) / "status");
  if (!status) return false;
  // "Tgid:" names the process that the entry belongs to.
  constexpr std::string_view kKey = "\nTgid:";
  std::string_view text = *status;
  size_t at = text.find(kKey);
  if (at == std::string_view::npos) return false;
  text.remove_prefix(at + kKey.size());
  text.remove_prefix(std::min(text.find_first_not_of(" \t"), text.size()));
  uint32_t tgid;
  return parse_number(text.substr(0, text.find('\n')), tgid) && tgid == pid;
}

uint32_t current_process_id() {
  return static_cast<uint32_t>(::getpid());
}

bool has_children_lists(const Path& proc_root) {
  return ::faccessat(AT_FDCWD, (proc_root / "thread-self" / "children").c_str(), R_OK, 0) == 0;
}

}  // namespace platform
