#include "lzh/archive/leftovers.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "fs/fs.h"

namespace qovrim::lzh {

bool is_unfinished_archive(const std::string& name, const std::string& archive_name) {
  const std::string prefix = "." + archive_name + ".new-";
  if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0) return false;
  for (std::size_t i = prefix.size(); i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

int remove_unfinished_archives(const std::string& archive) {
  auto target = fs::to_native(archive);
  if (!target) return 0;
  const std::filesystem::path folder = target->has_parent_path() ? target->parent_path() : ".";
  const std::string archive_name = target->filename().string();
  std::error_code ec;
  std::vector<std::filesystem::path> found;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_symlink(fec) || !it->is_regular_file(fec)) continue;
    if (is_unfinished_archive(it->path().filename().string(), archive_name)) found.push_back(it->path());
  }
  int removed = 0;
  for (const auto& p : found)
    if (std::filesystem::remove(p, ec)) ++removed;
  return removed;
}

}  // namespace qovrim::lzh
