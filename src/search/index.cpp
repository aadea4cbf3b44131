#include "search/index.h"

#ifdef QOVRIM_LZ4_ATTACH
// Attaching a digested dictionary to a stream is among the static library's calls.
#define LZ4_STATIC_LINKING_ONLY
#endif
#include <lz4.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>

#include "lzh/archive/archive.h"
#include "mail/mail_store.h"
#include "search/fold.h"
#include "search/messages.h"
#include "search/postings.h"
#include "search/terms.h"
#include "search/token_cutter.h"
#include "search/tokenizer.h"
#include "search/view.h"
#include "text/cp932.h"
#include "viewer/log_index.h"

namespace qovrim::search {

namespace {

// Bumped whenever the tables or the terms change: an index of another
// layout is dropped and built again.
constexpr const char* kLayout = "qovrim-search 9";

fs::Error failure(std::string message) { return {fs::ErrorKind::Other, std::move(message)}; }

// Runs statements without results; the error names the index file.
fs::Error run_sql(sqlite3* db, const std::string& path, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string m = err ? err : "SQLite error";
  sqlite3_free(err);
  return failure(m + ": " + path);
}

std::string hex64(std::uint64_t v) {
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
  return buf;
}

// A prepared statement, finalized with its scope.
class Stmt {
 public:
  Stmt(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return st_ != nullptr; }
  sqlite3_stmt* get() const { return st_; }
  Stmt& bind(int i, std::string_view s) {
    sqlite3_bind_text(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, std::string_view s) {
    sqlite3_bind_blob(st_, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& bind(int i, std::int64_t v) {
    sqlite3_bind_int64(st_, i, v);
    return *this;
  }
  int step() { return sqlite3_step(st_); }
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  bool null(int c) const { return sqlite3_column_type(st_, c) == SQLITE_NULL; }
  std::int64_t integer(int c) const { return sqlite3_column_int64(st_, c); }
  std::string text(int c) const { return std::string(view(c)); }
  // Valid until the next step or reset.
  std::string_view view(int c) const {
    const void* p = sqlite3_column_blob(st_, c);
    int n = sqlite3_column_bytes(st_, c);
    return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string_view();
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Message text as the index keeps it: the CP932 bytes, packed with LZ4
// (fast to pack and to unpack, for the checks and snippets of a search)
// against a dictionary of the log's first 32 KB, which holds the words and
// header lines its messages repeat; alone, a message of a few hundred bytes
// hardly shrinks. A packed text is its length (a varint) and the LZ4 block.
constexpr std::size_t kDictionaryBytes = 32 << 10;
// Logs shorter than this are packed without a dictionary (the dictionary
// would cost more than it saves).
constexpr std::size_t kDictionaryFrom = 256 << 10;

class Packer {
 public:
  Packer() {
    LZ4_initStream(&primed_, sizeof primed_);
    LZ4_initStream(&work_, sizeof work_);
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  // Loading a dictionary digests it once; the stream primed with it is
  // attached to (or copied for) each text instead. The stream points into
  // dict_, which is kept as long as texts are packed against it.
  void set_dictionary(std::string_view d) {
    dict_.assign(d);
    LZ4_initStream(&primed_, sizeof primed_);
    if (!dict_.empty()) LZ4_loadDict(&primed_, dict_.data(), static_cast<int>(dict_.size()));
  }
  // Appends the packed text to `out` (nothing for an empty text).
  void pack(std::string_view in, std::string& out) {
    if (in.empty()) return;
    const std::size_t start = out.size();
    for (std::size_t n = in.size(); ; n >>= 7) {
      out += static_cast<char>((n & 0x7F) | (n >= 0x80 ? 0x80 : 0));
      if (n < 0x80) break;
    }
    const std::size_t head = out.size();
    const int bound = LZ4_compressBound(static_cast<int>(in.size()));
    out.resize(head + static_cast<std::size_t>(bound));
#ifdef QOVRIM_LZ4_ATTACH
    // The primed stream's tables are read in place (no 16 KB copy per text).
    LZ4_resetStream_fast(&work_);
    LZ4_attach_dictionary(&work_, dict_.empty() ? nullptr : &primed_);
#else
    std::memcpy(&work_, &primed_, sizeof work_);
#endif
    const int n = LZ4_compress_fast_continue(&work_, in.data(), out.data() + head, static_cast<int>(in.size()), bound, 1);
    out.resize(n > 0 ? head + static_cast<std::size_t>(n) : start);
  }

 private:
  LZ4_stream_t primed_, work_;
  std::string dict_;
};

// The CP932 text of a packed body, unpacked into `buf` right behind the
// dictionary that stands in its first `dict` bytes (the form LZ4 unpacks
// fastest: no copy of the dictionary per text); `buf` only grows. Empty
// when it does not unpack.
std::string_view unpack(std::string_view packed, std::string& buf, std::size_t dict) {
  std::size_t size = 0, i = 0;
  for (int shift = 0; i < packed.size() && shift < 35; shift += 7) {
    const auto b = static_cast<unsigned char>(packed[i++]);
    size |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) break;
  }
  if (size == 0 || size > (64u << 20)) return {};
  if (buf.size() < dict + size) buf.resize(dict + size);
  char* const out = buf.data() + dict;
  const int n = LZ4_decompress_safe_usingDict(packed.data() + i, out, static_cast<int>(packed.size() - i),
                                              static_cast<int>(size), buf.data(), static_cast<int>(dict));
  if (n != static_cast<int>(size)) return {};
  return {out, size};
}

// Days from 1900-01-01 to a calendar date (proleptic Gregorian).
std::int64_t days_from_1900(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 693901;
}

// Row ids are in date order: a message's minute (from 1900, 0 without a
// date) times kSlots, the first free slot of that minute; when a minute's
// slots are all taken, the next free id after them. So "newest first"
// walks the postings from their highest id down and stops after the hits
// wanted, and the ids of neighbouring messages stay close (the postings
// store the differences between ids). The id of a removed message stays
// taken as a dead row until no segment names it (see forget_rows).
//
// The id is a unique column, not the table's key: rows are stored in the
// order they are written, so each source's rows are appended at the end
// of the table. Keyed by date, the rows of every forum went in between
// the rows of the forums read before it (their archives cover the same
// years), and each forum read the whole table from the write-ahead log
// through the small page cache and wrote it back; now only the small
// index of ids takes rows in date order.
constexpr std::int64_t kSlots = 16;

int digits(const std::string& s, std::size_t at, std::size_t n) {
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return -1;
    v = v * 10 + (s[i] - '0');
  }
  return v;
}

// The first row id of a date ("YYYY-MM-DD") and time ("hh:mm", or empty).
std::int64_t first_id(const std::string& date, const std::string& time) {
  int y = digits(date, 0, 4), mo = digits(date, 5, 2), d = digits(date, 8, 2);
  if (date.size() != 10 || y < 1900 || mo < 1 || mo > 12 || d < 1 || d > 31) return 0;
  std::int64_t minute = days_from_1900(y, mo, d) * 1440 + 1;
  int h = digits(time, 0, 2), mi = digits(time, 3, 2);
  if (time.size() == 5 && h >= 0 && h < 24 && mi >= 0 && mi < 60) minute += h * 60 + mi;
  return minute * kSlots;
}

// The postings being gathered for the next segment, shared by the writers
// of one update. A segment is written at every commit (a commit holds the
// postings of every row it commits) and whenever the builder holds more
// than its budget.
struct Gathering {
  PostingsBuilder builder;
  std::size_t budget = 0;
  bool full() const { return builder.memory() >= budget; }
  int written = 0;  // segments written by this update
  // The most any dated row written by this update took past its first
  // slot (a minute fuller than its slots runs on into the ones after it).
  std::int64_t spill = 0;
  // Writes what was gathered as a segment, in the open transaction. An
  // empty reason when it was written (or nothing was gathered).
  std::string write(sqlite3* db) {
    if (builder.empty()) return {};
    fs::Result<std::int64_t> seg = builder.write(db);
    if (!seg) return seg.error.message.empty() ? std::string("the postings could not be written") : seg.error.message;
    ++written;
    return {};
  }
};

// The statement that inserts `rows` rows of messages. The values all rows
// pending share (source, member, forum, dictionary) are ?1 to ?4, bound
// once; each row's own kRowValues follow (see Writer::bind_row). A row
// whose id is taken is left out (OR IGNORE: no statement journal, which
// a statement of many rows that may fail half way would need).
constexpr int kRowValues = 14;
std::string insert_sql(int rows) {
  std::string sql =
      "INSERT OR IGNORE INTO messages(id, source, member, kind, offset, length, page_pos, forum, room, number, uid, "
      "handle, title, date, time, reference, dict, body) VALUES";
  for (int r = 0; r < rows; ++r) {
    const int b = 5 + r * kRowValues;
    auto v = [b](int i) { return ",?" + std::to_string(b + i); };
    sql += (r ? ",(?" : "(?") + std::to_string(b) + ",?1,?2" + v(1) + v(2) + v(3) + v(4) + ",?3" + v(5) + v(6) +
           v(7) + v(8) + v(9) + v(10) + v(11) + v(12) + ",?4" + v(13) + ")";
  }
  return sql;
}

// Writes the rows of one source and gathers their terms. Rows are kept
// until about kSortBytes of text are pending, then written in row id order
// (messages of one log are mostly but not always in date order), so the
// table and the postings take ids mostly rising. They are inserted
// kGroup at a time by one statement: a statement's own work (its cursors
// opened and closed, its memory) cost SQLite more than a row's.
class Writer {
 public:
  Writer(sqlite3* db, std::int64_t source, Gathering& gathering)
      : db_(db),
        source_(source),
        gathering_(gathering),
        one_(db, insert_sql(1).c_str()),
        group_(db, insert_sql(kGroup).c_str()),
        taken_(db, "SELECT id FROM messages WHERE id >= ? ORDER BY id"),
        written_ids_(db, "SELECT id FROM messages WHERE rowid > ? ORDER BY rowid LIMIT ?"),
        take_back_(db, "DELETE FROM messages WHERE rowid BETWEEN ? AND ?"),
        dict_insert_(db, "INSERT INTO dicts(bytes) VALUES(?)") {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  // The log or member whose messages follow (CP932 bytes): its first bytes
  // become the dictionary their texts are packed against.
  void start_log(std::string_view log) {
    flush();
    dict_ = 0;
    std::string d;
    if (log.size() >= kDictionaryFrom) {
      d = std::string(log.substr(0, kDictionaryBytes));
      dict_insert_.blob(1, d);
      const int rc = dict_insert_.step();
      dict_insert_.reset();
      if (rc == SQLITE_DONE) {
        dict_ = sqlite3_last_insert_rowid(db_);
      } else {
        fail();
        d.clear();
      }
    }
    packer_.set_dictionary(d);
  }

  void add(const std::string& member, const std::string& forum, Record& r) {
    // Rows pending share their member and forum (a log's rows come
    // together): a change writes the rows before it.
    if (member != member_ || forum != forum_) {
      flush();
      member_ = member;
      forum_ = forum;
    }
    // A row's memory is kept from batch to batch, and the record gets the
    // strings of the row it fills, so the split writes the next message
    // into memory it had already (each row holds one message's strings).
    if (pending_ == rows_.size()) rows_.emplace_back();
    Row& row = rows_[pending_++];
    row.first = first_id(r.date, r.time);
    row.at = packed_.size();
    packer_.pack(r.raw, packed_);
    row.size = packed_.size() - row.at;
    pending_bytes_ += r.raw.size() + r.title.size();
    r.body.clear();  // the terms come from the CP932 text
    std::swap(row.r, r);
    // A small budget (tests) is looked at more often than every kSortBytes.
    if (pending_bytes_ >= std::min(kSortBytes, gathering_.budget / 4)) flush();
  }
  // Writes what is pending. False when a row could not be written.
  bool flush() {
    // A batch is nearly always in id order already, and moving whole rows
    // (ten strings each) in a sort that changes nothing cost more than the
    // check.
    const auto by_first = [](const Row& a, const Row& b) { return a.first < b.first; };
    const auto end = rows_.begin() + static_cast<std::ptrdiff_t>(pending_);
    if (!std::is_sorted(rows_.begin(), end, by_first)) std::stable_sort(rows_.begin(), end, by_first);
    // The values bound stay in place until the rows are written, so SQLite
    // need not copy them.
    for (sqlite3_stmt* st : {one_.get(), group_.get()}) {
      sqlite3_bind_int64(st, 1, source_);
      sqlite3_bind_blob(st, 2, member_.data(), static_cast<int>(member_.size()), SQLITE_STATIC);
      sqlite3_bind_text(st, 3, forum_.data(), static_cast<int>(forum_.size()), SQLITE_STATIC);
      sqlite3_bind_int64(st, 4, dict_);
    }
    std::int64_t last = -1;  // the id the row before took
    for (std::size_t i = 0; i < pending_ && why_.empty();) {
      const std::size_t n = pending_ - i >= kGroup ? kGroup : 1;
      sqlite3_stmt* st = n == kGroup ? group_.get() : one_.get();
      // Each row takes the first free id from its first slot on, past the
      // id the row before took: first as if none were taken.
      for (std::size_t j = 0; j < n; ++j) {
        Row& row = rows_[i + j];
        row.id = last = std::max(row.first, last + 1);
        bind_row(st, 5 + static_cast<int>(j) * kRowValues, row);
      }
      if (!write(st)) break;
      const std::size_t stand = static_cast<std::size_t>(sqlite3_changes(db_)) == n ? n : settle(i, n);
      if (stand == 0) break;
      for (std::size_t j = i; j < i + stand; ++j) {
        gather(rows_[j]);
        if (rows_[j].first > 0) gathering_.spill = std::max(gathering_.spill, rows_[j].id - rows_[j].first);
      }
      last = rows_[i + stand - 1].id;
      i += stand;
    }
    // Nothing bound may outlive the rows it points into.
    sqlite3_clear_bindings(one_.get());
    sqlite3_clear_bindings(group_.get());
    pending_ = 0;
    pending_bytes_ = 0;
    packed_.clear();
    if (why_.empty() && gathering_.full()) why_ = gathering_.write(db_);
    return why_.empty();
  }
  // The first row that could not be written (SQLite's reason); empty when
  // every one was.
  const std::string& failure() const { return why_; }
  std::int64_t count = 0;

 private:
  static constexpr std::size_t kSortBytes = 4 << 20;
  static constexpr std::size_t kGroup = 32;
  struct Row {
    std::int64_t first;  // the first slot of the message's minute
    std::int64_t id;
    std::size_t at, size;  // of its packed text in packed_
    Record r;
  };

  bool write(sqlite3_stmt* st) {
    const int rc = sqlite3_step(st);
    sqlite3_reset(st);
    if (rc == SQLITE_DONE) return true;
    fail();
    return false;
  }

  // After a statement left rows out (their ids were taken), each gets the
  // id inserting the rows one by one gives it: the first free one from its
  // own on. While that stays below the next row's id, the row is written
  // alone; else the rows the statement wrote after it are taken back, to
  // be written again after it. The rows a statement writes take rowids in
  // turn. Returns how many of the n rows stand written (0 on a failure).
  std::size_t settle(std::size_t first, std::size_t n) {
    const std::int64_t wrote = sqlite3_changes(db_);
    const std::int64_t before = sqlite3_last_insert_rowid(db_) - wrote;  // the rowid before the statement's
    written_.clear();
    sqlite3_stmt* q = written_ids_.get();
    sqlite3_bind_int64(q, 1, before);
    sqlite3_bind_int64(q, 2, wrote);
    while (sqlite3_step(q) == SQLITE_ROW) written_.push_back(sqlite3_column_int64(q, 0));
    sqlite3_reset(q);
    std::size_t w = 0;  // rows of the statement before row j
    for (std::size_t j = first; j < first + n; ++j) {
      Row& row = rows_[j];
      if (w < written_.size() && written_[w] == row.id) {
        ++w;
        continue;
      }
      const std::int64_t free = next_free(row.id);
      const bool again = j + 1 < first + n && free >= rows_[j + 1].id;
      if (again) {
        sqlite3_stmt* d = take_back_.get();
        sqlite3_bind_int64(d, 1, before + static_cast<std::int64_t>(w) + 1);
        sqlite3_bind_int64(d, 2, before + wrote);
        if (!write(d)) return 0;
      }
      row.id = again ? next_free(row.id) : free;
      if (!place(row)) return 0;
      if (again) return j - first + 1;
    }
    return n;
  }

  // The first id from `id` on that no row holds.
  std::int64_t next_free(std::int64_t id) {
    sqlite3_stmt* q = taken_.get();
    sqlite3_bind_int64(q, 1, id);
    while (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int64(q, 0) == id) ++id;
    sqlite3_reset(q);
    return id;
  }

  // Writes one row alone with its id (free, or the next free one).
  bool place(Row& row) {
    sqlite3_stmt* st = one_.get();
    bind_row(st, 5, row);
    for (;;) {
      if (!write(st)) return false;
      if (sqlite3_changes(db_) == 1) return true;
      row.id = next_free(row.id + 1);
      sqlite3_bind_int64(st, 5, row.id);
    }
  }

  void bind_row(sqlite3_stmt* st, int b, const Row& row) {
    const Record& r = row.r;
    auto text = [st](int i, const std::string& v) {
      sqlite3_bind_text(st, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
    };
    sqlite3_bind_int64(st, b, row.id);
    sqlite3_bind_int64(st, b + 1, r.logkind);
    sqlite3_bind_int64(st, b + 2, r.offset);
    sqlite3_bind_int64(st, b + 3, r.length);
    sqlite3_bind_int64(st, b + 4, r.page_pos);
    text(b + 5, r.room);
    text(b + 6, r.number);
    text(b + 7, r.id);
    text(b + 8, r.handle);
    text(b + 9, r.title);
    text(b + 10, r.date);
    text(b + 11, r.time);
    text(b + 12, r.reference);
    sqlite3_bind_blob(st, b + 13, packed_.data() + row.at, static_cast<int>(row.size), SQLITE_STATIC);
  }

  // The row's terms, for the segment being gathered.
  void gather(const Row& row) {
    const Record& r = row.r;
    bag_.clear();
    add_cp932_terms(r.raw, Space::Any, bag_);
    add_text_terms(r.title, Space::Title, bag_);
    if (!forum_.empty()) bag_.add(field_key(Field::Forum, forum_));
    if (!r.id.empty()) bag_.add(field_key(Field::Id, r.id));
    if (!r.handle.empty()) bag_.add(field_key(Field::Handle, r.handle));
    gathering_.builder.add(row.id, bag_.tokens, bag_.terms());
    ++count;
  }

  sqlite3* db_;
  std::int64_t source_;
  Gathering& gathering_;
  void fail() {
    if (why_.empty()) why_ = sqlite3_errmsg(db_);
  }
  Stmt one_, group_, taken_, written_ids_, take_back_, dict_insert_;
  std::vector<std::int64_t> written_;  // ids a statement wrote (settle)
  Packer packer_;
  TermBag bag_;
  std::int64_t dict_ = 0;
  std::string member_, forum_;  // of the rows pending
  // The first pending_ rows are pending, the rest kept for their memory.
  // Their packed texts stand one after the other in packed_ (a row's own
  // string would keep the room of the longest text it ever held).
  std::vector<Row> rows_;
  std::string packed_;
  std::size_t pending_ = 0, pending_bytes_ = 0;
  std::string why_;
};

// One writer of an index at a time, between processes and threads: an
// update plans from the sources the index holds, and a second one planning
// while the first writes would insert the same sources again. The later
// one waits (it can be cancelled meanwhile); where the lock file cannot be
// made (a read-only folder) there is no lock, as there could be no writes.
class WriterLock {
 public:
  WriterLock(const std::string& index_path, const std::atomic<bool>* cancel) {
#ifndef _WIN32
    fd_ = ::open((index_path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) break;  // no locking here: go on without
      if (cancel && cancel->load()) {
        cancelled_ = true;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
#else
    (void)index_path;
    (void)cancel;
#endif
  }
  ~WriterLock() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);  // closing it releases the lock
#endif
  }
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool cancelled() const { return cancelled_; }

 private:
  int fd_ = -1;
  bool cancelled_ = false;
};

struct Known {
  std::int64_t id;
  Stamp stamp;
  std::string damaged;
};

}  // namespace

std::string default_index_path(const std::string& logdir) {
  std::string base;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && *x == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    base = std::string(h) + "/.cache";
  } else {
    base = fs::temp_folder();
  }
  std::string key = logdir;
  if (auto native = fs::to_native(logdir)) {
    std::error_code ec;
    auto canon = std::filesystem::weakly_canonical(*native, ec);
    key = ec ? native->string() : canon.string();
  }
  std::uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (unsigned char c : key) h = (h ^ c) * 1099511628211ull;
  return base + "/qovrim/search/" + hex64(h) + ".sqlite";
}

// The statements of the last searches: each segment's, and those that read
// candidates' rows (by their SQL, which depends on the query's filters).
struct Index::Kept {
  SegmentStatements segments;
  std::map<std::string, std::unique_ptr<Stmt>, std::less<>> rows;
  // The statement of `sql`, prepared once; not ok() when it cannot be.
  Stmt& statement(sqlite3* db, const std::string& sql) {
    auto it = rows.find(sql);
    if (it == rows.end() || !it->second->ok()) it = rows.insert_or_assign(sql, std::make_unique<Stmt>(db, sql.c_str())).first;
    return *it->second;
  }
};

Index::Index() = default;
Index::~Index() { close(); }

void Index::close() {
  kept_.reset();  // statements go before their connection
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

fs::Error Index::exec(const char* sql) const { return run_sql(db_, path_, sql); }

namespace {

constexpr std::int64_t kMapBytes = std::int64_t{16} << 30;

// Opens a connection to the index file with the settings every use needs.
// On failure `db` is left null, or open when only a setting failed.
fs::Error connect(sqlite3*& db, const std::string& path) {
  // A connection belongs to one Index, used by one thread at a time (a
  // worker that writes opens its own), so SQLite need not lock it around
  // every call.
  // SQLite counts every allocation under a lock unless told not to, before
  // its first use in the process (later the call fails, harmlessly).
  static const int unstated = sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
  (void)unstated;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr) !=
      SQLITE_OK) {
    std::string m = db ? sqlite3_errmsg(db) : "cannot open";
    if (db) sqlite3_close(db);
    db = nullptr;
    return failure(m + ": " + path);
  }
  sqlite3_busy_timeout(db, 5000);
  // Pages of 16 KB (for a new file; an existing one keeps its own): the
  // lists and texts are written in big pieces, and 4 KB pages made a build
  // spend a fifth of its time in the system writing them one by one.
  // Searches read the file through a memory map (as far as SQLite maps it:
  // its build's limit, 2 GB in Debian's): a page not in the cache is read
  // in place instead of being copied by a read call. Writes turn it off
  // (Unmapped). A page cache of 4 MB: a build's transaction dirties more
  // pages than any cache it could have holds (the id index's leaves take
  // ids from every year), and SQLite looks along its dirty pages for one
  // to spill whenever the cache is full, so a bigger cache costs the
  // build more (1 GB: 8 MB about 49 s of CPU, 4 MB about 42 s, 32 MB 69 s).
  const std::string settings =
      "PRAGMA page_size=16384; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-4096; "
      "PRAGMA secure_delete=OFF; PRAGMA mmap_size=" + std::to_string(kMapBytes) + ";";
  return run_sql(db, path, settings.c_str());
}

// Turns the memory map off while the index is written: the pages a build
// reads through it would count towards the process's memory (a 1 GB build
// peaked at 285 MB with it, 190 MB without), and it saves a writer little.
class Unmapped {
 public:
  explicit Unmapped(sqlite3* db) : db_(db) { sqlite3_exec(db_, "PRAGMA mmap_size=0", nullptr, nullptr, nullptr); }
  ~Unmapped() {
    const std::string on = "PRAGMA mmap_size=" + std::to_string(kMapBytes);
    sqlite3_exec(db_, on.c_str(), nullptr, nullptr, nullptr);
  }
  Unmapped(const Unmapped&) = delete;
  Unmapped& operator=(const Unmapped&) = delete;

 private:
  sqlite3* db_;
};

}  // namespace

fs::Error Index::open(const std::string& path) {
  close();
  path_ = path;
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (auto e = connect(db_, path)) return e;
  std::string layout;
  {
    Stmt q(db_, "SELECT value FROM meta WHERE key='layout'");
    if (q.ok() && q.step() == SQLITE_ROW) layout = q.text(0);
  }
  if (layout == kLayout) return {};
  if (!clear()) return {};
  // An index of an older layout may hold tables this program cannot even
  // drop (full-text tables of a tokenizer it no longer registers): the
  // file is only a cache, so it is made anew, keeping the added folders.
  std::vector<std::string> keep = added_folders();
  close();
  for (const char* end : {"", "-wal", "-shm"}) std::filesystem::remove(path + end, ec);
  if (auto e = connect(db_, path)) return e;
  if (auto e = clear()) return e;
  for (const std::string& f : keep)
    if (auto e = add_folder(f)) return e;
  return {};
}

fs::Error Index::create_schema() {
  std::string sql = std::string(R"(
    CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
    CREATE TABLE folders(path BLOB PRIMARY KEY);
    CREATE TABLE sources(id INTEGER PRIMARY KEY, path BLOB UNIQUE, kind INTEGER, forum BLOB,
                         size INTEGER, mtime INTEGER, device INTEGER, inode INTEGER, damaged TEXT);
    CREATE TABLE messages(id INTEGER NOT NULL UNIQUE, source INTEGER, member BLOB, kind INTEGER,
                          offset INTEGER, length INTEGER, page_pos INTEGER, forum TEXT, room TEXT,
                          number TEXT, uid TEXT, handle TEXT, title TEXT, date TEXT, time TEXT,
                          reference TEXT, dict INTEGER, body BLOB);
    CREATE TABLE dicts(id INTEGER PRIMARY KEY, bytes BLOB);
    CREATE INDEX messages_source ON messages(source);
    CREATE TABLE members(source INTEGER, name BLOB, key TEXT, row_from INTEGER, row_to INTEGER,
                         PRIMARY KEY(source, name, key));
    INSERT INTO meta VALUES('layout', ')") + kLayout + R"(');
    INSERT INTO meta VALUES('spill', 0);)";
  if (auto e = exec(sql.c_str())) return e;
  if (auto e = create_postings_tables(db_)) return failure(e.message + ": " + path_);
  return {};
}

fs::Error Index::clear() {
  kept_.reset();
  WriterLock lock(path_, nullptr);
  Unmapped unmapped(db_);
  std::vector<std::string> keep = added_folders();
  if (auto e = exec("BEGIN; DROP TABLE IF EXISTS text; DROP TABLE IF EXISTS chars; DROP VIEW IF EXISTS docs; DROP TABLE IF EXISTS messages; DROP TABLE IF EXISTS dicts; DROP TABLE IF EXISTS sources; DROP TABLE IF EXISTS members;"
                    "DROP TABLE IF EXISTS folders; DROP TABLE IF EXISTS meta;")) {
    ignore_error(exec("ROLLBACK"));  // the failure that led here is returned
    return e;
  }
  if (auto e = drop_postings_tables(db_)) {
    ignore_error(exec("ROLLBACK"));  // the failure that led here is returned
    return failure(e.message + ": " + path_);
  }
  if (auto e = create_schema()) {
    ignore_error(exec("ROLLBACK"));  // the failure that led here is returned
    return e;
  }
  for (const std::string& f : keep) Stmt(db_, "INSERT OR IGNORE INTO folders VALUES(?)").blob(1, f).step();
  if (auto e = exec("COMMIT")) return e;
  ignore_error(exec("VACUUM"));  // only makes the file smaller
  return {};
}

std::vector<std::string> Index::added_folders() const {
  std::vector<std::string> out;
  if (!db_) return out;
  Stmt q(db_, "SELECT path FROM folders ORDER BY path");
  while (q.ok() && q.step() == SQLITE_ROW) out.push_back(q.text(0));
  return out;
}

fs::Error Index::add_folder(const std::string& folder) {
  Stmt q(db_, "INSERT OR IGNORE INTO folders VALUES(?)");
  if (!q.ok() || q.blob(1, folder).step() != SQLITE_DONE) return failure(sqlite3_errmsg(db_));
  return {};
}

namespace {

// Reads one source into the writer. Returns a reason when it is damaged
// (what could be read is written all the same).
// What tells one member from another of the same name: its sizes, CRC and time.
// A hash of a member's packed bytes, read from the archive: a member
// damaged in place keeps its header (sizes, CRC, time) but not its bytes.
// Reading them costs far less than decoding; -1 when they cannot be read.
std::int64_t packed_digest(std::ifstream& in, const lzh::Member& m) {
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ m.packed;
  in.clear();
  in.seekg(static_cast<std::streamoff>(m.data_offset));
  static thread_local std::vector<char> buf(1 << 20);
  std::uint64_t left = m.packed;
  while (left > 0 && in) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
    in.read(buf.data(), static_cast<std::streamsize>(n));
    if (static_cast<std::size_t>(in.gcount()) != n) return -1;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, buf.data() + i, 8);
      h = (h ^ w) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 31;
    }
    for (; i < n; ++i) h = (h ^ static_cast<unsigned char>(buf[i])) * 0x100000001B3ull;
    left -= n;
  }
  return left == 0 ? static_cast<std::int64_t>(h >> 1) : -1;
}

std::string member_key(const lzh::Member& m, std::int64_t digest) {
  return std::to_string(m.crc) + ":" + std::to_string(m.original) + ":" + std::to_string(m.packed) + ":" +
         std::to_string(m.mtime.value_or(-1)) + ":" + m.method + ":" + std::to_string(digest);
}

using MemberSet = std::set<std::pair<std::string, std::string>>;  // name and key

// The first statement of an update that failed to write, with SQLite's
// reason; the update stops there and rolls its batch back.
struct Writes {
  sqlite3* db;
  std::string why;
  void step(Stmt& st) {
    int rc = st.step();
    if (rc != SQLITE_DONE && rc != SQLITE_ROW && why.empty()) why = sqlite3_errmsg(db);
  }
  bool ok() const { return why.empty(); }
};

// The rowids of the first and the last row a read of a member wrote (rows
// are stored in the order written, and a member's rows are written
// together); an empty run when the last is below the first.
using RowRun = std::pair<std::int64_t, std::int64_t>;

// Forgets the rows of the messages `where` names (bound to ?1, ?2, and
// the rowids ?3 to ?4 when a `run` is given): their dictionaries go, and
// each row becomes a dead row (source NULL, fields and text emptied) that
// keeps its id, because the segments that hold its terms still name it.
// Queries skip dead rows; a merge of the segments that name them leaves
// them out and the rows are deleted then, so no new message takes an id an
// old list still holds. Within a run the rows are walked by rowid (NOT
// INDEXED: through the index on source the statements would walk every
// row of the source).
void forget_rows(Writes& w, const std::string& where, std::int64_t source, const std::string* member,
                 const RowRun* run = nullptr) {
  const std::string from = run ? "messages NOT INDEXED" : "messages";
  for (std::string sql : {"DELETE FROM dicts WHERE id IN (SELECT dict FROM " + from + " WHERE " + where + ")",
                          "UPDATE " + from + " SET source=NULL, member=NULL, kind=NULL, offset=NULL, length=NULL, "
                          "page_pos=NULL, forum=NULL, room=NULL, number=NULL, uid=NULL, handle=NULL, title=NULL, "
                          "date=NULL, time=NULL, reference=NULL, dict=NULL, body=NULL WHERE " + where}) {
    Stmt st(w.db, sql.c_str());
    st.bind(1, source);
    if (member) st.blob(2, *member);
    if (run) st.bind(3, run->first).bind(4, run->second);
    w.step(st);
  }
}

// The run of rows of each read of a member kept, by name; none when not
// known (an index written before members kept them).
using MemberRuns = std::multimap<std::string, std::optional<RowRun>>;

// Forgets the rows of the member `name` of an archive: only the runs where
// its reads wrote them are walked, not every row of the archive (a big
// archive holds more than a million), unless a run is not known.
void forget_member(Writes& w, std::int64_t source, const std::string& name, const MemberRuns& runs) {
  auto [lo, hi] = runs.equal_range(name);
  if (std::any_of(lo, hi, [](const auto& r) { return !r.second; })) {
    forget_rows(w, "source=?1 AND member=?2", source, &name);
    return;
  }
  for (auto it = lo; it != hi; ++it)
    if (it->second->first <= it->second->second)
      forget_rows(w, "rowid BETWEEN ?3 AND ?4 AND source=?1 AND member=?2", source, &name, &*it->second);
}

// Reads a plain log into the writer, one row a message.
std::string read_log(const Source& s, const std::string& forum, Writer& w, std::int64_t& bytes) {
  fs::Result<std::string> text = fs::read_all(s.path);
  if (!text) return text.error.message;
  bytes += static_cast<std::int64_t>(text->size());
  w.start_log(*text);
  split_log(*text, s.logkind, [&](Record& r) { w.add({}, forum, r); }, BodyForms::RawOnly);
  return {};
}

// Reads a mail store into the writer, one row a mail, filed under MAIL.
std::string read_mail(const Source& s, Writer& w, std::int64_t& bytes) {
  mail::StoreRead store = mail::read_mail_store(s.path, s.text_path);
  if (!store.ok()) return store.error.message;
  const std::string owner = to_unicode(mail::owner_id(fs::file_name(s.path)));
  for (const mail::Mail& m : store.store.mails) {
    Record r = plain_record(m.text, BodyForms::RawOnly);
    r.offset = m.offset;
    if (m.record.KIND != 0) r.id = owner;  // sent mail: the owner sent it
    bytes += static_cast<std::int64_t>(m.text.size());
    w.add({}, "MAIL", r);
  }
  return {};
}

// Drops the rows of the archive's members that are gone or changed since it
// was read: returns their names, and fills `stored` with the members read then.
std::set<std::string> forget_changed_members(Writes& w, std::int64_t source, const MemberSet& now,
                                             MemberSet& stored) {
  std::set<std::string> gone;
  MemberRuns runs;
  Stmt q(w.db, "SELECT name, key, row_from, row_to FROM members WHERE source=?");
  q.bind(1, source);
  while (q.step() == SQLITE_ROW) {
    stored.insert({q.text(0), q.text(1)});
    std::optional<RowRun> run;
    if (!q.null(2) && !q.null(3)) run = RowRun{q.integer(2), q.integer(3)};
    runs.emplace(q.text(0), run);
  }
  for (const auto& nk : stored)
    if (!now.count(nk)) gone.insert(nk.first);
  for (const std::string& name : gone) {
    forget_member(w, source, name, runs);
    Stmt c(w.db, "DELETE FROM members WHERE source=? AND name=?");
    c.bind(1, source).blob(2, name);
    w.step(c);
  }
  return gone;
}

// A member that is no message log (a mail or other text) as one row; when
// its text holds no date, the member's own date stands in.
Record plain_member_record(const std::string& data, const lzh::Member& m) {
  Record r = plain_record(data, BodyForms::RawOnly);
  if (r.date.empty() && m.mtime) {
    std::time_t t = static_cast<std::time_t>(*m.mtime);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
    r.date = buf;
  }
  return r;
}

// Reads one source into the writer. An archive read before (`incremental`)
// keeps the rows of members it still holds unchanged; members gone or
// changed lose theirs, new ones are read. Returns a reason when it is
// damaged (what could be read is written all the same).
std::string read_source(Writes& writes, std::int64_t source, bool incremental, const Source& s, Writer& w,
                        std::int64_t& bytes, const std::atomic<bool>* cancel,
                        const std::function<void(const std::string&)>& member_done) {
  std::string forum = to_unicode(s.forum);
  if (s.kind == SourceKind::Log) return read_log(s, forum, w, bytes);
  if (s.kind == SourceKind::MailStore) return read_mail(s, w, bytes);
  auto native = fs::to_native(s.path);
  if (!native) return "file name cannot be represented on this system";
  lzh::ArchiveReader archive;
  std::string damage;
  if (!archive.open(*native)) damage = archive.error();
  MemberSet stored, now;
  std::vector<std::string> keys;
  {
    std::ifstream packed(*native, std::ios::binary);
    for (const lzh::Member& m : archive.members()) {
      keys.push_back(member_key(m, packed_digest(packed, m)));
      now.insert({m.path(), keys.back()});
    }
  }
  std::set<std::string> gone;
  if (incremental) gone = forget_changed_members(writes, source, now, stored);
  // A member is kept with the run of rowids its rows took (a member listed
  // twice alike: the run over both).
  Stmt keep(writes.db,
            "INSERT INTO members(source, name, key, row_from, row_to) VALUES(?,?,?,?,?) "
            "ON CONFLICT(source, name, key) DO UPDATE "
            "SET row_from=min(row_from, excluded.row_from), row_to=max(row_to, excluded.row_to)");
  Stmt newest(writes.db, "SELECT coalesce(max(rowid), 0) FROM messages");
  auto newest_row = [&] {
    const std::int64_t id = newest.step() == SQLITE_ROW ? newest.integer(0) : 0;
    newest.reset();
    return id;
  };
  // One buffer for every member of the archive: once it holds the biggest,
  // no member is decoded into memory the system must first map and clear.
  lzh::StringSink sink;
  // A member listed twice alike (same name, sizes, CRC, time and packed
  // bytes) is one member: read once, as an update that finds it indexed
  // already reads neither listing.
  MemberSet seen;
  for (std::size_t i = 0; i < archive.members().size(); ++i) {
    if (cancel && cancel->load()) break;
    const lzh::Member& m = archive.members()[i];
    if (m.is_folder || m.is_symlink) continue;
    const std::string& key = keys[i];
    if (!seen.insert({m.path(), key}).second) continue;
    if (stored.count({m.path(), key}) && !gone.count(m.path())) continue;  // indexed already
    // Its size is known: no doubling (and no second copy while it grows);
    // a damaged header's size is not trusted beyond 256 MB.
    sink.data.clear();
    sink.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m.original, 256u << 20)));
    if (const lzh::Error e = archive.extract(i, &sink)) {
      if (damage.empty()) damage = to_unicode(m.path()) + ": " + e.message;
      continue;
    }
    bytes += static_cast<std::int64_t>(sink.data.size());
    std::string member = m.path();  // with its folders: two members may share a name
    w.start_log(sink.data);  // writes the rows before it: a new row takes a rowid above every row's
    const std::int64_t first = newest_row() + 1;
    int kind = split_log(sink.data, s.logkind, [&](Record& r) { w.add(member, forum, r); }, BodyForms::RawOnly);
    if (kind < 0 && s.logkind < 0) {
      // Not a message log: a mail or other text, one row.
      Record r = plain_member_record(sink.data, m);
      w.add(member, forum, r);
    }
    w.flush();  // a failure stays with the writer, whose last flush reports it
    keep.bind(1, source).blob(2, member).bind(3, key).bind(4, first).bind(5, newest_row());
    writes.step(keep);
    keep.reset();
    if (member_done) member_done(s.path);
  }
  return damage;
}

