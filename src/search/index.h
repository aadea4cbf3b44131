// The search index: one row per message of every forum and HP log, live or
// in an archive, and one per mail, with where it is, its number, ID,
// handle, title, date and text, in an SQLite file with the index's own
// postings of the folded text's terms (search/postings.h). The file is
// only a cache: deleting it loses nothing, the next update builds it again.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "search/sources.h"

struct sqlite3;

namespace qovrim::search {

// Where the index of a log folder lives by default: the user's cache folder
// (XDG_CACHE_HOME, else ~/.cache), qovrim/search/, one file per log folder.
// A native path.
std::string default_index_path(const std::string& logdir);

// Marks around a hit in a snippet.
inline constexpr char HIT_BEGIN = '\x01';
inline constexpr char HIT_END = '\x02';

struct Query {
  std::string words;         // UTF-8: words (all must occur) and "quoted phrases"
  std::string forum;         // UTF-8, exact (ASCII case ignored); empty: all
  std::string id;            // sender ID, exact (ASCII case ignored)
  std::string handle;        // exact
  std::string since, until;  // "YYYY-MM-DD", both included; empty: open
  bool title_only = false;
  bool by_relevance = false; // else newest first
  int limit = 100;
  // Hits are counted up to this many (or `limit`, if more); past it the
  // count says only "more".
  std::int64_t count_cap = 1000;
};

struct Hit {
  std::string path;          // CP932: the log, archive or mail index file
  std::string member;        // CP932: the archive member; empty for logs and mail
  SourceKind kind = SourceKind::Log;
  int logkind = 0;           // how the viewer reads it
  std::int64_t offset = 0;   // bytes from 0: the header line (mail: the text)
  std::int64_t length = 0;
  std::int64_t page_pos = 1; // the viewer's page holding it (PAGEPOS, from 1)
  std::string forum, room, number, id, handle, title, date, time, reference;  // UTF-8
  std::string snippet;       // UTF-8 with HIT_BEGIN / HIT_END around hits
};

struct Found {
  std::vector<Hit> hits;     // at most limit
  std::int64_t total = 0;    // all hits, or the count cap when `more`
  bool more = false;         // there are more than `total` hits
};

// Progress of an update: bytes of sources done and in all, and the source
// being read (CP932). Called between sources and members.
using ProgressFn = std::function<void(std::int64_t done, std::int64_t total, const std::string& path)>;

struct UpdateReport {
  int read = 0;              // sources read again
  int unchanged = 0;
  int removed = 0;           // sources gone, their rows dropped
  std::int64_t messages = 0; // rows written
  std::int64_t bytes = 0;    // log text read
  std::vector<std::string> damaged;  // UTF-8: "path: reason" of damaged sources
  bool cancelled = false;
  // Why the update stopped when the index could not be written (a commit
  // that failed, a full disk): what was committed before stays, the rest
  // is read again by the next update.
  fs::Error error;
};

// How much an update gathers before it writes: the postings builder's
// memory before it writes a segment, and the log text of one transaction
// (each commit also writes a segment). Tests make both small to get many
// segments and commits out of a small log folder.
struct BuildLimits {
  std::size_t segment_bytes = std::size_t{40} << 20;
  std::int64_t batch_bytes = std::int64_t{128} << 20;
};

// What the index holds: segments of postings, live messages, and dead
// rows (removed messages whose ids old segments still name).
struct IndexStats {
  std::int64_t segments = 0, messages = 0, dead = 0;
};

// One connection to an index file. Use an Index from one thread at a
// time (its connection has no lock of its own); a thread that searches
// while another writes opens an Index of its own on the same file.
class Index {
 public:
  Index();
  ~Index();
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  // Opens or creates the index file (native path), making its folder. An
  // index of another layout is rebuilt from nothing.
  fs::Error open(const std::string& path);
  void close();
  // Empties the index (every source is read again by the next update).
  fs::Error clear();

  // Folders of mail archives (or any archives) the user added (CP932).
  std::vector<std::string> added_folders() const;
  fs::Error add_folder(const std::string& folder);

  // Brings the index up to date with `sources`: a source whose size, time
  // or identity changed is read again, one that is gone leaves the index.
  // Rows are committed in batches and a source is stamped only once it is
  // read whole, so a cancel or a crash loses at most the sources of the
  // batch being written. A damaged archive is reported, its readable
  // members indexed, and the rest goes on; a failure to write the index
  // stops the update with `error` set.
  UpdateReport update(const std::vector<Source>& sources, const ProgressFn& progress = {},
                      const std::atomic<bool>* cancel = nullptr);

  fs::Result<Found> find(const Query& q) const;

  void set_limits(const BuildLimits& limits) { limits_ = limits; }
  IndexStats stats() const;

  const std::string& path() const { return path_; }

 private:
  fs::Error exec(const char* sql) const;
  fs::Error create_schema();
  // Statements searches prepare, kept from one search to the next; dropped
  // with the connection and whenever this Index writes.
  struct Kept;
  mutable std::unique_ptr<Kept> kept_;
  sqlite3* db_ = nullptr;
  std::string path_;
  BuildLimits limits_;
};

// Updates the index with every source of the log folder (CP932) and of the
// folders added to the index.
UpdateReport update_log_folder(Index& index, const std::string& logdir, const ProgressFn& progress = {},
                               const std::atomic<bool>* cancel = nullptr);

// A query's words written out as what the index looks for: each word or
// quoted phrase becomes a phrase (a last single Japanese character marked
// as a prefix, " *"), all of them required, titles only in braces; words
// that hold no searchable character are dropped. Empty when nothing is
// left, and then nothing is found.
std::string match_expression(const std::string& words, bool title_only);

// Is `s` a date as a query's range gives it: YYYY-MM-DD, and a day the
// calendar has (month 1 to 12, the day within its month, 29 February only
// in a leap year)? find() refuses a query with any other (BadInput).
bool is_query_date(std::string_view s);

}  // namespace qovrim::search
