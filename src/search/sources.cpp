/*
 * Gathers the files to be indexed by listing folders, without opening the files listed, and
 * separately condenses a file's state into a stamp that can be compared. Every candidate goes
 * through one Collector, where the first arrival of a path wins. The order of the passes therefore
 * decides which forum and log kind an archive gets: saved table, forum folders, mail store, added
 * folders.
 */
#include "search/sources.h"

#include <sys/stat.h>

#include <set>

#include "engine/saved_table.h"
#include "fs/fs.h"
#include "mail/mail_store.h"
#include "shell/shared_state.h"
#include "text/cp932.h"
#include "viewer/log_index.h"

namespace qovrim::search {

namespace {

// Folders of the log folder that are no forums.
constexpr const char* kNotForums[] = {"DOWNLOAD", "UPLOAD", "MAIL", "BILL", "NEW", "CLIP"};

bool is_forum_folder(const std::string& name) {
  if (name.find('.') != std::string::npos) return false;
  for (const char* n : kNotForums)
    if (sj::equals_nocase(name, n)) return false;
  return true;
}

bool is_board(const std::string& forum) {
  return sj::equals_nocase(forum, "HP") || sj::equals_nocase(forum, "PATIO");
}

int kind_of_forum(const std::string& forum) { return is_board(forum) ? viewer::KIND_HP : viewer::KIND_FORUM; }

class Collector {
 public:
  void add(Source s) {
    // The path as given stays the key when it cannot be converted or resolved, so such a source is
    // still listed.
    std::string key = s.path;
    if (auto native = fs::to_native(s.path)) {
      std::error_code ec;
      // Two spellings of one file, say through a symbolic link, resolve to the same key; the
      // source itself keeps the path it came with.
      auto canon = std::filesystem::weakly_canonical(*native, ec);
      if (!ec) key = canon.string();
    }
    if (seen_.insert(key).second) out.push_back(std::move(s));
  }
  void archives(const std::string& folder, const std::string& forum, int logkind) {
    for (const std::string& name : fs::list(folder, "*.LZH", fs::EntryKind::Files).names)
      add({fs::join(folder, name), {}, SourceKind::Archive, forum, logkind});
  }
  std::vector<Source> out;

 private:
  std::set<std::string> seen_;
};

}  // namespace

std::vector<Source> collect_sources(const std::string& logdir, const std::vector<std::string>& added_folders) {
  Collector c;
  // The save folders of the saved table first: their archives belong to
  // the forum the table names, even when the folder is below LOGDIR.
  SharedState state;
  state.LOGDIR = logdir;
  if (engine::LOAD_SAVED(state)) {
    // Entry 0 is not read, and the second bound holds when the count exceeds the table: PAGECOUNT
    // 5 with 4 entries reads 1 to 3.
    for (int i = 1; i <= state.PAGECOUNT && i < static_cast<int>(state.SAVEDPAGES.size()); ++i) {
      const FORUMPAGE& p = state.SAVEDPAGES[static_cast<std::size_t>(i)];
      std::string dir = sj::rtrim(p.COPYDIR);
      std::string forum = sj::rtrim(p.FORUM);
      if (dir.empty() || forum.empty() || !fs::is_folder(dir)) continue;
      c.archives(dir, forum, kind_of_forum(forum));
    }
  }
  for (const std::string& forum : fs::list(logdir, "*", fs::EntryKind::Folders).names) {
    if (!is_forum_folder(forum)) continue;
    std::string folder = fs::join(logdir, forum);
    const char* patterns = is_board(forum) ? "*.TXT" : "ROOM*.TXT;OR*.TXT";
    for (const std::string& name : fs::list(folder, patterns, fs::EntryKind::Files).names)
      c.add({fs::join(folder, name), {}, SourceKind::Log, forum, kind_of_forum(forum)});
    c.archives(folder, forum, kind_of_forum(forum));
  }
  // The terminal's mail store.
  std::string mail = mail::mail_folder(logdir);
  for (const std::string& name : fs::list(mail, "*.MIX", fs::EntryKind::Files).names) {
    std::string id = mail::owner_id(name);
    // A store without its text file is still listed; stamp_of then gives it the stamp of a missing
    // file.
    c.add({fs::join(mail, name), mail::text_path(logdir, id), SourceKind::MailStore, {}, viewer::KIND_PLAIN});
  }
  for (const std::string& folder : added_folders) c.archives(folder, {}, -1);
  // A member of a local is not moved implicitly; without the move the vector would be copied.
  return std::move(c.out);
}

namespace {

Stamp stamp_path(const std::string& cp932) {
  Stamp st;
  auto native = fs::to_native(cp932);
  if (!native) return st;
  struct stat sb {};
  // Anything but a regular file keeps size -1, as a missing one does.
  if (::stat(native->c_str(), &sb) != 0 || !S_ISREG(sb.st_mode)) return st;
  st.size = static_cast<std::int64_t>(sb.st_size);
  st.mtime = static_cast<std::int64_t>(sb.st_mtim.tv_sec) * 1000000000 + sb.st_mtim.tv_nsec;
  st.device = static_cast<std::int64_t>(sb.st_dev);
  st.inode = static_cast<std::int64_t>(sb.st_ino);
  return st;
}

}  // namespace

Stamp stamp_of(const Source& s) {
  Stamp st = stamp_path(s.path);
  // Without the size test, a missing index file's -1 would be mixed into an ordinary-looking
  // number.
  if (s.kind == SourceKind::MailStore && st.size >= 0) {
    // The store changes with either of its two files.
    Stamp text = stamp_path(s.text_path);
    if (text.size < 0) return Stamp{};
    // Weighted so that growth in one file does not cancel shrinkage in the other: sizes 10 and 20
    // give 10000050, 11 and 19 give 11000052.
    st.size = st.size * 1000003 + text.size;
    st.mtime = std::max(st.mtime, text.mtime);
    st.inode = st.inode * 31 + text.inode;
  }
  return st;
}

}  // namespace qovrim::search