// The sources the index holds, by path, with the stamp each was read at.
std::map<std::string, Known> known_sources(sqlite3* db) {
  std::map<std::string, Known> known;
  Stmt q(db, "SELECT path, id, size, mtime, device, inode, damaged FROM sources");
  while (q.ok() && q.step() == SQLITE_ROW)
    known[q.text(0)] = {q.integer(1), {q.integer(2), q.integer(3), q.integer(4), q.integer(5)}, q.text(6)};
  return known;
}

// Drops a source with all its rows: messages, their text and dictionaries, members.
void drop_source(Writes& w, std::int64_t id) {
  forget_rows(w, "source=?1", id, nullptr);
  for (const char* sql : {"DELETE FROM sources WHERE id=?", "DELETE FROM members WHERE source=?"}) {
    Stmt st(w.db, sql);
    st.bind(1, id);
    w.step(st);
  }
}

// What an update is to read, and how much.
struct Todo {
  std::vector<std::pair<const Source*, Stamp>> sources;  // new or changed since read
  std::map<std::string, bool> present;                   // every source that exists
  std::int64_t total = 0;                                // bytes of `sources`
};

// Sorts the sources into those to read and those unchanged since their
// stamp; the unchanged are counted in the report, with their damage.
Todo plan_update(const std::vector<Source>& sources, const std::map<std::string, Known>& known, UpdateReport& rep) {
  Todo todo;
  for (const Source& s : sources) {
    Stamp st = stamp_of(s);
    if (st.size < 0) continue;
    todo.present[s.path] = true;
    auto it = known.find(s.path);
    if (it != known.end() && it->second.stamp == st) {
      ++rep.unchanged;
      if (!it->second.damaged.empty()) rep.damaged.push_back(to_unicode(s.path) + ": " + it->second.damaged);
      continue;
    }
    todo.sources.emplace_back(&s, st);
    todo.total += st.size;
  }
  return todo;
}

