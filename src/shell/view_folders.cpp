#include "shell/view_folders.h"

#include <algorithm>
#include <string>
#include <system_error>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "fs/fs.h"

namespace qovrim {

namespace {

// A folder of ours, not reached through a link.
bool own_real_folder(const std::filesystem::path& p) {
#ifndef _WIN32
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
#else
  std::error_code ec;
  return std::filesystem::symlink_status(p, ec).type() == std::filesystem::file_type::directory;
#endif
}

bool is_view_folder_name(std::string_view name) {
  if (name.size() != VIEW_FOLDER_PREFIX.size() + 6 || name.substr(0, VIEW_FOLDER_PREFIX.size()) != VIEW_FOLDER_PREFIX)
    return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(VIEW_FOLDER_PREFIX.size()), name.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
  });
}

}  // namespace

std::size_t remove_stale_view_folders(std::string_view base, std::filesystem::file_time_type started) {
  std::size_t removed = 0;
  if (base.empty()) return 0;
  auto listing = fs::list(base, std::string(VIEW_FOLDER_PREFIX) + "*", fs::EntryKind::Folders);
  for (const std::string& name : listing.names) {
    // The listing's pattern ignores letter case; the prefix is ours only as
    // written, followed by the six letters and digits the folder maker adds.
    if (!is_view_folder_name(name)) continue;
    const std::string path = fs::join(base, name);
    auto native = fs::to_native(path);
    if (!native || !own_real_folder(*native)) continue;
    std::error_code ec;
    auto changed = std::filesystem::last_write_time(*native, ec);
    if (ec || changed >= started) continue;
    if (!fs::remove_tree(path)) ++removed;
  }
  return removed;
}

}  // namespace qovrim
