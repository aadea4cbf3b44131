// What the search index reads: the live logs of every forum folder of the
// log folder, the archives in the forums' save folders (from the saved
// table) and in the forum folders, the terminal's mail store, and the
// archives of folders the user added.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qovrim::search {

enum class SourceKind { Log = 0, Archive = 1, MailStore = 2 };

struct Source {
  std::string path;        // CP932; for a mail store the index file (.MIX)
  std::string text_path;   // a mail store's text file (.TXT)
  SourceKind kind = SourceKind::Log;
  std::string forum;       // CP932; empty for added folders and mail
  // How members or the log split into messages: a log kind of the viewer,
  // or -1 (added folders): a forum log, else an HP log, else plain text.
  int logkind = -1;
};

// Every source below `logdir` (CP932) and in the added folders, each path
// once, in a stable order.
std::vector<Source> collect_sources(const std::string& logdir, const std::vector<std::string>& added_folders);

// What the index compares to see whether a source changed.
struct Stamp {
  std::int64_t size = -1;   // -1: the file is gone
  std::int64_t mtime = 0;   // nanoseconds
  std::int64_t device = 0, inode = 0;
  bool operator==(const Stamp&) const = default;
};
Stamp stamp_of(const Source& s);

}  // namespace qovrim::search