// Opens a source's row for reading, unstamped until it is read whole.
// An archive read whole before keeps its row and the rows of its unchanged
// members (`incremental`; the update marks it half read only if it commits
// before the archive is read whole, see UpdateRun::commit); any other
// source read before is dropped and added anew. Returns the row's id.
std::int64_t start_source(Writes& w, const Source& s, const std::map<std::string, Known>& known,
                          bool& incremental) {
  auto it = known.find(s.path);
  incremental = it != known.end() && s.kind == SourceKind::Archive && it->second.stamp.size != -2;
  if (incremental) return it->second.id;
  if (it != known.end()) drop_source(w, it->second.id);
  Stmt ins(w.db, "INSERT INTO sources(path, kind, forum, size, mtime, device, inode, damaged) VALUES(?,?,?,-2,0,0,0,'')");
  ins.blob(1, s.path).bind(2, static_cast<std::int64_t>(s.kind)).blob(3, s.forum);
  w.step(ins);
  return sqlite3_last_insert_rowid(w.db);
}

// One update of the index: the sources that left are dropped, then the
// changed ones read, in transactions of about `batch` bytes of text, cut
// between members, so one big archive does not make one huge transaction.
// Each commit writes the postings of the rows it commits as a segment
// first. A source's stamp is written only once it is read whole: a source
// left half read (cancelled, killed) is read again next time. An update of
// an index that held rows ends with the merge of its small segments.
class UpdateRun {
 public:
  UpdateRun(sqlite3* db, const std::string& path, const BuildLimits& limits, const ProgressFn& progress,
            const std::atomic<bool>* cancel)
      : db_(db), path_(path), batch_(limits.batch_bytes), progress_(progress), cancel_(cancel), writes_{db, {}} {
    gathering_.budget = limits.segment_bytes;
  }

