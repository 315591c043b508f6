#include "packages/sandbox-helper/native/sandbox/runner/deny_stubs.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "packages/sandbox-helper/native/sandbox/runner/search_path.hpp"
#include "platform/dir_at.hpp"
#include "platform/files.hpp"
#include "platform/users.hpp"
#include "platform/utf8.hpp"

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

constexpr size_t kLongestStubName =
    std::max_element(std::begin(kStubs), std::end(kStubs), [](const Stub& a, const Stub& b) {
      return a.name.size() < b.name.size();
    })->name.size();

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

void remove_leftover_temporaries(int folder) {
  auto names = platform::list_dir_at(folder);
  if (!names) return;
  for (const std::string& name : *names) {
    if (is_leftover_temporary(name)) (void)platform::remove_file_at(folder, name);
  }
}

// Root puts the folder first on the command's PATH, so whatever lies in it may run as root:
// it must hold nothing of another user's, and no one else may add to it, sticky or not.
platform::Status judge_stub_folder_for_root(int folder) {
  if ((TRY(platform::status_of(folder)).mode & 022) != 0) {
    return platform::fail("other users can add to the stub folder");
  }
  for (const std::string& name : TRY(platform::list_dir_at(folder))) {
    auto entry = platform::status_at(folder, name);
    if (!entry && entry.error().os_code() == ENOENT) continue;  // gone meanwhile
    if (TRY(std::move(entry)).owner != 0) {
      return platform::fail("another user owns an entry of the stub folder");
    }
  }
  return {};
}

// The folder reaches the command as the text of PATH's first entry, which must name this
// folder and no other, and reach the stubs in it. As root, a refusal sends the stubs to
// root's own home.
platform::Status check_path_names(const LauncherFolder& held) {
  const std::string& text = held.path().native();
  std::optional<std::string_view> why = why_path_cannot_name(text);
  if (!why && text.size() + 1 + kLongestStubName > platform::kLongestPath) why = "it is too long";
  if (!why) return {};
  return platform::fail(fmt::format("the deny stubs' folder {} cannot be put on PATH as itself: {}",
                                    platform::utf8_lossy(text), *why));
}

platform::Status write_stubs_in(const LauncherFolder& held) {
  TRY(check_path_names(held));
  const int folder = held.fd();
  if (platform::effective_user() == 0) TRY(judge_stub_folder_for_root(folder));
  remove_leftover_temporaries(folder);
  for (const Stub& stub : kStubs) {
    const std::string name(stub.name);
    // Whatever has the name (a file of other bytes, a folder, a link, a FIFO) is left as it
    // is and not read.
    if (platform::status_at(folder, name)) continue;
    // Whole or not at all: a stub cut short would stay for good, and an empty one exits 0.
    auto created = platform::create_file_whole_at(folder, name, stub.bytes, stub.mode);
    if (!created && created.error().os_code() == EEXIST) continue;  // another run made it
    TRY(std::move(created));
  }
  return {};
}

}  // namespace

platform::Result<LauncherFolder> write_deny_shims() {
  auto folder = TRY(open_launcher_folder(kDenyStubFolderName, std::nullopt, write_stubs_in));
  if (!folder) return platform::fail("no home dir");
  return std::move(*folder);
}

platform::Result<LauncherFolder> write_deny_stubs_under(const platform::Path& profile) {
  return open_folder_under(profile, kDenyStubFolderName, std::nullopt, write_stubs_in);
}

void remove_download_stubs(const LauncherFolder& folder) {
  for (std::string_view name : kDownloadStubs) {
    (void)platform::remove_file_at(folder.fd(), std::string(name));
  }
}

}  // namespace sandbox
