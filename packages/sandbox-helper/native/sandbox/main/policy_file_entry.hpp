#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dir_at.hpp"
#include "platform/error.hpp"
#include "platform/fd.hpp"

namespace sandbox {

// The policy file as the launcher read it: its text, and the entry it came from, held
// through the folder it was opened in, so that the removal after the run removes that
// entry and nothing else, wherever the path would lead by then.
class PolicyFileEntry {
 public:
  // Reads the regular file `path` names. Its folder is reached as the path says; the entry
  // is opened in it, through a link only where it was one when looked at.
  static platform::Result<PolicyFileEntry> read(const std::filesystem::path& path);

  std::string& text() { return text_; }

  // Removes the entry read while it is still the same file (device and inode); a failure
  // is ignored. As root, a file that another user could move is left in place: one in a
  // folder another user owns or can rename in.
  void remove() const;
  // Why remove() leaves the file in place as root; nothing when it removes it (and for
  // any other user).
  std::optional<std::string_view> why_root_leaves_it() const;

 private:
  PolicyFileEntry(platform::Fd folder, std::string name, platform::EntryStatus folder_status,
                  platform::EntryStatus file_status, std::string text);

  platform::Fd folder_;
  std::string name_;
  platform::EntryStatus folder_status_;
  platform::EntryStatus file_status_;
  std::string text_;
};

}  // namespace sandbox