  UpdateReport run(const std::vector<Source>& sources);

 private:
  fs::Error exec(const char* sql) const { return run_sql(db_, path_, sql); }
  bool cancelled() const { return cancel_ && cancel_->load(); }
  bool begin();
  bool commit();
  UpdateReport stop(const std::string& why);
  // Each false when the update must stop (writes_.why says why).
  bool drop_gone(const std::map<std::string, Known>& known, const Todo& todo);
  bool read_one(const Source& s, const Stamp& st, const std::map<std::string, Known>& known);
  bool merge();
  bool keep_member_runs();

  sqlite3* db_;
  const std::string& path_;
  const std::int64_t batch_;
  const ProgressFn& progress_;
  const std::atomic<bool>* cancel_;
  Writes writes_;
  Gathering gathering_;
  UpdateReport rep_;
  bool open_ = false;
  std::int64_t done_ = 0, total_ = 0, committed_ = 0;
  std::int64_t unmarked_ = 0;  // an archive being read again, not yet marked half read
};

// Commits the batch with its segment. An archive left half read by the
// batch is marked so (size -2) in it: the next update reads it whole, even
// if it then looks as it did when it was read before. The mark is not
// written earlier: with the source's row written at the start and again at
// the end of a transaction, SQLite rewrote the checksum of every page the
// transaction had written to its log in between.
bool UpdateRun::commit() {
  if (unmarked_) {
    Stmt mark(db_, "UPDATE sources SET size=-2 WHERE id=?");
    mark.bind(1, unmarked_);
    writes_.step(mark);
    unmarked_ = 0;
    if (!writes_.ok()) return false;
  }
  if (std::string why = gathering_.write(db_); !why.empty()) {
    writes_.why = writes_.why.empty() ? why : writes_.why;
    return false;
  }
  if (gathering_.spill > 0) {
    // Never lowered: a row forgotten later may leave a gap in a run of
    // ids, but the rows after the gap keep theirs. An index made before
    // the spill was kept has no such row and keeps the old bound.
    Stmt keep(db_, "UPDATE meta SET value=max(CAST(value AS INTEGER), ?) WHERE key='spill'");
    keep.bind(1, gathering_.spill);
    writes_.step(keep);
    if (!writes_.ok()) return false;
  }
  fs::Error e = exec("COMMIT");
  if (e) {
    writes_.why = writes_.why.empty() ? e.message : writes_.why;
    return false;
  }
  open_ = false;
  committed_ = rep_.bytes;
  return true;
}

bool UpdateRun::begin() {
  if (open_) return true;
  // Without a transaction each row would commit by itself.
  if (auto e = exec("BEGIN")) {
    writes_.why = e.message;
    return false;
  }
  open_ = true;
  return true;
}

// Stops the update: the batch being written is rolled back, so its sources
// stay unstamped and are read again by the next update.
UpdateReport UpdateRun::stop(const std::string& why) {
  if (open_) ignore_error(exec("ROLLBACK"));  // the failure that led here is reported
  open_ = false;
  unmarked_ = 0;
  rep_.error = failure(why.find(path_) == std::string::npos ? why + ": " + path_ : why);
  return rep_;
}

bool UpdateRun::drop_gone(const std::map<std::string, Known>& known, const Todo& todo) {
  for (const auto& [path, k] : known) {
    if (todo.present.count(path)) continue;
    if (!begin()) return false;
    drop_source(writes_, k.id);
    if (!writes_.ok() || !commit()) return false;
    ++rep_.removed;
  }
  return true;
}

bool UpdateRun::read_one(const Source& s, const Stamp& st, const std::map<std::string, Known>& known) {
  if (progress_) progress_(done_, total_, s.path);
  if (!begin()) return false;
  bool incremental = false;
  const std::int64_t id = start_source(writes_, s, known, incremental);
  if (incremental) unmarked_ = id;
  std::string damage;
  // Set when the user cancels or a batch fails to commit: the source stops
  // after its member.
  std::atomic<bool> halt{false};
  {
    Writer w(db_, id, gathering_);
    damage = read_source(writes_, id, incremental, s, w, rep_.bytes, &halt, [&](const std::string& p) {
      if (rep_.bytes - committed_ >= batch_ && writes_.ok()) {
        if (!w.flush()) writes_.why = w.failure();
        if (!writes_.ok() || !commit() || !begin()) halt = true;
      }
      if (progress_) progress_(done_, total_, p);
      if (cancelled()) halt = true;
    });
    if (!w.flush() && writes_.ok()) writes_.why = w.failure();
    rep_.messages += w.count;
  }
  if (!writes_.ok()) return false;
  if (halt || cancelled()) {
    rep_.cancelled = true;
    return true;
  }
  Stmt fin(db_, "UPDATE sources SET size=?, mtime=?, device=?, inode=?, damaged=? WHERE id=?");
  fin.bind(1, st.size).bind(2, st.mtime).bind(3, st.device).bind(4, st.inode).bind(5, damage).bind(6, id);
  writes_.step(fin);
  if (!writes_.ok()) return false;
  unmarked_ = 0;
  if (!damage.empty()) rep_.damaged.push_back(to_unicode(s.path) + ": " + damage);
  ++rep_.read;
  done_ += st.size;
  return rep_.bytes - committed_ < batch_ || commit();
}

// An index written before members kept the runs of their rows gets the
// columns, empty (not known) for the members read then.
bool UpdateRun::keep_member_runs() {
  {
    Stmt q(db_, "SELECT 1 FROM pragma_table_info('members') WHERE name='row_to'");
    if (q.ok() && q.step() == SQLITE_ROW) return true;
  }
  if (!begin()) return false;
  if (auto e = exec("ALTER TABLE members ADD COLUMN row_from INTEGER; ALTER TABLE members ADD COLUMN row_to INTEGER")) {
    writes_.why = e.message;
    return false;
  }
  return true;
}

// Merges the small segments (the tiered policy of merge_segments), leaving
// out the ids of dead rows, and deletes the dead rows no segment names any
// more. When dead rows are a quarter of all rows, every segment is merged
// into one, so that removed messages do not keep taking room for good. The
// dead rows are counted in the index on source; their ids (a lookup of
// each row) are read only when a merge is to be done.
bool UpdateRun::merge() {
  if (!begin()) return false;
  std::int64_t dead_rows = 0, docs = 0;
  {
    Stmt q(db_, "SELECT count(*) FROM messages WHERE source IS NULL");
    if (q.ok() && q.step() == SQLITE_ROW) dead_rows = q.integer(0);
  }
  {
    Stmt q(db_, "SELECT coalesce(sum(docs), 0) FROM segments");
    if (q.ok() && q.step() == SQLITE_ROW) docs = q.integer(0);
  }
  const bool everything = dead_rows > 0 && dead_rows * 4 >= docs;
  if (!everything) {
    fs::Result<bool> due = tier_full(db_);
    if (!due) {
      writes_.why = due.error.message;
      return false;
    }
    if (!*due) return commit();
  }
  std::vector<std::int64_t> dead;
  {
    Stmt q(db_, "SELECT id FROM messages WHERE source IS NULL ORDER BY id");
    while (q.ok() && q.step() == SQLITE_ROW) dead.push_back(q.integer(0));
  }
  MergeReport m = merge_segments(db_, dead, everything, cancel_);
  if (m.error) {
    writes_.why = m.error.message;
    return false;
  }
  Stmt del(db_, "DELETE FROM messages WHERE id=? AND source IS NULL");
  for (std::int64_t id : m.dropped) {
    del.bind(1, id);
    writes_.step(del);
    del.reset();
  }
  return writes_.ok() && commit();
}

// Whether a removed message still has its row (one step in the index on
// source).
bool has_dead_rows(sqlite3* db) {
  Stmt q(db, "SELECT 1 FROM messages WHERE source IS NULL LIMIT 1");
  return q.ok() && q.step() == SQLITE_ROW;
}

UpdateReport UpdateRun::run(const std::vector<Source>& sources) {
  const std::map<std::string, Known> known = known_sources(db_);
  Todo todo = plan_update(sources, known, rep_);
  total_ = todo.total;
  committed_ = rep_.bytes;
  bool gone = false;
  for (const auto& [path, k] : known) gone = gone || !todo.present.count(path);
  if (todo.sources.empty() && !gone) {
    // Nothing to read, but an update stopped (killed or cancelled) after
    // its last commit left its merge undone: removed messages would keep
    // their dead rows until some source changed. The merge is done now.
    if (!known.empty() && !cancelled() && has_dead_rows(db_) && !merge()) return stop(writes_.why);
    return rep_;
  }
  // The page cache stays at 8 MB while writing: a bigger one saved little
  // once pages are 16 KB, and the build's peak memory is near its bound.
  // A full build of an empty index leaves the big segments it wrote; an
  // update merges its small ones.
  const bool had_rows = !known.empty();
  if (!keep_member_runs() || !drop_gone(known, todo)) return stop(writes_.why);
  for (const auto& [s, st] : todo.sources) {
    if (cancelled()) {
      rep_.cancelled = true;
      break;
    }
    if (!read_one(*s, st, known)) return stop(writes_.why);
    if (rep_.cancelled) break;
  }
  if (open_ && !commit()) return stop(writes_.why);
  if (had_rows && !cancelled() && !merge()) return stop(writes_.why);
  // Fold the write-ahead log into the file, so the index is one file again.
  ignore_error(exec("PRAGMA wal_checkpoint(TRUNCATE)"));  // the index reads the same with its write-ahead log
  if (progress_) progress_(done_, total_, {});
  return rep_;
}

}  // namespace


