#include "packages/sandbox-helper/native/sandbox/runner/deny_stubs.hpp"

#include <algorithm>
#include <cerrno>
#include <string>

#include "packages/sandbox-helper/native/sandbox/runner/launcher_folder.hpp"
#include "platform/dir.hpp"

namespace sandbox {
namespace {

struct Stub {
  std::string_view name;
  std::string_view bytes;
  int mode;
};

constexpr Stub kStubs[] = {
    {"ssh.bat", kBatchStub, 0644}, {"ssh.cmd", kBatchStub, 0644}, {"scp.bat", kBatchStub, 0644},
    {"scp.cmd", kBatchStub, 0644}, {"ssh", kShellStub, 0755},     {"scp", kShellStub, 0755},
};

constexpr std::string_view kDownloadStubs[] = {"curl.bat", "curl.cmd", "wget.bat", "wget.cmd"};

// Whether `name` is a temporary that an earlier version, killed while writing a stub, left
// behind: ".<stub name>.<16 hex digits>.tmp".
bool is_leftover_temporary(std::string_view name) {
  constexpr std::string_view kSuffix = ".tmp";
  constexpr size_t kDigits = 16;
  if (!name.starts_with('.') || !name.ends_with(kSuffix)) return false;
  name.remove_prefix(1);
  name.remove_suffix(kSuffix.size());
  if (name.size() < kDigits + 2 || name[name.size() - kDigits - 1] != '.') return false;
  std::string_view digits = name.substr(name.size() - kDigits);
  std::string_view stub = name.substr(0, name.size() - kDigits - 1);
  return std::all_of(digits.begin(), digits.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }) &&
         std::any_of(std::begin(kStubs), std::end(kStubs),
                     [&](const Stub& s) { return s.name == stub; });
}

void remove_leftover_temporaries(const platform::Path& folder) {
  auto entries = platform::list_dir(folder);
  if (!entries) return;
  for (const platform::DirEntry& entry : *entries) {
    if (is_leftover_temporary(entry.name)) (void)platform::remove_file(folder / entry.name);
  }
}

}  // namespace

platform::Result<platform::Path> write_deny_shims() {
  std::optional<platform::Path> profile = launcher_profile_folder(kDenyStubFolderName);
  if (!profile) return platform::fail("no home dir");
  return write_deny_stubs_under(*profile);
}

platform::Result<platform::Path> write_deny_stubs_under(const platform::Path& profile) {
  platform::Path folder = profile / kDenyStubFolderName;
  TRY(platform::make_dirs(folder));
  remove_leftover_temporaries(folder);
  for (const Stub& stub : kStubs) {
    platform::Path path = folder / stub.name;
    // Whatever has the name (a file of other bytes, a folder, a link, a FIFO) is left as it
    // is and not read.
    if (platform::exists(path)) continue;
    // Whole or not at all: a stub cut short would stay for good, and an empty one exits 0.
    auto created = platform::create_file_whole(path, stub.bytes, stub.mode);
    if (!created && created.error().os_code() == EEXIST) continue;  // another run made it
    TRY(std::move(created));
  }
  return folder;
}

void remove_download_stubs(const platform::Path& folder) {
  for (std::string_view name : kDownloadStubs) {
    if (platform::exists(folder / name)) (void)platform::remove_file(folder / name);
  }
}

}  // namespace sandbox
