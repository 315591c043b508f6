#include "packages/sandbox-helper/native/sandbox/main/policy_file_entry.hpp"

#include "platform/files.hpp"
#include "platform/rename_rights.hpp"
#include "platform/users.hpp"

namespace sandbox {

platform::Result<PolicyFileEntry> PolicyFileEntry::read(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return platform::fail("not a regular file");
  std::filesystem::path parent = path.parent_path();
  platform::Fd folder = TRY(platform::open_dir_to_reach(parent.empty() ? "." : parent));
  // A link is read through, as its path would be; the link itself is then the entry that
  // goes after the run, not the file it names.
  platform::EntryStatus entry = TRY(platform::status_at(folder.get(), name));
  platform::Fd file = TRY(entry.is_link() ? platform::open_read_following_at(folder.get(), name)
                                          : platform::open_read_at(folder.get(), name));
  platform::EntryStatus opened = TRY(platform::status_of(file.get()));
  if (!opened.is_regular()) return platform::fail("not a regular file");
  platform::EntryStatus file_status = entry.is_link() ? entry : opened;
  platform::EntryStatus folder_status = TRY(platform::status_of(folder.get()));
  std::string text = TRY(platform::read_all(file.get()));
  return PolicyFileEntry(std::move(folder), std::move(name), folder_status, file_status,
                         std::move(text));
}

PolicyFileEntry::PolicyFileEntry(platform::Fd folder, std::string name,
                                 platform::EntryStatus folder_status,
                                 platform::EntryStatus file_status, std::string text)
    : folder_(std::move(folder)),
      name_(std::move(name)),
      folder_status_(folder_status),
      file_status_(file_status),
      text_(std::move(text)) {}

std::optional<std::string_view> PolicyFileEntry::why_root_leaves_it() const {
  // Root writes nothing where another user could change what the name holds between the
  // check in remove() and the removal.
  if (platform::effective_user() != 0) return std::nullopt;
  if (folder_status_.owner != 0) return "another user owns its folder";
  if (platform::others_can_rename(folder_status_, file_status_)) {
    return "other users can rename it in its folder";
  }
  return std::nullopt;
}

void PolicyFileEntry::remove() const {
  if (why_root_leaves_it()) return;
  auto now = platform::status_at(folder_.get(), name_);
  if (!now || !now->same_file(file_status_)) return;
  (void)platform::remove_file_at(folder_.get(), name_);
}

}  // namespace sandbox