UpdateReport Index::update(const std::vector<Source>& sources, const ProgressFn& progress,
                           const std::atomic<bool>* cancel) {
  kept_.reset();
  WriterLock lock(path_, cancel);
  if (lock.cancelled()) {
    UpdateReport rep;
    rep.cancelled = true;
    return rep;
  }
  Unmapped unmapped(db_);
  return UpdateRun(db_, path_, limits_, progress, cancel).run(sources);
}

UpdateReport update_log_folder(Index& index, const std::string& logdir, const ProgressFn& progress,
                               const std::atomic<bool>* cancel) {
  return index.update(collect_sources(logdir, index.added_folders()), progress, cancel);
}

std::string match_expression(const std::string& words, bool title_only) {
  std::vector<std::string> terms;
  for (const std::string& term : query_terms(words)) {
    bool any = false;
    tokenize(term, true, [&](const Token&) { any = true; });
    if (!any) continue;
    std::string quoted = "\"";
    for (char c : term) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    // A last character alone is found as the pairs it starts as well.
    terms.push_back(quoted + (ends_in_single(term) ? "\" *" : "\""));
  }
  std::string expr;
  for (const std::string& t : terms) expr += (expr.empty() ? "" : " AND ") + t;
  if (!expr.empty() && title_only) expr = "{title} : (" + expr + ")";
  return expr;
}

bool is_query_date(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return sj::parse_date(s).has_value();
}

namespace {

// One word or quoted phrase of a query: its query tokens, the key each
// gives, and how a message's text is checked for it.
struct QueryTerm {
  std::vector<std::string> tokens;  // folded UTF-8, as tokenize() gives them
  std::vector<TermKey> keys;        // one per token
  // Between each token and the next that does not overlap it (a pair
  // overlaps the next pair of its run): 1 when the query separates them (a
  // blank between a word and a Japanese run), 0 when they touch; -1 for
  // tokens that overlap. A message's text must agree.
  std::vector<int> gaps;
  // The term as the check compares it (see squeeze).
  std::u32string squeezed;
  // The term is one Japanese run: the check finds it in a message's text
  // without squeezing it (Cp932Squeezer::holds), and in the title first
  // as its UTF-8 (`utf8`; a title that writes it otherwise is squeezed).
  bool run = false;
  std::string utf8;
  // The term ends in a Japanese run of one character, which matches any
  // token it starts (the pairs it starts, itself at a run's end).
  bool prefix = false;
  // A term of one token is found exactly by its key (a pair, a word, or
  // one character, whose key every character of a run gives); a longer one
  // needs its tokens at consecutive positions, checked on the text.
  bool check() const { return tokens.size() > 1; }
};

// The folded characters of a text as a check compares them: each
// character of a word or a Japanese run (a word's marked with kWordMark),
// one blank for any run of separators, none at the ends. A term of several
// tokens stands at consecutive positions exactly where its squeezed form
// is found in the squeezed text with no word character joining it on
// either side: consecutive pairs are consecutive characters of one run, a
// run's last character alone is followed by a blank or a word, and a blank
// between a word and a run is kept.
constexpr char32_t kWordMark = 0x40000000;

// A message's text squeezed (see Cp932Squeezer), written in place a part
// at a time, as far as the search needs it: its memory is kept from text
// to text and never filled before it is written. With `starts`, each
// character's first byte in the text is kept beside it (a blank's: that of
// the character after it), and so are the places where the text may be cut
// without changing the tokens before them: the start of a character after
// a separator other than a line end, where every token before has ended.
class SqueezedText {
 public:
  std::u32string_view view() const { return {chars_.get(), size_}; }
  const std::uint32_t* starts() const { return starts_.get(); }
  bool whole() const { return read_ >= text_.size(); }  // is all of the text squeezed?
  // The first character starting at `byte` or after it, or the text's
  // size when there is none; the text is squeezed on as far as it takes.
  std::size_t start_from(std::size_t byte);
  // The first place from `byte` on where the text may be cut (see above),
  // or npos when there is none.
  std::size_t cut_from(std::size_t byte);

 private:
  friend class Cp932Squeezer;
  std::unique_ptr<char32_t[]> chars_;
  std::unique_ptr<std::uint32_t[]> starts_;
  std::size_t cap_ = 0, starts_cap_ = 0, size_ = 0;
  std::vector<std::uint32_t> cuts_;
  // Where the squeeze stands in the text, for the next part.
  std::string_view text_;
  std::size_t read_ = 0;
  bool keep_starts_ = false;
  bool blank_ = false, separated_ = false;
  // The line ends waiting for the character after them (see LineEndJoiner).
  int held_ = 0;
  char32_t held_first_ = 0;
  bool long_run_ = false, after_japanese_ = false;
};

// `at`, when given, gets the byte where each character of `out` starts
// (a blank: where the character after it starts).
void squeeze(std::string_view utf8, std::u32string& out, std::vector<std::uint32_t>* at = nullptr) {
  out.clear();
  if (at) at->clear();
  bool blank = false;
  fold_each(utf8, [&](const FoldedChar& f) {
    if (f.cls != CharClass::Word && f.cls != CharClass::Japanese) {
      blank = true;
      return;
    }
    if (blank && !out.empty()) {
      out += U' ';
      if (at) at->push_back(static_cast<std::uint32_t>(f.start));
    }
    blank = false;
    out += f.cls == CharClass::Word ? (f.c | kWordMark) : f.c;
    if (at) at->push_back(static_cast<std::uint32_t>(f.start));
  });
}

// The same straight from a message's CP932 text (as Record::raw holds it),
// without converting it first: each CP932 code's folded character and
// class from a table made once from to_unicode and fold_classify, the
// half-width marks combined and the line ends joined as fold_each does.
class Cp932Squeezer {
 public:
  Cp932Squeezer() {
    auto first = [](const std::string& bytes) {
      const std::string u = to_unicode(bytes);
      std::size_t i = 0;
      return pack(u.empty() ? FoldedClass{0xFFFD, CharClass::Separator} : fold_classify(next_char(u, i)));
    };
    for (int b = 0; b < 256; ++b) single_[b] = b < 0x80 ? pack(detail::kAsciiFolds.at[b]) : first(std::string(1, static_cast<char>(b)));
    // The pairs by rows of their lead byte, so the table stays small
    // enough for the processor's caches.
    for (int lead = 0; lead < 256; ++lead) {
      if (!sj::is_lead(static_cast<unsigned char>(lead))) continue;
      row_[lead] = static_cast<std::uint8_t>(pairs_.size() / 256);
      for (int trail = 0; trail < 256; ++trail)
        pairs_.push_back(sj::is_trail(static_cast<unsigned char>(trail))
                             ? first(std::string{static_cast<char>(lead), static_cast<char>(trail)})
                             : pack({0xFFFD, CharClass::Separator}));
    }
    // Every two-byte code of a Japanese character, by the character: the
    // first (the lowest) is its plainest, as a log mostly writes it.
    for (int lead = 0; lead < 256; ++lead) {
      if (!sj::is_lead(static_cast<unsigned char>(lead))) continue;
      for (int trail = 0; trail < 256; ++trail) {
        const std::uint32_t f = pairs_[static_cast<std::size_t>(row_[lead]) * 256 + static_cast<std::size_t>(trail)];
        if (sj::is_trail(static_cast<unsigned char>(trail)) && f >> 24 == kJapanese)
          codes_.emplace_back(f, static_cast<std::uint16_t>(lead << 8 | trail));
      }
    }
    std::sort(codes_.begin(), codes_.end());
    // And the half-width katakana, with a voiced or semi-voiced mark after
    // the letter where it takes one (a mark alone is left out: after a
    // letter it is read with the letter).
    for (int b = 0xA1; b < 0xDE; ++b) {
      const std::uint32_t f = single_[b];
      if (f >> 24 != kJapanese) continue;
      half_.emplace_back(f, static_cast<std::uint16_t>(b));
      if ((f & kChar) - 0x30A6u > 0x30DBu - 0x30A6u) continue;
      for (int mark : {0xDE, 0xDF})
        if (const char32_t both = combine_mark(f & kChar, single_[mark] & kChar))
          half_.emplace_back((f & ~kChar) | both, static_cast<std::uint16_t>(b << 8 | mark));
    }
    std::sort(half_.begin(), half_.end());
  }

  // Starts squeezing a text into `out`, none of it read yet; `starts`:
  // out keeps where each character starts and where the text may be cut.
  void start(std::string_view cp932, SqueezedText& out, bool starts) const {
    // At most one character and one blank a byte.
    const std::size_t n = 2 * cp932.size() + 1;
    if (n > out.cap_) {
      out.cap_ = std::max(n, 2 * out.cap_);
      out.chars_.reset(new char32_t[out.cap_]);
    }
    if (starts && n > out.starts_cap_) {
      out.starts_cap_ = out.cap_;
      out.starts_.reset(new std::uint32_t[out.starts_cap_]);
    }
    out.size_ = 0;
    out.cuts_.clear();
    out.text_ = cp932;
    out.read_ = 0;
    out.keep_starts_ = starts;
    out.blank_ = out.separated_ = out.long_run_ = out.after_japanese_ = false;
    out.held_ = 0;
    out.held_first_ = 0;
  }

  // Squeezes on the characters that start before byte `until` (npos: all
  // the rest). What a text gives part by part is what it gives at once.
  void squeeze_to(SqueezedText& out, std::size_t until) const {
    const auto* const begin = reinterpret_cast<const unsigned char*>(out.text_.data());
    const unsigned char* const end = begin + out.text_.size();
    const unsigned char* const stop = until >= out.text_.size() ? end : begin + until;
    const unsigned char* p = begin + out.read_;
    char32_t* const first_out = out.chars_.get();
    char32_t* o = first_out + out.size_;
    std::uint32_t* at = out.keep_starts_ ? out.starts_.get() + out.size_ : nullptr;
    bool blank = out.blank_, separated = out.separated_;
    int held = out.held_;
    char32_t held_first = out.held_first_;
    bool long_run = out.long_run_, after_japanese = out.after_japanese_;
    while (p < stop) {
      const unsigned char* const start = p;  // of the character being read
      const std::uint32_t f = read(p, end);
      const std::uint32_t cls = f >> 24;
      if (cls == kLineEnd) {
        if (long_run) {
          blank = true;
        } else if (held < 2) {
          if (held++ == 0) held_first = f & kChar;
        } else {
          held = 0;
          long_run = true;
          blank = true;
        }
        continue;
      }
      if (held > 0) {
        const bool joins = after_japanese && cls == kJapanese && (held == 1 || held_first == '\r');
        if (!joins) blank = true;
        held = 0;
      }
      long_run = false;
      after_japanese = cls == kJapanese;
      if (cls != kWord && cls != kJapanese) {
        blank = separated = true;
        continue;
      }
      const auto byte = static_cast<std::uint32_t>(start - begin);
      if (blank && o != first_out) {
        *o++ = U' ';
        if (at) {
          *at++ = byte;
          if (separated) out.cuts_.push_back(byte);
        }
      }
      blank = separated = false;
      *o++ = cls == kWord ? ((f & kChar) | kWordMark) : (f & kChar);
      if (at) *at++ = byte;
    }
    out.size_ = static_cast<std::size_t>(o - first_out);
    out.read_ = static_cast<std::size_t>(p - begin);
    out.blank_ = blank;
    out.separated_ = separated;
    out.held_ = held;
    out.held_first_ = held_first;
    out.long_run_ = long_run;
    out.after_japanese_ = after_japanese;
  }

  // The whole text squeezed into `out` (its memory reused).
  void squeeze(std::string_view cp932, SqueezedText& out) const {
    start(cp932, out, false);
    squeeze_to(out, std::string_view::npos);
  }

  // A term that is one Japanese run (its folded characters), to be found
  // in CP932 texts without squeezing them.
  struct Run {
    std::vector<std::uint32_t> chars;  // each as read() gives it
    bool starts[256] = {};             // the first bytes of what read() may give as chars[0]
    // The run in plain codes, in full width (the plainest of codes_) and
    // in half width; empty when a character has none. Each is looked for
    // by the byte at `anchor`, the one that likely stands least often in
    // a text.
    std::string plain[2];
    std::size_t anchor[2] = {};
  };
  Run run_of(std::u32string_view term) const {
    Run r;
    for (char32_t c : term) r.chars.push_back(kJapanese << 24 | c);
    if (r.chars.empty()) return r;
    for (int w = 0; w < 2; ++w) {
      const auto& codes = w == 0 ? codes_ : half_;
      for (std::uint32_t f : r.chars) {
        const auto it = std::lower_bound(codes.begin(), codes.end(), std::pair<std::uint32_t, std::uint16_t>(f, 0));
        if (it == codes.end() || it->first != f) {
          r.plain[w].clear();
          break;
        }
        if (it->second > 0xFF) r.plain[w] += static_cast<char>(it->second >> 8);
        r.plain[w] += static_cast<char>(it->second & 0xFF);
      }
      // Lead bytes of kana and punctuation, marks, the long vowel and
      // blanks stand everywhere; other leads often; a trail byte seldom.
      auto often = [](unsigned char b) {
        if (b <= 0x20 || (b >= 0x81 && b <= 0x83) || b == 0xB0 || b == 0xDE || b == 0xDF) return 2;
        return sj::is_lead(b) ? 1 : 0;
      };
      for (std::size_t i = 1; i < r.plain[w].size(); ++i)
        if (often(static_cast<unsigned char>(r.plain[w][i])) < often(static_cast<unsigned char>(r.plain[w][r.anchor[w]])))
          r.anchor[w] = i;
    }
    // The first bytes that may start the first character: of its own
    // codes, and of the letters a voiced or semi-voiced mark after them
    // turns into it.
    const std::uint32_t first = r.chars[0];
    auto give = [&](std::uint32_t f) {
      const std::pair<std::uint32_t, std::uint16_t> lo(f, 0);
      for (auto it = std::lower_bound(codes_.begin(), codes_.end(), lo); it != codes_.end() && it->first == f; ++it)
        r.starts[it->second >> 8] = true;
    };
    give(first);
    for (char32_t c = 0x30A6; c <= 0x30DB; ++c)
      if (combine_mark(c, single_[0xDE] & kChar) == (first & kChar) ||
          combine_mark(c, single_[0xDF] & kChar) == (first & kChar))
        give(kJapanese << 24 | c);
    for (int b = 0x80; b < 256; ++b) {
      const std::uint32_t f = single_[b];
      if (f == first) r.starts[b] = true;
      if ((f & kChar) - 0x30A6u > 0x30DBu - 0x30A6u) continue;
      if (((f & ~kChar) | combine_mark(f & kChar, single_[0xDE] & kChar)) == first ||
          ((f & ~kChar) | combine_mark(f & kChar, single_[0xDF] & kChar)) == first)
        r.starts[b] = true;
    }
    return r;
  }

