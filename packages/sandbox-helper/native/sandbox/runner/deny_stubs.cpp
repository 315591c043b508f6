#include "packages/sandbox-helper/native/sandbox/runner/deny_stubs.hpp"

#include <fmt/format.h>

#include <string>

#include "platform/environment.hpp"
#include "platform/random.hpp"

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

// Removes a half-made file unless it was kept.
class TemporaryFile {
 public:
  explicit TemporaryFile(platform::Path path) : path_{std::move(path)} {}
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) (void)platform::remove_file(path_);
  }
  void keep() { path_.clear(); }

 private:
  platform::Path path_;
};

// Written whole under a temporary name and renamed into place, so that a stub cut short
// (a full disk) never stands: an empty stub would exit 0 and let the tool "succeed".
platform::Status write_stub(const platform::Path& folder, const Stub& stub) {
  platform::Path temporary =
      folder / fmt::format(".{}.{:016x}.tmp", stub.name, platform::os_random_u64());
  platform::Fd file = TRY(platform::create_new(temporary, stub.mode));
  TemporaryFile guard(temporary);
  TRY(platform::write_all(file.get(), stub.bytes));
  TRY(platform::sync(file.get()));
  file.reset();
  TRY(platform::rename(temporary, folder / stub.name));
  guard.keep();
  return {};
}

// The stub is there as written: a regular file of its bytes, runnable where it must be.
// Then nothing is written, so that a run leaves the folder as it found it.
bool in_place(const platform::Path& path, const Stub& stub) {
  auto file = platform::read_small_regular_file(path, stub.bytes.size());
  return file && file->bytes == stub.bytes && (file->mode & 0111) == (stub.mode & 0111);
}

}  // namespace

platform::Result<platform::Path> write_deny_shims() {
  std::optional<platform::Path> profile = platform::profile_folder();
  if (!profile) return platform::fail("no home dir");
  return write_deny_stubs_under(*profile);
}

platform::Result<platform::Path> write_deny_stubs_under(const platform::Path& profile) {
  platform::Path folder = profile / kDenyStubFolderName;
  TRY(platform::make_dirs(folder));
  for (const Stub& stub : kStubs) {
    platform::Path path = folder / stub.name;
    if (in_place(path, stub)) continue;
    // Anything else in its place (other bytes, a link, a stub that may not run) would let
    // the real tool through, and the commands run here can write to this folder.
    auto written = write_stub(folder, stub);
    if (!written && platform::is_dir(path)) continue;  // a folder is the user's, and stays
    TRY(std::move(written));
  }
  return folder;
}

void remove_download_stubs(const platform::Path& folder) {
  for (std::string_view name : kDownloadStubs) {
    if (platform::exists(folder / name)) (void)platform::remove_file(folder / name);
  }
}

}  // namespace sandbox
