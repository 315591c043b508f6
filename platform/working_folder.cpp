#include "platform/working_folder.hpp"

#include <sys/stat.h>

#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.hpp"
#include "platform/files.hpp"

namespace platform {
namespace {

// What tells two names of one folder from names of two folders.
std::optional<std::pair<dev_t, ino_t>> folder_identity(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return std::pair{info.st_dev, info.st_ino};
}

// The absolute `path` with empty and "." parts dropped and each ".." taking away the part
// before it, by name alone.
std::string without_dot_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::string out;
  for (std::string_view part : parts) out.append("/").append(part);
  return out.empty() ? "/" : out;
}

// This process's working folder by the name it was entered by: PWD when that is absolute
// and names it, else its real path.
std::optional<std::string> own_folder_name() {
  auto here = folder_identity(".");
  if (!here) return std::nullopt;
  auto pwd = environment_variable("PWD");
  if (pwd && pwd->starts_with('/') && folder_identity(*pwd) == here) return *pwd;
  auto real = canonical(".");
  if (!real) return std::nullopt;
  return real->string();
}

}  // namespace

std::optional<std::string> folder_name_for_pwd(const std::string& folder) {
  auto target = folder_identity(folder);
  if (!target) return std::nullopt;
  std::string joined = folder;
  if (!folder.starts_with('/')) {
    auto base = own_folder_name();
    if (!base) return std::nullopt;
    joined = *base + "/" + folder;
  }
  std::string name = without_dot_parts(joined);
  if (folder_identity(name) == target) return name;
  auto real = canonical(folder);
  if (!real) return std::nullopt;
  return real->string();
}

}  // namespace platform