  // Does the squeezed text hold the run? Its characters must be read at
  // consecutive places, with at most the line ends between two that join
  // two lines of a run (one, or CR and one more), exactly as squeeze
  // would give them side by side. The run's plain codes are looked for
  // first (most texts write it so); where they are not found, the text
  // is read character by character.
  bool holds(std::string_view cp932, const Run& run) const {
    if (run.chars.empty()) return false;
    const auto* const begin = reinterpret_cast<const unsigned char*>(cp932.data());
    const unsigned char* const end = begin + cp932.size();
    for (int w = 0; w < 2; ++w) {
      const std::string& plain = run.plain[w];
      if (plain.empty() || plain.size() > cp932.size()) continue;
      const std::size_t a = run.anchor[w];
      const auto byte = static_cast<unsigned char>(plain[a]);
      const unsigned char* const last = end - (plain.size() - a);  // the last place of the anchor
      for (const unsigned char* h = begin + a; h <= last; ++h) {
        h = static_cast<const unsigned char*>(std::memchr(h, byte, static_cast<std::size_t>(last - h) + 1));
        if (!h) break;
        const unsigned char* const p = h - a;
        const unsigned char* q = p;
        if (std::memcmp(p, plain.data(), plain.size()) == 0 && starts_char(begin, end, p) &&
            read(q, end) == run.chars[0] && rest_at(q, end, run))
          return true;
      }
    }
    const unsigned char* p = begin;
    while (p < end) {
      const unsigned char b = *p;
      if (!run.starts[b]) {
        p += sj::is_lead(b) && p + 1 < end && sj::is_trail(p[1]) ? 2 : 1;
        continue;
      }
      if (read(p, end) == run.chars[0] && rest_at(p, end, run)) return true;
    }
    return false;
  }

 private:
  // The rest of a run after its first character (q: after that).
  bool rest_at(const unsigned char* q, const unsigned char* end, const Run& run) const {
    for (std::size_t i = 1; i < run.chars.size(); ++i) {
      if (q < end && (*q == '\n' || *q == '\r')) {
        const unsigned char first = *q++;
        if (q < end && (*q == '\n' || *q == '\r')) {
          if (first != '\r') return false;
          ++q;
        }
      }
      if (q >= end || read(q, end) != run.chars[i]) return false;
    }
    return true;
  }
  // Does a character start at p, the text read from its start a character
  // (one byte, or a lead byte and a trail byte) at a time? A byte that
  // cannot be a trail byte starts one, so the reading starts at the last
  // such byte before p.
  static bool starts_char(const unsigned char* begin, const unsigned char* end, const unsigned char* p) {
    const unsigned char* q = p;
    while (q > begin && sj::is_trail(q[-1])) --q;
    if (q > begin) --q;
    while (q < p) q += sj::is_lead(*q) && q + 1 < end && sj::is_trail(q[1]) ? 2 : 1;
    return q == p;
  }

  // A folded character and its class in one word: the class in the top
  // byte, the character in the low 21 bits.
  static constexpr std::uint32_t kChar = 0x1FFFFF;
  static constexpr std::uint32_t kWord = static_cast<std::uint32_t>(CharClass::Word);
  static constexpr std::uint32_t kJapanese = static_cast<std::uint32_t>(CharClass::Japanese);
  static constexpr std::uint32_t kLineEnd = static_cast<std::uint32_t>(CharClass::LineEnd);
  static std::uint32_t pack(FoldedClass f) {
    return static_cast<std::uint32_t>(f.c & kChar) | static_cast<std::uint32_t>(f.cls) << 24;
  }
  // The character at p, folded, with its class; moves p past it.
  std::uint32_t read(const unsigned char*& p, const unsigned char* end) const {
    const unsigned char b = *p;
    std::uint32_t f;
    if (b < 0x80) {
      ++p;
      return single_[b];
    }
    if (sj::is_lead(b) && p + 1 < end && sj::is_trail(p[1])) {
      f = pairs_[static_cast<std::size_t>(row_[b]) * 256 + p[1]];
      p += 2;
    } else {
      f = single_[b];
      ++p;
    }
    // Half-width voiced and semi-voiced marks (0xDE, 0xDF) combine with
    // the katakana before them where they can, as they do once the text
    // is converted: after a full-width letter too.
    while ((f & kChar) - 0x30A6u <= 0x30DBu - 0x30A6u && p < end && (*p == 0xDE || *p == 0xDF)) {
      const char32_t both = combine_mark(f & kChar, single_[*p] & kChar);
      if (!both) break;
      f = (f & ~kChar) | both;
      ++p;
    }
    return f;
  }
  std::uint32_t single_[256];
  std::uint8_t row_[256] = {};
  std::vector<std::uint32_t> pairs_;
  std::vector<std::pair<std::uint32_t, std::uint16_t>> codes_;  // (character as read() gives it, its code)
  std::vector<std::pair<std::uint32_t, std::uint16_t>> half_;   // the same in half width (letter << 8 | mark)
};

const Cp932Squeezer& cp932_squeezer() {
  static const Cp932Squeezer s;
  return s;
}

std::size_t SqueezedText::start_from(std::size_t byte) {
  for (;;) {
    const std::uint32_t* const at = starts_.get();
    const std::uint32_t* const it = std::lower_bound(at, at + size_, byte);
    if (it != at + size_) return *it;
    if (whole()) return text_.size();
    cp932_squeezer().squeeze_to(*this, std::max(byte, read_) + 64);
  }
}

std::size_t SqueezedText::cut_from(std::size_t byte) {
  for (;;) {
    const auto it = std::lower_bound(cuts_.begin(), cuts_.end(), byte);
    if (it != cuts_.end()) return *it;
    if (whole()) return std::string_view::npos;
    cp932_squeezer().squeeze_to(*this, std::max(byte, read_) + 64);
  }
}

// Where the squeezed term next stands in the squeezed text, from `from` on
// (npos: nowhere).
std::size_t squeezed_find(std::u32string_view text, std::u32string_view term, std::size_t from = 0) {
  if (term.empty()) return std::u32string::npos;
  const bool word_first = (term.front() & kWordMark) != 0, word_last = (term.back() & kWordMark) != 0;
  for (std::size_t at = text.find(term, from); at != std::u32string::npos; at = text.find(term, at + 1)) {
    if (word_first && at > 0 && (text[at - 1] & kWordMark)) continue;
    const std::size_t end = at + term.size();
    if (word_last && end < text.size() && (text[end] & kWordMark)) continue;
    return at;
  }
  return std::u32string::npos;
}

bool squeezed_occurs(std::u32string_view text, std::u32string_view term) {
  return squeezed_find(text, term) != std::u32string::npos;
}

std::vector<QueryTerm> plan_terms(const std::string& words, bool title_only) {
  const Space space = title_only ? Space::Title : Space::Any;
  std::vector<QueryTerm> terms;
  for (const std::string& term : query_terms(words)) {
    QueryTerm t;
    std::size_t end = 0;
    tokenize(term, true, [&](const Token& tok) {
      if (!t.tokens.empty()) t.gaps.push_back(tok.start < end ? -1 : tok.start > end ? 1 : 0);
      t.tokens.push_back(tok.text);
      t.keys.push_back(key_of_token(tok.text, space));
      end = tok.end;
    });
    if (t.tokens.empty()) continue;
    t.prefix = ends_in_single(term);
    squeeze(term, t.squeezed);
    t.run = !t.squeezed.empty() && std::none_of(t.squeezed.begin(), t.squeezed.end(), [](char32_t c) {
      return (c & kWordMark) || c == U' ';
    });
    if (t.run)
      for (char32_t c : t.squeezed) append_utf8(t.utf8, c);
    terms.push_back(std::move(t));
  }
  return terms;
}

// A token of a message's text (document mode), with its bytes in the text.
struct DocToken {
  std::string text;
  std::size_t start, end;
};

// The tokens are cut as tokenize() cuts them, written over the entries
// `out` held before: a snippet cuts a window of every hit, and the
// entries' strings keep their memory from hit to hit.
void document_tokens(const std::string& utf8, std::vector<DocToken>& out) {
  std::size_t n = 0;
  std::string word;
  detail::cut_token_texts(utf8, false, word, [&](const char* text, std::size_t bytes, std::size_t start, std::size_t end) {
    if (n == out.size()) out.emplace_back();
    DocToken& t = out[n++];
    t.text.assign(text, bytes);
    t.start = start;
    t.end = end;
  });
  out.erase(out.begin() + static_cast<std::ptrdiff_t>(n), out.end());
}

bool token_matches(const std::string& query, const std::string& doc, bool prefix) {
  return prefix ? doc.compare(0, query.size(), query) == 0 : doc == query;
}

// Does the term occur at token i of a column?
bool occurs_at(const QueryTerm& t, const std::vector<DocToken>& col, std::size_t i) {
  if (i + t.tokens.size() > col.size()) return false;
  for (std::size_t k = 0; k < t.tokens.size(); ++k) {
    if (!token_matches(t.tokens[k], col[i + k].text, t.prefix && k + 1 == t.tokens.size())) return false;
    if (k > 0 && t.gaps[k - 1] >= 0 && t.gaps[k - 1] != (col[i + k].start > col[i + k - 1].end ? 1 : 0))
      return false;
  }
  return true;
}

// A message's title and text as the queries see them.
struct MessageText {
  std::string title;     // UTF-8
  std::string_view raw;  // the text as the log writes it (CP932), in the search's buffers
};

// The snippet of a column: about 16 tokens around its first hit, "…"
// where the text is cut, every hit in it between HIT_BEGIN and HIT_END.
// `some`: the tokens are only the first of the column's (those of a part
// of its text that ends where a cut changes none of them); nothing when
// they are too few to tell the snippet all of them would give.
std::optional<std::string> cut_snippet(const std::string& text, const std::vector<DocToken>& tokens,
                                       const std::vector<QueryTerm>& terms, bool cut_before = false,
                                       bool cut_after = false, bool some = false) {
  constexpr std::size_t kTokens = 16;
  // The hits as byte ranges, in text order; a term ending in one character
  // marks that character, not the pair it starts.
  std::vector<std::pair<std::size_t, std::size_t>> hits;
  std::size_t first = tokens.size();
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    for (const QueryTerm& t : terms) {
      if (!occurs_at(t, tokens, i)) continue;
      first = std::min(first, i);
      const DocToken& last = tokens[i + t.tokens.size() - 1];
      std::size_t end = last.end;
      if (t.prefix) {
        std::vector<FoldedChar> f = fold_text(std::string_view(text).substr(last.start, last.end - last.start));
        if (!f.empty()) end = last.start + f[0].end;
      }
      hits.emplace_back(tokens[i].start, end);
    }
  }
  if (some && first == tokens.size()) return std::nullopt;
  if (first == tokens.size()) first = 0;
  // A column of at most kTokens is shown whole; a longer one from a few
  // tokens before its first hit, but never running short at its end.
  std::size_t from = first >= kTokens / 4 ? first - kTokens / 4 : 0;
  if (from + kTokens > tokens.size()) from = tokens.size() > kTokens ? tokens.size() - kTokens : 0;
  const std::size_t to = std::min(tokens.size(), from + kTokens);  // one past the last token shown
  if (some) {
    // Every hit that starts before `to` must be told, and that there are
    // tokens after the last shown.
    std::size_t longest = 1;
    for (const QueryTerm& t : terms) longest = std::max(longest, t.tokens.size());
    if (tokens.size() <= to || tokens.size() < to + longest - 1) return std::nullopt;
  }
  const std::size_t begin_byte = from == 0 ? 0 : tokens[from].start;
  const std::size_t end_byte = to >= tokens.size() ? text.size() : tokens[to - 1].end;
  std::sort(hits.begin(), hits.end());
  std::string out = from == 0 && !cut_before ? "" : "…";
  std::size_t at = begin_byte;
  for (auto [b, e] : hits) {
    if (e <= at || b >= end_byte) continue;  // before the part shown, or inside a hit marked already
    b = std::max(b, at);
    e = std::min(e, end_byte);
    // Hits that overlap are marked as one.
    out.append(text, at, b - at);
    out += HIT_BEGIN;
    out.append(text, b, e - b);
    at = e;
    out += HIT_END;
  }
  out.append(text, at, end_byte - at);
  if (to < tokens.size() || cut_after) out += "…";
  // Merge a hit that starts where the one before it ended.
  std::string merged;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == HIT_END && i + 1 < out.size() && out[i + 1] == HIT_BEGIN) {
      ++i;
      continue;
    }
    merged += out[i];
  }
  return merged;
}

// How a column scores for a snippet: 1000 for each term found, one more
// for each time it is; `first` gets where the first of them stands (npos:
// nowhere). Of a column squeezed only in part (`whole` false) only what
// the rest cannot change is counted, since an occurrence that reaches the
// end of the part may yet be refused by the character after it; `first`
// is then npos unless no term can stand before it in the rest.
int snippet_score(std::u32string_view col, const std::vector<QueryTerm>& terms, bool whole, std::size_t& first) {
  constexpr std::size_t npos = std::u32string::npos;
  int s = 0;
  first = npos;
  std::size_t open = npos;  // where a term not found yet may still start
  for (const QueryTerm& t : terms) {
    int n = 0;
    std::size_t f = npos;
    for (std::size_t at = squeezed_find(col, t.squeezed); at != npos; at = squeezed_find(col, t.squeezed, at + 1)) {
      if (!whole && at + t.squeezed.size() >= col.size()) break;
      if (n++ == 0) f = at;
    }
    s += n > 0 ? 1000 + n : 0;
    if (f != npos) first = std::min(first, f);
    else if (!whole) open = std::min(open, col.size() - std::min(col.size(), t.squeezed.size()));
  }
  if (first != npos && first >= open) first = npos;
  return s;
}

// Does the body hold at least as much of the query as the title (scored
// `title_score`)? The body is squeezed only as far as it takes to tell
// that and where its first hit is (`hit`: its byte; 0 when it has none).
bool body_leads(std::string_view raw, const std::vector<QueryTerm>& terms, int title_score, SqueezedText& body,
                std::size_t& hit) {
  const Cp932Squeezer& squeezer = cp932_squeezer();
  squeezer.start(raw, body, true);
  for (std::size_t part = 256;; part *= 2) {
    squeezer.squeeze_to(body, part);
    std::size_t first;
    const int score = snippet_score(body.view(), terms, body.whole(), first);
    if (body.whole() && title_score > score) return false;
    if (body.whole() || (score >= title_score && first != std::u32string::npos)) {
      hit = first == std::u32string::npos ? 0 : body.starts()[first];
      return true;
    }
  }
}

// The snippet of a hit: from the body, unless the title holds more of the
// query (or the search is in titles only).
//
// Only a window of the text around the first hit is converted and cut
// into tokens: a message can be long, and a search shows a hundred hits.
// Of that window only a part is cut at first, up to a place a little
// after the hit where a cut changes no token before it; the whole window
// only when that part holds too few tokens.
std::string snippet_of(const MessageText& m, const std::vector<QueryTerm>& terms, bool title_only) {
  thread_local std::u32string title_sq;
  thread_local SqueezedText body;
  thread_local std::vector<DocToken> tokens;
  squeeze(m.title, title_sq);
  std::size_t title_first, hit = 0;
  const int title_score = snippet_score(title_sq, terms, true, title_first);
  if (title_only || !body_leads(m.raw, terms, title_score, body, hit)) {
    document_tokens(m.title, tokens);
    return *cut_snippet(m.title, tokens, terms);
  }
  constexpr std::size_t kBefore = 120, kAfter = 360;  // CP932 bytes, about 60 and 180 characters
  constexpr std::size_t kPart = 96;                   // of them after the hit in the part cut first
  std::size_t from = 0;
  if (hit > kBefore) {
    const std::uint32_t* const at = body.starts();
    const std::uint32_t* const it = std::upper_bound(at, at + body.view().size(), static_cast<std::uint32_t>(hit - kBefore));
    if (it != at) from = *(it - 1);
  }
  const std::string_view raw = m.raw;
  if (const std::size_t cut = body.cut_from(hit + kPart); cut < hit + kAfter) {
    const std::string part = to_unicode(raw.substr(from, cut - from));
    document_tokens(part, tokens);
    if (auto s = cut_snippet(part, tokens, terms, from > 0, true, true)) return std::move(*s);
  }
  const std::size_t to = body.start_from(hit + kAfter);
  const std::string window = to_unicode(raw.substr(from, to - from));
  document_tokens(window, tokens);
  return *cut_snippet(window, tokens, terms, from > 0, to < raw.size());
}

// The messages that hold every key, highest id first: a leapfrog walk of
// the keys' cursors, the rarest list leading, within [low, high].
class Walk {
 public:
  Walk(std::vector<std::unique_ptr<Cursor>> cursors, std::int64_t low, std::int64_t high)
      : given_(cursors.size()), low_(low), next_(high) {
    for (std::size_t i = 0; i < cursors.size(); ++i) given_[i] = cursors[i].get();
    cursors_ = std::move(cursors);
    std::stable_sort(cursors_.begin(), cursors_.end(),
                     [](const auto& a, const auto& b) { return a->size_estimate() < b->size_estimate(); });
    done_ = cursors_.empty();
  }
  // The next message, or false when there is none.
  bool next(std::int64_t& doc) {
    if (done_) return false;
    std::int64_t target = next_;
    for (;;) {
      if (target < low_) return finish();
      Cursor& lead = *cursors_[0];
      lead.seek(target);
      if (lead.done()) return finish();
      target = lead.doc();
      if (target < low_) return finish();
      bool agree = true;
      for (std::size_t k = 1; k < cursors_.size(); ++k) {
        Cursor& c = *cursors_[k];
        c.seek(target);
        if (c.done()) return finish();
        if (c.doc() < target) {
          target = c.doc();
          agree = false;
          break;
        }
      }
      if (agree) {
        doc = target;
        next_ = target - 1;
        return true;
      }
    }
  }
  // The cursor of the i-th key given, on the last message given.
  const Cursor& cursor(std::size_t i) const { return *given_[i]; }

 private:
  bool finish() {
    done_ = true;
    return false;
  }
  std::vector<std::unique_ptr<Cursor>> cursors_;
  std::vector<Cursor*> given_;  // in the order given
  std::int64_t low_, next_;
  bool done_ = false;
};

// Does the UTF-8 title hold the bytes a searcher looks for (`n` of them),
// with no half-width mark after them (any character of U+F000 and above
// may be one)? UTF-8 characters' bytes stand apart, so every place found
// is a character's start.
template <class Searcher>
bool utf8_holds(std::string_view text, std::size_t n, const Searcher& bytes) {
  const char* const b = text.data();
  const char* const e = b + text.size();
  for (const char* h = std::search(b, e, bytes); h != e; h = std::search(h + 1, e, bytes))
    if (h + n == e || static_cast<unsigned char>(h[n]) < 0xEF) return true;
  return false;
}

// One search: the statements it reads rows with, the dictionaries it has
// read, and the tests of a candidate message.
//
// Candidates are read a batch at a time, in the order given, by one
// statement that looks each id up in turn (a JSON array of the ids): a
// statement per id cost more in SQLite's setting up and tearing down
// than the lookup itself.
class Search {
 public:
  // `statement(sql)` gives a prepared statement that outlives the search
  // (reset when not stepping).
  template <class Prepared>
  Search(sqlite3* db, const Query& q, const std::vector<QueryTerm>& terms, Prepared&& statement)
      : db_(db),
        q_(q),
        terms_(terms),
        checks_(std::any_of(terms.begin(), terms.end(), [](const QueryTerm& t) { return t.check(); })),
        count_(statement(rows_sql(false))),
        full_(statement(rows_sql(true))),
        dict_(statement("SELECT bytes FROM dicts WHERE id=?")) {
    for (const QueryTerm& t : terms_) {
      plain_title_.emplace_back(t.utf8.data(), t.utf8.data() + t.utf8.size());
      runs_.push_back(cp932_squeezer().run_of(t.run ? std::u32string_view(t.squeezed) : std::u32string_view()));
    }
  }
  bool ok() const { return count_.ok() && full_.ok() && dict_.ok(); }
  std::string error() const { return sqlite3_errmsg(db_); }

  // Reads the candidates `ids` in their order and gives each that is a hit
  // (a live row whose fields pass the filters and whose text holds every
  // term that needs a check) to `take(id)`, until it returns false. With
  // `hits`, take may call hit() for the hit it is given.
  template <class Take>
  void check(const std::vector<std::int64_t>& ids, bool hits, Take&& take) {
    if (ids.empty()) return;
    json_.assign(1, '[');
    for (std::int64_t id : ids) {
      char buf[24];
      json_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, id).ptr - buf));
      json_ += ',';
    }
    json_.back() = ']';
    row_ = hits ? &full_ : &count_;
    row_->bind(1, json_);
    while (row_->step() == SQLITE_ROW) {
      const std::int64_t id = row_->integer(kId);
      have_text_ = false;
      if (passes() && !take(id)) break;
    }
    row_->reset();
  }

  // The hit that check() gives to take.
  Hit hit() {
    const Stmt& r = *row_;
    Hit h;
    h.path = r.text(kPath);
    h.member = r.text(kMember);
    h.kind = static_cast<SourceKind>(r.integer(kSourceKind));
    h.logkind = static_cast<int>(r.integer(kKind));
    h.offset = r.integer(kOffset);
    h.length = r.integer(kLength);
    h.page_pos = r.integer(kPagePos);
    h.forum = r.text(kForum);
    h.room = r.text(kRoom);
    h.number = r.text(kNumber);
    h.id = r.text(kUid);
    h.handle = r.text(kHandle);
    h.title = r.text(kTitle);
    h.date = r.text(kDate);
    h.time = r.text(kTime);
    h.reference = r.text(kReference);
    if (!have_text_) take_text();
    h.snippet = snippet_of(text_now_, terms_, q_.title_only);
    return h;
  }

 private:
  // The columns of a candidate's row: what the tests need first, then what
  // a hit shows (only in the statement for hits). The counting statement
  // reads NULL for what no test of this query looks at.
  enum Column {
    kId, kSource, kForum, kUid, kHandle, kDate, kTitle, kDict, kBody,
    kPath, kMember, kSourceKind, kKind, kOffset, kLength, kPagePos, kRoom, kNumber, kTime, kReference
  };
  std::string rows_sql(bool hits) const {
    auto col = [&](const char* c, bool needed) { return std::string(", ") + (hits || needed ? c : "NULL"); };
    std::string sql = "SELECT m.id, m.source";
    sql += col("m.forum", !q_.forum.empty());
    sql += col("m.uid", !q_.id.empty());
    sql += col("m.handle", !q_.handle.empty());
    sql += col("m.date", !q_.since.empty() || !q_.until.empty());
    sql += col("m.title", checks_) + col("m.dict", checks_) + col("m.body", checks_);
    if (hits)
      sql += ", s.path, m.member, s.kind, m.kind, m.offset, m.length, m.page_pos, m.room, m.number, m.time, "
             "m.reference";
    // json_each gives the ids in their order; CROSS JOIN keeps it the
    // outer loop, each id a lookup by row id.
    sql += " FROM json_each(?1) AS j CROSS JOIN messages AS m ON m.id = j.value";
    if (hits) sql += " LEFT JOIN sources AS s ON s.id = m.source";
    return sql;
  }

  bool passes() {
    const Stmt& r = *row_;
    if (r.null(kSource)) return false;
    if (!q_.forum.empty() && !sj::equals_nocase(r.view(kForum), q_.forum)) return false;
    if (!q_.id.empty() && !sj::equals_nocase(r.view(kUid), q_.id)) return false;
    if (!q_.handle.empty() && r.view(kHandle) != q_.handle) return false;
    if (!q_.since.empty() && r.view(kDate) < std::string_view(q_.since)) return false;
    if (!q_.until.empty() && r.view(kDate) > std::string_view(q_.until)) return false;
    if (!checks_) return true;
    take_text();
    return holds_terms(text_now_);
  }

  void take_text() {
    const Stmt& r = *row_;
    text_now_.title.assign(r.view(kTitle));
    text_now_.raw = unpack_text(r.view(kBody), r.integer(kDict));
    have_text_ = true;
  }

  // Does the message hold every term that needs a check? A term that is
  // one Japanese run is first looked for as its codes; only where they are
  // not found (or for other terms) are the title and the text squeezed.
  bool holds_terms(const MessageText& m) {
    bool title_squeezed = false, body_squeezed = false;
    for (std::size_t i = 0; i < terms_.size(); ++i) {
      const QueryTerm& t = terms_[i];
      if (!t.check()) continue;
      if (t.run && (utf8_holds(m.title, t.utf8.size(), plain_title_[i]) ||
                    (!q_.title_only && cp932_squeezer().holds(m.raw, runs_[i]))))
        continue;
      if (!title_squeezed) squeeze(m.title, title_squeezed_);
      title_squeezed = true;
      if (squeezed_occurs(title_squeezed_, t.squeezed)) continue;
      if (q_.title_only) return false;
      if (!body_squeezed) cp932_squeezer().squeeze(m.raw, body_squeezed_);
      body_squeezed = true;
      if (!squeezed_occurs(body_squeezed_.view(), t.squeezed)) return false;
    }
    return true;
  }

  // The CP932 text of a packed body, unpacked behind its dictionary in a
  // buffer kept for the dictionary; valid until the next text of that
  // dictionary is unpacked.
  std::string_view unpack_text(std::string_view packed, std::int64_t dict) {
    Unpacked& u = unpacked(dict);
    return unpack(packed, u.buf, u.dict);
  }
  struct Unpacked {
    std::string buf;       // the dictionary, then the text unpacked last
    std::size_t dict = 0;  // bytes of the dictionary
  };
  Unpacked& unpacked(std::int64_t id) {
    auto it = unpacked_.find(id);
    if (it != unpacked_.end()) return it->second;
    Unpacked& u = unpacked_[id];
    if (id > 0) {
      dict_.bind(1, id);
      if (dict_.step() == SQLITE_ROW) {
        // Room for the texts behind it too, so that the dictionary is
        // not copied again when the first text is unpacked.
        const std::string_view d = dict_.view(0);
        u.buf.reserve(d.size() + (64 << 10));
        u.buf.assign(d);
      }
      dict_.reset();
    }
    u.dict = u.buf.size();
    return u;
  }

  using Bytes = std::boyer_moore_horspool_searcher<const char*>;
  sqlite3* db_;
  const Query& q_;
  const std::vector<QueryTerm>& terms_;
  const bool checks_;
  Stmt &count_, &full_, &dict_;
  Stmt* row_ = nullptr;  // the statement check() stands on
  std::string json_;
  std::vector<Bytes> plain_title_;       // each term's utf8
  std::vector<Cp932Squeezer::Run> runs_;  // each term's run (empty when it is none)
  std::unordered_map<std::int64_t, Unpacked> unpacked_;
  MessageText text_now_;  // the row's, once have_text_
  bool have_text_ = false;
  std::u32string title_squeezed_;
  SqueezedText body_squeezed_;
};

// A read transaction around a search, so that a writer on another
// connection never shows it a half state; none when the connection is in
// one already.
class ReadTransaction {
 public:
  explicit ReadTransaction(sqlite3* db) : db_(db) {
    if (sqlite3_get_autocommit(db_)) open_ = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  }
  ~ReadTransaction() {
    if (open_) sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  ReadTransaction(const ReadTransaction&) = delete;
  ReadTransaction& operator=(const ReadTransaction&) = delete;

 private:
  sqlite3* db_;
  bool open_ = false;
};

constexpr double kK1 = 1.2, kB = 0.75;

// Every key of a query once, in order: the terms' and the filters'.
std::vector<TermKey> query_keys(const std::vector<QueryTerm>& terms, const Query& q) {
  std::vector<TermKey> keys;
  for (const QueryTerm& t : terms) keys.insert(keys.end(), t.keys.begin(), t.keys.end());
  if (!q.forum.empty()) keys.push_back(field_key(Field::Forum, q.forum));
  if (!q.id.empty()) keys.push_back(field_key(Field::Id, q.id));
  if (!q.handle.empty()) keys.push_back(field_key(Field::Handle, q.handle));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// The cursors of each term's keys: where each key stands in `keys`.
std::vector<std::vector<std::size_t>> cursors_of_terms(const std::vector<QueryTerm>& terms,
                                                       const std::vector<TermKey>& keys) {
  std::vector<std::vector<std::size_t>> of_term;
  for (const QueryTerm& t : terms) {
    std::vector<std::size_t> at;
    for (TermKey k : t.keys)
      for (std::size_t c = 0; c < keys.size(); ++c)
        if (keys[c] == k) at.push_back(c);
    of_term.push_back(at);
  }
  return of_term;
}

// Each term's weight comes from its rarest key (a phrase counts as often
// as its rarest pair) among `docs` messages.
std::vector<double> term_weights(const PostingsReader& postings, const std::vector<TermKey>& keys,
                                 const std::vector<std::vector<std::size_t>>& of_term, double docs) {
  std::vector<double> idf(of_term.size(), 0);
  std::vector<std::unique_ptr<Cursor>> probes;  // for the size of each key's list
  for (TermKey k : keys) probes.push_back(postings.cursor(k));
  for (std::size_t t = 0; t < of_term.size(); ++t) {
    double n = docs;
    for (std::size_t c : of_term[t]) n = std::min(n, static_cast<double>(probes[c]->size_estimate()));
    idf[t] = std::max(1e-6, std::log((docs - n + 0.5) / (n + 0.5)));
  }
  return idf;
}

// Every message the walk stands on scored with bm25 from its counts of
// the keys and its length (`len`, by id; `average` where it has none), as
// (-score, -id): best first, then newest first, once sorted.
std::vector<std::pair<double, std::int64_t>> score_walk(Walk& walk,
                                                        const std::vector<std::pair<std::int64_t, std::uint32_t>>& len,
                                                        double average,
                                                        const std::vector<std::vector<std::size_t>>& of_term,
                                                        const std::vector<double>& idf) {
  std::vector<std::pair<double, std::int64_t>> scored;
  std::int64_t id;
  while (walk.next(id)) {
    // Every cursor stands on id: their counts are id's.
    auto l = std::lower_bound(len.begin(), len.end(), std::make_pair(id, std::uint32_t{0}));
    const double dl = l != len.end() && l->first == id ? l->second : average;
    double score = 0;
    for (std::size_t t = 0; t < of_term.size(); ++t) {
      double tf = 1e9;
      for (std::size_t c : of_term[t]) tf = std::min(tf, static_cast<double>(walk.cursor(c).count()));
      score += idf[t] * tf * (kK1 + 1) / (tf + kK1 * (1 - kB + kB * dl / average));
    }
    scored.emplace_back(-score, -id);
  }
  return scored;
}

// A message takes the first free id from its minute's first on, so every
// id from there to its own is taken: the ids of a day fuller than its
// slots run on unbroken past the day after next, and pushed on with them
// the days' after. The last id of the run of taken ids that goes on from
// `id` (`next`: kNextIdSql), or `id` when the next id is free.
constexpr const char* kNextIdSql = "SELECT id FROM messages WHERE id > ?1 ORDER BY id";
std::int64_t taken_after(Stmt& next, std::int64_t id) {
  if (!next.ok()) return id;
  next.bind(1, id);
  while (next.step() == SQLITE_ROW && next.integer(0) == id + 1) ++id;
  next.reset();
  return id;
}

// Candidates are checked in batches of what is still wanted: a candidate
// gives at most one hit, so none is read beyond what the count or the
// hits can use (a batch is a few at least: a lookup costs little).
std::size_t batch_of(std::int64_t wanted) {
  return static_cast<std::size_t>(std::clamp<std::int64_t>(wanted, 16, 256));
}

// By relevance: every message of the walk scored with bm25 from its counts
// of the query's keys and its length; the best are checked in turn until
// `limit` are hits in `found`. An error's message, or empty.
std::string rank_hits(const PostingsReader& postings, Walk& walk, const std::vector<QueryTerm>& terms,
                      const std::vector<TermKey>& keys, Search& search, int limit, Found& found) {
  fs::Result<std::vector<std::pair<std::int64_t, std::uint32_t>>> lengths = postings.lengths();
  if (!lengths) return lengths.error.message;
  std::vector<std::pair<std::int64_t, std::uint32_t>>& len = *lengths;
  if (!std::is_sorted(len.begin(), len.end())) std::sort(len.begin(), len.end());
  double all_tokens = 0;
  for (const auto& l : len) all_tokens += l.second;
  const double docs = std::max<double>(1, static_cast<double>(postings.documents()));
  const double average = std::max(1.0, all_tokens / std::max<double>(1, static_cast<double>(len.size())));
  const std::vector<std::vector<std::size_t>> of_term = cursors_of_terms(terms, keys);
  const std::vector<double> idf = term_weights(postings, keys, of_term, docs);
  std::vector<std::pair<double, std::int64_t>> scored = score_walk(walk, len, average, of_term, idf);
  std::sort(scored.begin(), scored.end());
  std::vector<std::int64_t> batch;
  for (std::size_t next = 0; next < scored.size() && static_cast<int>(found.hits.size()) < limit;) {
    batch.clear();
    const std::size_t n = batch_of(limit - static_cast<std::int64_t>(found.hits.size()));
    for (; next < scored.size() && batch.size() < n; ++next) batch.push_back(-scored[next].second);
    search.check(batch, true, [&](std::int64_t) {
      found.hits.push_back(search.hit());
      return static_cast<int>(found.hits.size()) < limit;
    });
  }
  return {};
}

}  // namespace

fs::Result<Found> Index::find(const Query& q) const {
  using R = fs::Result<Found>;
  for (const std::string* d : {&q.since, &q.until})
    if (!d->empty() && !is_query_date(*d))
      return R::failure({fs::ErrorKind::BadInput, "dates are written YYYY-MM-DD: " + *d});
  Found found;
  const std::vector<QueryTerm> terms = plan_terms(q.words, q.title_only);
  if (terms.empty()) return R::success(found);
  const int limit = q.limit > 0 ? q.limit : 100;
  const std::int64_t cap = std::max<std::int64_t>(q.count_cap, limit);

  ReadTransaction read(db_);
  if (!kept_) kept_ = std::make_unique<Kept>();
  PostingsReader postings;
  if (auto e = postings.open(db_, &kept_->segments)) return R::failure(failure(e.message + ": " + path_));
  const std::vector<TermKey> keys = query_keys(terms, q);
  // Dates also bound the ids: a message's id is at least its day's first
  // id, and at most its last minute's first slot plus the largest spill
  // any row took (meta 'spill'). An index without it: below the id of two
  // days later unless the ids run on (see taken_after).
  const std::int64_t since_id = q.since.empty() ? 0 : first_id(q.since, {});
  const std::int64_t until_id = q.until.empty() ? 0 : first_id(q.until, {});
  const std::int64_t low = since_id > 0 ? since_id : 0;
  std::int64_t high = INT64_MAX;
  if (until_id > 0) {
    Stmt& spill = kept_->statement(db_, "SELECT CAST(value AS INTEGER) FROM meta WHERE key='spill'");
    const bool kept = spill.ok() && spill.step() == SQLITE_ROW;
    high = kept ? until_id + 1440 * kSlots - 1 + spill.integer(0)
                : taken_after(kept_->statement(db_, kNextIdSql), until_id + 2 * 1440 * kSlots - 1);
    spill.reset();
  }
  auto walk_of = [&] {
    std::vector<std::unique_ptr<Cursor>> cursors;
    for (TermKey k : keys) cursors.push_back(postings.cursor(k));
    return Walk(std::move(cursors), low, high);
  };

  Search search(db_, q, terms, [this](const std::string& sql) -> Stmt& { return kept_->statement(db_, sql); });
  if (!search.ok()) return R::failure(failure(search.error() + ": " + path_));
  // Newest first: the first hits of the walk; the count goes on to the cap.
  {
    Walk walk = walk_of();
    std::vector<std::int64_t> batch;
    std::int64_t id, counted = 0;
    bool walking = true;
    while (walking && counted <= cap) {
      const bool hits = !q.by_relevance && static_cast<int>(found.hits.size()) < limit;
      const std::size_t n = batch_of(hits ? limit - static_cast<std::int64_t>(found.hits.size()) : cap + 1 - counted);
      batch.clear();
      while (batch.size() < n && (walking = walk.next(id))) batch.push_back(id);
      search.check(batch, hits, [&](std::int64_t) {
        if (++counted > cap) return false;
        if (hits && static_cast<int>(found.hits.size()) < limit) found.hits.push_back(search.hit());
        return true;
      });
    }
    found.total = std::min(counted, cap);
    found.more = counted > cap;
  }
  if (q.by_relevance && found.total > 0) {
    Walk walk = walk_of();
    if (std::string e = rank_hits(postings, walk, terms, keys, search, limit, found); !e.empty())
      return R::failure(failure(e + ": " + path_));
  }
  if (postings.failure()) return R::failure(failure(postings.failure().message + ": " + path_));
  return R::success(std::move(found));
}

IndexStats Index::stats() const {
  IndexStats s;
  if (!db_) return s;
  Stmt seg(db_, "SELECT count(*) FROM segments");
  if (seg.ok() && seg.step() == SQLITE_ROW) s.segments = seg.integer(0);
  Stmt live(db_, "SELECT count(*) FROM messages WHERE source IS NOT NULL");
  if (live.ok() && live.step() == SQLITE_ROW) s.messages = live.integer(0);
  Stmt dead(db_, "SELECT count(*) FROM messages WHERE source IS NULL");
  if (dead.ok() && dead.step() == SQLITE_ROW) s.dead = dead.integer(0);
  return s;
}

}  // namespace qovrim::search
