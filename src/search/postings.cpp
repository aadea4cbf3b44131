#include "search/postings.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qovrim::search {

namespace {

constexpr TermKey kEmpty = ~TermKey{0};
constexpr TermKey kPlaceMask = (TermKey{1} << 63) - 1;

// Where a term lies in the rows of a segment (and in the builder's table):
// its key times an odd number, modulo 2^63, a one-to-one map whose high
// bits spread keys of every kind evenly. Rows are in ascending place
// order, the builder's table slots are the places' high bits, so the
// table walked slot by slot is nearly in row order already.
constexpr std::uint64_t kPlaceMul = 0x9E3779B97F4A7C15ull;
inline TermKey place_of(TermKey key) { return (key * kPlaceMul) & kPlaceMask; }
constexpr std::int64_t kIdLimit = std::int64_t{1} << 62;

// Lists of at least this many bytes get a row of their own; smaller ones
// share rows that are closed once they hold kBlockBytes.
constexpr std::size_t kOwnRow = 1024;
constexpr std::size_t kBlockBytes = 2048;
// Rows up to this size a cursor reads whole; longer ones (always a single
// list) in pieces.
constexpr int kWholeRow = 4096;
// The pieces of a long list: the first small (a newest-first query often
// needs only the head), doubling up to the largest.
constexpr std::size_t kFirstPiece = 4096;
constexpr std::size_t kLargestPiece = 64 << 10;
// Bytes of zeros kept after the data a cursor decodes, and the least a
// piece keeps before the next is read: one entry never reaches further
// (a 9-byte id difference and a 5-byte count).
constexpr std::size_t kPad = 24;
// Tiers: segments of this many bytes or more are merged only when
// everything is.
constexpr std::int64_t kBigSegment = std::int64_t{16} << 20;
constexpr std::size_t kTierWidth = 8;  // segments in a full tier
constexpr std::int64_t kTierFactor = 8;

fs::Error sql_error(sqlite3* db, std::string_view what) {
  return {fs::ErrorKind::Other, std::string(what) + ": " + sqlite3_errmsg(db)};
}
fs::Error damaged(std::string_view table) {
  return {fs::ErrorKind::Damaged, "the index's word lists are damaged (" + std::string(table) + ")"};
}

// ---------------------------------------------------------------- varints

inline std::uint8_t* put_varint(std::uint8_t* p, std::uint64_t v) {
  while (v >= 0x80) {
    *p++ = static_cast<std::uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<std::uint8_t>(v);
  return p;
}

// Reads at most 10 bytes; the caller keeps that many readable.
inline const std::uint8_t* get_varint(const std::uint8_t* p, std::uint64_t& v) {
  std::uint64_t b = *p++;
  if (b < 0x80) {
    v = b;
    return p;
  }
  std::uint64_t r = b & 0x7f;
  for (int s = 7; s <= 63; s += 7) {
    b = *p++;
    r |= (b & 0x7f) << s;
    if (b < 0x80) break;
  }
  v = r;
  return p;
}

// The same within [p, e); nullptr when the varint runs past e.
inline const std::uint8_t* get_varint(const std::uint8_t* p, const std::uint8_t* e, std::uint64_t& v) {
  if (e - p >= 10) return get_varint(p, v);
  std::uint64_t r = 0;
  for (int s = 0; p < e && s <= 63; s += 7) {
    std::uint64_t b = *p++;
    r |= (b & 0x7f) << s;
    if (b < 0x80) {
      v = r;
      return p;
    }
  }
  return nullptr;
}

// A growable byte buffer that does not clear what it grows into.
class Bytes {
 public:
  Bytes() = default;
  ~Bytes() { std::free(p_); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  std::uint8_t* data() { return p_; }
  const std::uint8_t* data() const { return p_; }
  std::size_t size() const { return n_; }
  void clear() { n_ = 0; }
  void resize(std::size_t n) {
    reserve(n);
    n_ = n;
  }
  // Room for `more` bytes after the end; returns where they go.
  std::uint8_t* room(std::size_t more) {
    reserve(n_ + more);
    return p_ + n_;
  }
  void set_end(const std::uint8_t* end) { n_ = static_cast<std::size_t>(end - p_); }
  void append(const std::uint8_t* b, std::size_t n) {
    std::memcpy(room(n), b, n);
    n_ += n;
  }
  void reserve(std::size_t n) {
    if (n <= cap_) return;
    std::size_t c = std::max<std::size_t>({n, cap_ + cap_ / 2, 256});
    auto* q = static_cast<std::uint8_t*>(std::realloc(p_, c));
    if (!q) throw std::bad_alloc();
    p_ = q;
    cap_ = c;
  }

 private:
  std::uint8_t* p_ = nullptr;
  std::size_t n_ = 0, cap_ = 0;
};

struct Entry {
  std::int64_t id;
  std::uint32_t count;
};

// One entry of a list: the difference with the count flag in its lowest
// bit, then the count when it is above 1.
inline std::uint8_t* put_entry(std::uint8_t* p, std::uint64_t d, std::uint32_t count) {
  if (count > 1) return put_varint(put_varint(p, (d << 1) | 1), count);
  return put_varint(p, d << 1);
}

// Encodes entries (highest id first, strictly falling) as a list.
void encode_list(const Entry* e, std::size_t n, Bytes& out) {
  std::uint8_t* p = out.room(n * 14 + 16);
  std::int64_t prev = 0;
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t d = i == 0 ? static_cast<std::uint64_t>(e[i].id) : static_cast<std::uint64_t>(prev - e[i].id);
    prev = e[i].id;
    p = put_entry(p, d, e[i].count);
  }
  out.set_end(p);
}

// Decodes a list of `entries` entries held in [p, e), appending to out.
// False when it is damaged: too short, ids not falling, bytes left over.
bool decode_list(const std::uint8_t* p, const std::uint8_t* e, std::uint64_t entries, std::vector<Entry>& out) {
  std::int64_t prev = 0;
  for (std::uint64_t i = 0; i < entries; ++i) {
    std::uint64_t v = 0, c = 1;
    p = get_varint(p, e, v);
    if (!p) return false;
    if (v & 1) {
      p = get_varint(p, e, c);
      if (!p || c < 2 || c > std::numeric_limits<std::uint32_t>::max()) return false;
    }
    std::uint64_t d = v >> 1;
    std::int64_t id;
    if (i == 0) {
      if (d >= static_cast<std::uint64_t>(kIdLimit)) return false;
      id = static_cast<std::int64_t>(d);
    } else {
      if (d == 0 || d > static_cast<std::uint64_t>(prev)) return false;
      id = prev - static_cast<std::int64_t>(d);
    }
    out.push_back({id, static_cast<std::uint32_t>(c)});
    prev = id;
  }
  return p == e;
}

// The `lengths` column: (id, tokens) highest id first.
void encode_lengths(const std::vector<std::pair<std::int64_t, std::uint32_t>>& docs, Bytes& out) {
  out.clear();
  std::uint8_t* p = out.room(docs.size() * 15 + 16);
  std::int64_t prev = 0;
  bool first = true;
  for (const auto& [id, tokens] : docs) {
    p = put_varint(p, first ? static_cast<std::uint64_t>(id) : static_cast<std::uint64_t>(prev - id));
    p = put_varint(p, tokens);
    prev = id;
    first = false;
  }
  out.set_end(p);
}

bool decode_lengths(const std::uint8_t* p, const std::uint8_t* e, std::int64_t docs,
                    std::vector<std::pair<std::int64_t, std::uint32_t>>& out) {
  std::int64_t prev = 0;
  for (std::int64_t i = 0; i < docs; ++i) {
    std::uint64_t d = 0, t = 0;
    if (!(p = get_varint(p, e, d)) || !(p = get_varint(p, e, t))) return false;
    if (t > std::numeric_limits<std::uint32_t>::max()) return false;
    std::int64_t id;
    if (i == 0) {
      if (d >= static_cast<std::uint64_t>(kIdLimit)) return false;
      id = static_cast<std::int64_t>(d);
    } else {
      if (d == 0 || d > static_cast<std::uint64_t>(prev)) return false;
      id = prev - static_cast<std::int64_t>(d);
    }
    out.emplace_back(id, static_cast<std::uint32_t>(t));
    prev = id;
  }
  return p == e;
}

// A prepared statement, finalized with its scope.
class Stmt {
 public:
  Stmt() = default;
  Stmt(sqlite3* db, const std::string& sql) { prepare(db, sql); }
  bool prepare(sqlite3* db, const std::string& sql) {
    sqlite3_finalize(st_);
    st_ = nullptr;
    return sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) == SQLITE_OK;
  }
  ~Stmt() { sqlite3_finalize(st_); }
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  bool ok() const { return st_ != nullptr; }
  sqlite3_stmt* get() const { return st_; }
  int step() { return sqlite3_step(st_); }
  void reset() { sqlite3_reset(st_); }
  std::int64_t integer(int c) const { return sqlite3_column_int64(st_, c); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

fs::Error exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) == SQLITE_OK) return {};
  std::string m = err ? err : "SQLite error";
  sqlite3_free(err);
  return {fs::ErrorKind::Other, "the index's word lists: " + m};
}

std::string table_name(std::int64_t segment) { return "p" + std::to_string(segment); }

fs::Result<std::int64_t> next_segment_id(sqlite3* db) {
  Stmt q(db, "SELECT coalesce(max(id), 0) + 1 FROM segments");
  if (!q.ok() || q.step() != SQLITE_ROW) return sql_error(db, "reading the index's segments");
  return q.integer(0);
}

// Writes a segment's rows in ascending term order: small lists gathered
// into shared rows, long ones in rows of their own.
class RowWriter {
 public:
  RowWriter(sqlite3* db, std::int64_t segment)
      : db_(db), table_(table_name(segment)) {}
  // The segment's table; then add() for each list, then finish().
  fs::Error create() {
    if (auto e = exec(db_, "CREATE TABLE " + table_ + "(term INTEGER PRIMARY KEY, list BLOB)")) return e;
    if (!ins_.prepare(db_, "INSERT INTO " + table_ + "(term, list) VALUES (?1, ?2)"))
      return sql_error(db_, "writing the index's word lists");
    return {};
  }
  // The list to add is encoded into list() after its first kHead bytes.
  static constexpr std::size_t kHead = 24;
  Bytes& list() { return list_; }
  fs::Error add(TermKey key, std::uint64_t entries) {
    std::size_t n = list_.size() - kHead;
    std::uint8_t head[kHead];
    std::uint8_t* h = head;
    bool own = n >= kOwnRow;
    if (own) {
      if (auto e = flush()) return e;
      h = put_varint(h, 0);
    } else {
      if (block_.size() == 0) first_ = prev_ = key;
      h = put_varint(h, key - prev_);
      prev_ = key;
    }
    h = put_varint(h, entries);
    h = put_varint(h, n);
    std::size_t hn = static_cast<std::size_t>(h - head);
    if (own) {
      std::uint8_t* at = list_.data() + kHead - hn;
      std::memcpy(at, head, hn);
      return insert(key, at, hn + n);
    }
    block_.append(head, hn);
    block_.append(list_.data() + kHead, n);
    if (block_.size() >= kBlockBytes) return flush();
    return {};
  }
  fs::Error finish() { return flush(); }
  std::int64_t bytes() const { return bytes_; }

 private:
  fs::Error flush() {
    if (block_.size() == 0) return {};
    auto e = insert(first_, block_.data(), block_.size());
    block_.clear();
    return e;
  }
  fs::Error insert(TermKey key, const std::uint8_t* p, std::size_t n) {
    sqlite3_bind_int64(ins_.get(), 1, static_cast<sqlite3_int64>(key));
    sqlite3_bind_blob64(ins_.get(), 2, p, n, SQLITE_STATIC);
    int rc = ins_.step();
    ins_.reset();
    if (rc != SQLITE_DONE) return sql_error(db_, "writing the index's word lists");
    bytes_ += static_cast<std::int64_t>(n);
    return {};
  }
  sqlite3* db_;
  std::string table_;
  Stmt ins_;
  Bytes block_, list_;
  TermKey first_ = 0, prev_ = 0;
  std::int64_t bytes_ = 0;
};

fs::Error insert_segment(sqlite3* db, std::int64_t id, std::int64_t docs, std::int64_t entries, std::int64_t bytes,
                         const Bytes& lengths) {
  Stmt q(db, "INSERT INTO segments(id, docs, entries, bytes, lengths) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!q.ok()) return sql_error(db, "writing the index's segments");
  sqlite3_bind_int64(q.get(), 1, id);
  sqlite3_bind_int64(q.get(), 2, docs);
  sqlite3_bind_int64(q.get(), 3, entries);
  sqlite3_bind_int64(q.get(), 4, bytes);
  sqlite3_bind_blob64(q.get(), 5, lengths.size() ? lengths.data() : reinterpret_cast<const std::uint8_t*>(""),
                      lengths.size(), SQLITE_STATIC);
  if (q.step() != SQLITE_DONE) return sql_error(db, "writing the index's segments");
  return {};
}

// Joins neighbouring entries of one id (a list in order).
void join_equal(std::vector<Entry>& v) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (w > 0 && v[w - 1].id == v[i].id) {
      v[w - 1].count += v[i].count;
    } else {
      v[w++] = v[i];
    }
  }
  v.resize(w);
}

// Sorts entries highest id first. They come as rising runs (the messages of
// one batch of the writer in id order, batch after batch) or, in a merge,
// as falling ones, so the runs are merged pairwise, a pass per doubling,
// rather than sorted from nothing.
// Entries of one id are joined.
void order_entries(std::vector<Entry>& v) {
  const std::size_t n = v.size();
  if (n < 2) return;
  if (n <= 32) {
    // Short lists, most of them: sorted in place, highest id first.
    for (std::size_t i = 1; i < n; ++i) {
      Entry e = v[i];
      std::size_t j = i;
      for (; j > 0 && v[j - 1].id < e.id; --j) v[j] = v[j - 1];
      v[j] = e;
    }
    join_equal(v);
    return;
  }
  // Runs that rise, or fall (a segment's list when segments are merged),
  // the falling ones turned round.
  thread_local std::vector<std::size_t> starts, next;
  starts.clear();
  for (std::size_t i = 0; i < n;) {
    starts.push_back(i);
    std::size_t j = i + 1;
    if (j < n && v[j].id < v[i].id) {
      while (j < n && v[j].id < v[j - 1].id) ++j;
      if (i == 0 && j == n) return;  // falling already
      std::reverse(v.begin() + static_cast<std::ptrdiff_t>(i), v.begin() + static_cast<std::ptrdiff_t>(j));
    } else {
      while (j < n && v[j].id > v[j - 1].id) ++j;
    }
    i = j;
  }
  starts.push_back(n);
  auto rising = [](const Entry& a, const Entry& b) { return a.id < b.id; };
  thread_local std::vector<Entry> other;
  other.resize(v.size());
  Entry* from = v.data();
  Entry* to = other.data();
  while (starts.size() > 2) {
    next.assign(1, 0);
    std::size_t r = 0;
    for (; r + 2 < starts.size(); r += 2) {
      std::merge(from + starts[r], from + starts[r + 1], from + starts[r + 1], from + starts[r + 2], to + starts[r],
                 rising);
      next.push_back(starts[r + 2]);
    }
    if (r + 1 < starts.size()) {  // an odd run out: copied as it is
      std::copy(from + starts[r], from + starts[r + 1], to + starts[r]);
      next.push_back(starts[r + 1]);
    }
    starts.swap(next);
    std::swap(from, to);
  }
  if (from != v.data()) std::copy(from, from + v.size(), v.data());
  std::reverse(v.begin(), v.end());
  join_equal(v);
}

}  // namespace

// ------------------------------------------------------------ big arrays

#if defined(__linux__)
namespace {
constexpr std::size_t kHuge = std::size_t{2} << 20;
std::size_t mapped(std::size_t bytes) { return (bytes + kHuge - 1) / kHuge * kHuge; }
}  // namespace

void* big_allocate(std::size_t bytes) {
  if (bytes == 0) bytes = 1;
  void* p = mmap(nullptr, mapped(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) throw std::bad_alloc();
  madvise(p, mapped(bytes), MADV_HUGEPAGE);
  return p;
}
void* big_reallocate(void* p, std::size_t old_bytes, std::size_t bytes) {
  if (!p) return big_allocate(bytes);
  if (mapped(bytes) == mapped(old_bytes)) return p;
  void* q = mremap(p, mapped(old_bytes), mapped(bytes), MREMAP_MAYMOVE);
  if (q == MAP_FAILED) throw std::bad_alloc();
  madvise(q, mapped(bytes), MADV_HUGEPAGE);
  return q;
}
void big_free(void* p, std::size_t bytes) {
  if (p) munmap(p, mapped(bytes == 0 ? 1 : bytes));
}
#else
void* big_allocate(std::size_t bytes) {
  void* p = std::malloc(bytes ? bytes : 1);
  if (!p) throw std::bad_alloc();
  return p;
}
void* big_reallocate(void* p, std::size_t, std::size_t bytes) {
  void* q = std::realloc(p, bytes ? bytes : 1);
  if (!q) throw std::bad_alloc();
  return q;
}
void big_free(void* p, std::size_t) { std::free(p); }
#endif

// ------------------------------------------------------------------ tables

fs::Error create_postings_tables(sqlite3* db) {
  return exec(db,
              "CREATE TABLE IF NOT EXISTS segments(id INTEGER PRIMARY KEY, docs INTEGER, entries INTEGER,"
              " bytes INTEGER, lengths BLOB)");
}

fs::Error drop_postings_tables(sqlite3* db) {
  std::vector<std::string> names;
  {
    Stmt q(db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name GLOB 'p[0-9]*'");
    if (!q.ok()) return sql_error(db, "reading the index's tables");
    int rc;
    while ((rc = q.step()) == SQLITE_ROW) {
      const char* n = reinterpret_cast<const char*>(sqlite3_column_text(q.get(), 0));
      std::string s = n ? n : "";
      if (s.size() > 1 && s.find_first_not_of("0123456789", 1) == std::string::npos) names.push_back(s);
    }
    if (rc != SQLITE_DONE) return sql_error(db, "reading the index's tables");
  }
  for (const auto& n : names) {
    if (auto e = exec(db, "DROP TABLE " + n)) return e;
  }
  return exec(db, "DROP TABLE IF EXISTS segments");
}

// ----------------------------------------------------------------- builder
//
// Each term's entries go to a chain of slices in one arena, in arrival
// order: not the message's id but its number in arrival order (an index
// into docs_), as the difference to the term's number before (never
// negative, and small: one byte while the term comes again within 63
// messages), shifted left by one, its lowest bit saying that a count
// follows. write() puts the numbers in id order through one ranking of
// all the messages.
// A slice of 16 << level bytes ends in its level (1 byte) and where the
// data of the slice before it ends (4 bytes, 0 for the first), which is
// where that slice's trailer starts; a term
// holds only where its next byte goes and where its current slice's data
// ends, and write() follows the chain back from there. Offset 0 is never a
// slice (the arena starts with a few bytes nothing uses). A term's last
// bytes (up to kHeld) are held in its slot and go to the arena when the
// next entry would not fit there: most entries touch only the slot's
// cache line, and a term of a few entries takes no slice at all.

namespace {
// Slices stop growing at 2 KB: the last slice of a list is on average
// half empty, and with 32 KB slices that left a third of the arena unused.
constexpr unsigned kMaxLevel = 7;
constexpr std::uint32_t kTrailer = 5;
constexpr std::size_t kArenaStart = 16;
constexpr std::size_t kArenaLimit = std::numeric_limits<std::uint32_t>::max() - (std::size_t{64} << 10);

// One entry of a term's gathered bytes at p, our own and whole varints,
// read without bounds: the difference from the message number before,
// doubled, its low bit set when a count other than 1 follows. Adds the
// difference to `msg`, gives the count, returns the next entry.
inline const std::uint8_t* next_gathered(const std::uint8_t* p, std::uint32_t& msg, std::uint64_t& count) {
  std::uint64_t v = *p++;
  if (v >= 0x80) p = get_varint(p - 1, v);
  count = 1;
  if (v & 1) p = get_varint(p, count);
  msg += static_cast<std::uint32_t>(v >> 1);
  return p;
}

// Reads a term's gathered bytes [p, e), our own and whole varints, without
// bounds within them: its messages' numbers (rising; a number twice when
// a message gave the term twice) and counts, into arrays with room for
// e - p of each. Returns how many.
inline std::size_t read_gathered(const std::uint8_t* p, const std::uint8_t* e, std::uint32_t* msgs,
                                 std::uint32_t* counts) {
  std::uint32_t msg = 0;
  std::size_t n = 0;
  while (p < e) {
    std::uint64_t cc;
    p = next_gathered(p, msg, cc);
    const auto c = static_cast<std::uint32_t>(cc);
    msgs[n] = msg;
    counts[n++] = c;
  }
  return n;
}

// Writes a list entry by entry, highest id first; entries of one id are
// joined (their counts added).
struct ListOut {
  std::uint8_t* p;
  std::int64_t prev = -1, id = -1;
  std::uint32_t count = 0;
  std::size_t written = 0;
  void take(std::int64_t i, std::uint32_t c) {
    if (i != id) {
      flush();
      id = i;
      count = 0;
    }
    count += c;
  }
  void flush() {
    if (id < 0) return;
    p = put_entry(p, prev < 0 ? static_cast<std::uint64_t>(id) : static_cast<std::uint64_t>(prev - id), count);
    prev = id;
    ++written;
  }
};

// A segment's messages ranked highest id first (ties in arrival order),
// and each term's gathered numbers put in that order and encoded as its
// list. A term's numbers, rising, go through a bitmap over the ranks (a
// term in many messages: the bitmap is walked word by word) or a sort of
// their ranks (in few). When the messages came in id order the ranks are
// the numbers reversed.
class Ranking {
 public:
  explicit Ranking(const std::vector<std::pair<std::int64_t, std::uint32_t>>& docs);
  // Encodes the list of the gathered bytes [p, e) at `out` (room for
  // 14 bytes an entry and 16 more); returns its end, its entries in `written`.
  std::uint8_t* encode(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out, std::size_t& written);

 private:
  std::int64_t id_at(std::uint32_t r) const { return off_.empty() ? ids_[r] : lowest_ + off_[r]; }
  std::uint8_t* in_order(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out, std::size_t& written);
  std::uint8_t* by_bitmap(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out, std::size_t& written);
  std::uint8_t* by_sort(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out, std::size_t& written);

  const std::vector<std::pair<std::int64_t, std::uint32_t>>& docs_;
  bool in_order_ = true;
  bool ties_ = false;  // two messages of one id: their entries are joined
  std::vector<std::uint32_t> rank_;  // by message number
  // By rank: the id less the lowest id (when the ids of the segment span
  // less than 2^32), and the count of the term at hand (set as its numbers
  // are read; one byte, so that the counts of a segment's messages stay
  // in the cache while a term's counts go to them at random).
  std::vector<std::uint32_t> off_;
  std::vector<std::uint8_t> counts_at_;
  std::vector<std::int64_t> ids_;  // by rank, when off_ is not used
  std::int64_t lowest_ = 0;
  std::vector<std::uint64_t> bits_;
  std::vector<std::uint32_t> msgs_, counts_;
  std::vector<std::uint64_t> keys_;
};

Ranking::Ranking(const std::vector<std::pair<std::int64_t, std::uint32_t>>& docs) : docs_(docs) {
  const std::size_t n = docs.size();
  for (std::size_t i = 1; i < n && in_order_; ++i) in_order_ = docs[i].first > docs[i - 1].first;
  if (in_order_) return;
  std::vector<std::uint32_t> by_rank(n);
  for (std::size_t i = 0; i < n; ++i) by_rank[i] = static_cast<std::uint32_t>(i);
  std::stable_sort(by_rank.begin(), by_rank.end(),
                   [&](std::uint32_t a, std::uint32_t b) { return docs[a].first > docs[b].first; });
  rank_.resize(n);
  for (std::size_t r = 0; r < n; ++r) {
    rank_[by_rank[r]] = static_cast<std::uint32_t>(r);
    if (r > 0 && docs[by_rank[r]].first == docs[by_rank[r - 1]].first) ties_ = true;
  }
  lowest_ = docs[by_rank[n - 1]].first;
  if (static_cast<std::uint64_t>(docs[by_rank[0]].first - lowest_) <= std::numeric_limits<std::uint32_t>::max()) {
    off_.resize(n);
    for (std::size_t r = 0; r < n; ++r) off_[r] = static_cast<std::uint32_t>(docs[by_rank[r]].first - lowest_);
    counts_at_.resize(n);
    bits_.assign((n + 63) / 64, 0);
  } else {
    ids_.resize(n);
    for (std::size_t r = 0; r < n; ++r) ids_[r] = docs[by_rank[r]].first;
  }
}

std::uint8_t* Ranking::encode(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out,
                              std::size_t& written) {
  if (in_order_) return in_order(p, e, out, written);
  // A term in at least one message in 32 or so (its entries take a byte or two).
  if (!ties_ && !off_.empty() && static_cast<std::size_t>(e - p) * 32 >= docs_.size()) {
    std::uint8_t* end = by_bitmap(p, e, out, written);
    if (end) return end;
  }
  return by_sort(p, e, out, written);
}

std::uint8_t* Ranking::in_order(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out,
                                std::size_t& written) {
  const auto bytes = static_cast<std::size_t>(e - p);
  if (msgs_.size() < bytes) {
    msgs_.resize(bytes);
    counts_.resize(bytes);
  }
  const std::size_t m = read_gathered(p, e, msgs_.data(), counts_.data());
  ListOut o{out};
  for (std::size_t i = m; i-- > 0;) o.take(docs_[msgs_[i]].first, counts_[i]);
  o.flush();
  written = o.written;
  return o.p;
}

// The numbers read straight into the bitmap, each rank's count set (a
// store, not an addition: a message comes once in a term's numbers); then
// the set ranks walked in order, each written as it comes (ids are
// distinct). nullptr when a message came twice or a count does not fit in
// a byte: the term goes by the sort (which joins them).
std::uint8_t* Ranking::by_bitmap(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out,
                                 std::size_t& written) {
  const std::uint32_t* const rank = rank_.data();
  std::uint8_t* const counts = counts_at_.data();
  std::uint64_t* const bits = bits_.data();
  std::uint64_t twice = 0;
  std::uint32_t msg = 0;
  while (p < e) {
    std::uint64_t cc;
    p = next_gathered(p, msg, cc);
    const auto c = static_cast<std::uint32_t>(cc);
    const std::uint32_t r = rank[msg];
    counts[r] = static_cast<std::uint8_t>(c);
    const std::uint64_t b = std::uint64_t{1} << (r & 63);
    twice |= (bits[r >> 6] & b) | (c >> 8);
    bits[r >> 6] |= b;
  }
  const std::size_t words = bits_.size();
  if (twice) {
    std::fill(bits, bits + words, 0);
    return nullptr;
  }
  std::size_t n = 0;
  std::int64_t prev = 0;
  for (std::size_t w = 0; w < words; ++w) {
    std::uint64_t x = bits[w];
    if (x == 0) continue;
    bits[w] = 0;
    const std::size_t base = w * 64;
    do {
      const std::size_t r = base + static_cast<std::size_t>(__builtin_ctzll(x));
      const std::int64_t id = lowest_ + off_[r];
      out = put_entry(out, static_cast<std::uint64_t>(n == 0 ? id : prev - id), counts[r]);
      prev = id;
      ++n;
      x &= x - 1;
    } while (x != 0);
  }
  written = n;
  return out;
}

// Each number's rank and count in one key, the keys sorted, the ids looked
// up in rank order (entries of one id joined).
std::uint8_t* Ranking::by_sort(const std::uint8_t* p, const std::uint8_t* e, std::uint8_t* out,
                               std::size_t& written) {
  const auto bytes = static_cast<std::size_t>(e - p);
  if (keys_.size() < bytes) keys_.resize(bytes);
  std::uint64_t* const keys = keys_.data();
  std::size_t m = 0;
  std::uint32_t msg = 0;
  while (p < e) {
    std::uint64_t c;
    p = next_gathered(p, msg, c);
    keys[m++] = std::uint64_t{rank_[msg]} << 32 | c;
  }
  if (m <= 32) {
    for (std::size_t i = 1; i < m; ++i) {
      const std::uint64_t v = keys[i];
      std::size_t j = i;
      for (; j > 0 && keys[j - 1] > v; --j) keys[j] = keys[j - 1];
      keys[j] = v;
    }
  } else {
    std::sort(keys, keys + m);
  }
  constexpr std::size_t kAhead = 8;
  ListOut o{out};
  for (std::size_t i = 0; i < m; ++i) {
    if (i + kAhead < m && !off_.empty()) __builtin_prefetch(&off_[keys[i + kAhead] >> 32]);
    o.take(id_at(static_cast<std::uint32_t>(keys[i] >> 32)), static_cast<std::uint32_t>(keys[i]));
  }
  o.flush();
  written = o.written;
  return o.p;
}

// Puts the messages (id, tokens) in the `lengths` column's order, highest
// id first.
void highest_first(std::vector<std::pair<std::int64_t, std::uint32_t>>& docs) {
  if (std::is_sorted(docs.begin(), docs.end())) {
    std::reverse(docs.begin(), docs.end());
  } else {
    std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  }
}
}  // namespace

PostingsBuilder::PostingsBuilder() {
  table_.assign(std::size_t{1} << 12, Term{kEmpty, 0, 0, 0, 0, {}});
  shift_ = 63 - 12;
  arena_size_ = kArenaStart;
}

PostingsBuilder::~PostingsBuilder() { big_free(arena_, arena_cap_); }

std::size_t PostingsBuilder::memory() const {
  return table_.capacity() * sizeof(Term) + arena_size_ + docs_.size() * sizeof(docs_[0]);
}

void PostingsBuilder::grow_table() {
  std::vector<Term, BigAllocator<Term>> old(table_.size() * 2, Term{kEmpty, 0, 0, 0, 0, {}});
  old.swap(table_);
  --shift_;
  std::size_t mask = table_.size() - 1;
  for (const Term& t : old) {
    if (t.key == kEmpty) continue;
    std::size_t i = static_cast<std::size_t>(t.key >> shift_);
    while (table_[i].key != kEmpty) i = (i + 1) & mask;
    table_[i] = t;
  }
}

std::uint32_t PostingsBuilder::new_slice(unsigned level, std::uint32_t prev) {
  std::size_t s = std::size_t{16} << level;
  if (arena_size_ + s > kArenaLimit) {
    overflow_ = true;
    return 0;
  }
  if (arena_size_ + s > arena_cap_) {
    std::size_t c = std::max({arena_size_ + s, arena_cap_ + arena_cap_ / 4, std::size_t{2} << 20});
    c = std::min(c, kArenaLimit);
    arena_ = static_cast<std::uint8_t*>(big_reallocate(arena_, arena_cap_, c));
    arena_cap_ = c;
  }
  auto off = static_cast<std::uint32_t>(arena_size_);
  arena_size_ += s;
  std::uint8_t* tr = arena_ + off + s - kTrailer;
  tr[0] = static_cast<std::uint8_t>(level);
  std::memcpy(tr + 1, &prev, 4);
  return off;
}

void PostingsBuilder::append(Term& t, const std::uint8_t* bytes, std::size_t n) {
  while (n > 0) {
    std::size_t room = t.end - t.pos;
    if (room == 0) {
      unsigned level = 0;
      std::uint32_t prev = 0;
      if (t.end != 0) {
        unsigned was = arena_[t.end];
        level = std::min(was + 1, kMaxLevel);
        prev = t.end;
      }
      std::uint32_t s = new_slice(level, prev);
      if (overflow_) return;
      t.pos = s;
      t.end = s + (16u << level) - kTrailer;
      room = t.end - t.pos;
    }
    std::size_t k = std::min(room, n);
    std::memcpy(arena_ + t.pos, bytes, k);
    t.pos += static_cast<std::uint32_t>(k);
    bytes += k;
    n -= k;
  }
}

// The places of a message's terms, each one's slot fetched into the cache
// (a message's slots are a few KB: all of them in the cache at once).
void PostingsBuilder::place_terms(std::span<const TermCount> terms) {
  const std::size_t n = terms.size();
  if (places_.size() < n) places_.resize(n);
  TermKey* const places = places_.data();
  const Term* const table = table_.data();
  const int shift = shift_;
  TermKey all = 0;
  for (std::size_t i = 0; i < n; ++i) {
    all |= terms[i].key;
    places[i] = place_of(terms[i].key);
    __builtin_prefetch(&table[places[i] >> shift], 1);
  }
  if (all > kPlaceMask) bad_input_ = true;
}

// The held bytes to the arena, after those there.
inline void PostingsBuilder::spill(Term& t) {
  if (t.end - t.pos >= kHeld) {
    std::memcpy(arena_ + t.pos, t.held, kHeld);  // what lies past the held bytes is overwritten later
    t.pos += t.held_n;
  } else {
    append(t, t.held, t.held_n);
  }
  t.held_n = 0;
}

// An entry of more than two bytes (a long difference, a large count).
void PostingsBuilder::hold(Term& t, std::uint64_t z, std::uint32_t count) {
  std::uint8_t buf[16];
  const std::uint8_t* p = count > 1 ? put_varint(put_varint(buf, z | 1), count) : put_varint(buf, z);
  const auto k = static_cast<std::size_t>(p - buf);
  if (t.held_n + k > kHeld) spill(t);
  std::memcpy(t.held + t.held_n, buf, k);
  t.held_n = static_cast<std::uint8_t>(t.held_n + k);
}

void PostingsBuilder::add(std::int64_t doc, std::uint32_t tokens, std::span<const TermCount> terms) {
  if (doc < 0 || doc >= kIdLimit) {
    bad_input_ = true;
    return;
  }
  if (overflow_) return;
  const std::size_t n = terms.size();
  if (docs_.size() >= std::numeric_limits<std::uint32_t>::max()) {
    overflow_ = true;
    return;
  }
  const auto msg = static_cast<std::uint32_t>(docs_.size());
  // Room for every term of the message first: no slot moves while it goes in.
  while ((used_ + n) * 4 > table_.size() * 3) grow_table();
  docs_.emplace_back(doc, tokens);
  entries_ += n;
  if (n == 0) return;
  place_terms(terms);
  const TermKey* const places = places_.data();
  Term* const table = table_.data();
  const std::size_t mask = table_.size() - 1;
  const int shift = shift_;
  std::size_t fresh = 0;  // slots taken
  for (std::size_t i = 0; i < n; ++i) {
    const TermKey place = places[i];
    std::size_t k = static_cast<std::size_t>(place >> shift);
    while (table[k].key != place) {
      if (table[k].key == kEmpty) {
        table[k] = Term{place, 0, 0, 0, 0, {}};
        ++fresh;
        break;
      }
      k = (k + 1) & mask;
    }
    Term& t = table[k];
    const std::uint32_t count = terms[i].count;
    const std::uint32_t twice = count > 1;
    const std::uint64_t v = (std::uint64_t{msg - t.last} << 1) | twice;
    t.last = msg;
    // Mostly one or two bytes, held in the slot (the second byte, the
    // count, is written either way), the held bytes going to the arena
    // when they fill the slot.
    if ((v | count) < 0x80) {
      if (std::size_t{t.held_n} + 2 > kHeld) {
        spill(t);
        if (overflow_) break;
      }
      t.held[t.held_n] = static_cast<std::uint8_t>(v);
      t.held[t.held_n + 1] = static_cast<std::uint8_t>(count);
      t.held_n = static_cast<std::uint8_t>(t.held_n + 1 + twice);
    } else {
      hold(t, v & ~std::uint64_t{1}, count);
      if (overflow_) break;
    }
  }
  used_ += fresh;
}

void PostingsBuilder::gather(const Term& t, std::vector<std::uint8_t>& out) const {
  // The slices from the last back to the first, then their bytes in order.
  struct Piece {
    std::uint32_t from, to;
  };
  static thread_local std::vector<Piece> pieces;
  pieces.clear();
  std::uint32_t end = t.end, to = t.pos;
  while (end != 0) {
    unsigned level = arena_[end];
    pieces.push_back({end + kTrailer - (16u << level), to});
    std::memcpy(&end, arena_ + end + 1, 4);
    to = end;
  }
  out.clear();
  for (auto it = pieces.rbegin(); it != pieces.rend(); ++it) out.insert(out.end(), arena_ + it->from, arena_ + it->to);
}

void PostingsBuilder::reset() {
  std::fill(table_.begin(), table_.end(), Term{kEmpty, 0, 0, 0, 0, {}});
  used_ = 0;
  arena_size_ = kArenaStart;
  docs_.clear();
  entries_ = 0;
  bad_input_ = overflow_ = false;
}


// The terms in place order, each with its slot: the slots' order, but for
// terms pushed on past their own slot (a few places on) and those wrapped
// around from the table's end to its start.
std::vector<std::pair<TermKey, std::uint32_t>> PostingsBuilder::terms_in_place_order() const {
  std::vector<std::pair<TermKey, std::uint32_t>> order, wrapped;
  order.reserve(used_);
  std::size_t i = 0;
  for (; i < table_.size() && table_[i].key != kEmpty; ++i) {
    auto& to = (table_[i].key >> shift_) > i ? wrapped : order;
    to.emplace_back(table_[i].key, static_cast<std::uint32_t>(i));
  }
  for (; i < table_.size(); ++i) {
    if (table_[i].key != kEmpty) order.emplace_back(table_[i].key, static_cast<std::uint32_t>(i));
  }
  order.insert(order.end(), wrapped.begin(), wrapped.end());
  for (std::size_t k = 1; k < order.size(); ++k) {
    auto v = order[k];
    std::size_t j = k;
    for (; j > 0 && order[j - 1].first > v.first; --j) order[j] = order[j - 1];
    order[j] = v;
  }
  return order;
}

// A term's gathered bytes: where they lie when the term has one slice,
// else gathered into `raw`.
std::pair<const std::uint8_t*, const std::uint8_t*> PostingsBuilder::bytes_of(Term& t,
                                                                             std::vector<std::uint8_t>& raw) {
  if (t.end == 0) return {t.held, t.held + t.held_n};  // all held in the slot
  std::uint32_t prev;
  std::memcpy(&prev, arena_ + t.end + 1, 4);
  if (prev == 0 && t.end - t.pos >= t.held_n) {
    std::memcpy(arena_ + t.pos, t.held, t.held_n);  // the held bytes where they would have gone
    return {arena_ + t.end + kTrailer - (16u << arena_[t.end]), arena_ + t.pos + t.held_n};
  }
  gather(t, raw);
  raw.insert(raw.end(), t.held, t.held + t.held_n);
  return {raw.data(), raw.data() + raw.size()};
}

fs::Result<std::int64_t> PostingsBuilder::write(sqlite3* db) {
  if (bad_input_ || overflow_) {
    bool input = bad_input_;
    reset();
    return fs::Error(fs::ErrorKind::BadInput, input ? "a message id or term out of the range of the index's word lists"
                                                 : "too many words gathered for one segment of the index");
  }
  if (docs_.empty()) return std::int64_t{0};
  struct Cleanup {
    PostingsBuilder* b;
    ~Cleanup() { b->reset(); }
  } cleanup{this};

  const std::vector<std::pair<TermKey, std::uint32_t>> order = terms_in_place_order();
  auto id = next_segment_id(db);
  if (!id) return id.error;
  RowWriter rows(db, *id);
  if (auto e = rows.create()) return e;
  Ranking ranking(docs_);
  std::vector<std::uint8_t> raw;
  // The terms a few on fetched into the cache: the slice trailer first,
  // then (once that is in) the start of the data of a term of one slice.
  constexpr std::size_t kFar = 16, kNear = 6;
  auto end_of = [&](std::size_t k) { return table_[order[k].second].end; };
  for (std::size_t k = 0; k < order.size(); ++k) {
    if (k + kFar < order.size() && end_of(k + kFar) != 0) __builtin_prefetch(arena_ + end_of(k + kFar));
    if (k + kNear < order.size() && end_of(k + kNear) != 0) {
      const std::uint8_t* tr = arena_ + end_of(k + kNear);
      const std::uint8_t* start = tr + kTrailer - (16u << tr[0]);
      __builtin_prefetch(start);
      __builtin_prefetch(start + 64);
    }
    auto [p, e] = bytes_of(table_[order[k].second], raw);
    Bytes& list = rows.list();
    list.resize(RowWriter::kHead);
    std::size_t written = 0;
    list.set_end(ranking.encode(p, e, list.room(static_cast<std::size_t>(e - p) * 14 + 16), written));
    if (auto err = rows.add(order[k].first, written)) return err;
  }
  if (auto e = rows.finish()) return e;

  auto& docs = docs_;
  highest_first(docs);
  Bytes lengths;
  encode_lengths(docs, lengths);
  if (auto e = insert_segment(db, *id, static_cast<std::int64_t>(docs.size()), static_cast<std::int64_t>(entries_),
                              rows.bytes(), lengths))
    return e;
  return *id;
}

// ------------------------------------------------------------------ reader

struct PostingsReader::Segment {
  ~Segment() {
    if (blob) sqlite3_blob_close(blob);
  }
  std::int64_t id = 0, docs = 0;
  std::string table;
  sqlite3_stmt* find = nullptr;  // the term's row: held by the reader's SegmentStatements
  // One blob handle for the long lists of all cursors in this segment,
  // moved from row to row (sqlite3_blob_reopen costs far less than
  // sqlite3_blob_open, and every open handle is a cursor SQLite walks
  // when it opens another).
  sqlite3* db = nullptr;
  sqlite3_blob* blob = nullptr;
  TermKey blob_row = 0;
  // Puts the handle on `row`; an SQLite result code.
  int at(TermKey row) {
    if (blob && blob_row == row) return SQLITE_OK;
    int rc = SQLITE_ERROR;
    if (blob) {
      rc = sqlite3_blob_reopen(blob, static_cast<sqlite3_int64>(row));
      if (rc != SQLITE_OK) {
        sqlite3_blob_close(blob);
        blob = nullptr;
      }
    }
    if (!blob) {
      rc = sqlite3_blob_open(db, "main", table.c_str(), "list", static_cast<sqlite3_int64>(row), 0, &blob);
      if (rc != SQLITE_OK) {
        if (blob) sqlite3_blob_close(blob);
        blob = nullptr;
        return rc;
      }
    }
    blob_row = row;
    return SQLITE_OK;
  }
};

// One segment's list of the term: held whole (a short list) or read from
// its row in pieces.
struct Cursor::Part {
  PostingsReader::Segment* seg = nullptr;
  bool pieces = false;              // a long list, read from its row in pieces
  TermKey row = 0;                  // that row
  int blob_size = 0, blob_off = 0;  // the row's size, and where the next piece starts
  std::size_t piece = kFirstPiece;
  Bytes buf;
  const std::uint8_t* p = nullptr;  // the next entry
  const std::uint8_t* e = nullptr;  // end of the bytes read (kPad zeros follow)
  std::uint64_t left = 0;           // entries not yet read
  std::int64_t doc = -1;
  std::uint32_t count = 0;
  bool done = false, first = true;
  fs::Error* failure = nullptr;

  void fail(fs::Error err) {
    if (failure && failure->ok()) *failure = std::move(err);
    done = true;
  }
  // Reads the next piece of the row behind what is left unread.
  bool refill() {
    std::size_t keep = static_cast<std::size_t>(e - p);
    std::size_t n = std::min<std::size_t>(piece, static_cast<std::size_t>(blob_size - blob_off));
    std::uint8_t* to;
    if (keep > 0 && p != buf.data()) std::memmove(buf.data(), p, keep);
    buf.resize(keep);
    to = buf.room(n + kPad);
    int rc = seg->at(row);
    if (rc != SQLITE_OK) {
      fail(sql_error(seg->db, "reading the index's word lists"));
      return false;
    }
    if (rc = sqlite3_blob_read(seg->blob, to, static_cast<int>(n), blob_off); rc != SQLITE_OK) {
      fail({fs::ErrorKind::Other, "reading the index's word lists: " + std::string(sqlite3_errstr(rc))});
      return false;
    }
    blob_off += static_cast<int>(n);
    std::memset(to + n, 0, kPad);
    buf.resize(keep + n);
    p = buf.data();
    e = p + keep + n;
    piece = std::min(piece * 2, kLargestPiece);
    return true;
  }
  // The next entry into doc and count; false at the end. Entries are
  // decoded in batches, so a step is mostly a load from the batch.
  bool step() {
    if (at + 1 < batch_n) {
      ++at;
      doc = docs[at];
      count = counts[at];
      return true;
    }
    return decode_batch();
  }
  // The first entry of at most `at_most` (the part stands above it); false
  // at the end. Whole batches above it are passed over, and the entry is
  // found within its batch by halving.
  bool skip_to(std::int64_t at_most) {
    while (docs[batch_n - 1] > at_most) {
      at = batch_n - 1;
      doc = docs[at];
      if (!decode_batch()) return false;
    }
    at = static_cast<std::size_t>(
        std::partition_point(docs + at, docs + batch_n, [at_most](std::int64_t d) { return d > at_most; }) - docs);
    doc = docs[at];
    count = counts[at];
    return true;
  }
  bool decode_batch() {
    if (done) return false;
    if (left == 0) {
      if (p != e || blob_off != blob_size) fail(damaged(seg->table));
      done = true;
      return false;
    }
    if (pieces && static_cast<std::size_t>(e - p) < kBatchBytes && blob_off < blob_size && !refill()) return false;
    std::size_t m = static_cast<std::size_t>(std::min<std::uint64_t>(left, kBatch));
    const std::uint8_t* q = p;
    std::int64_t d = doc;
    for (std::size_t k = 0; k < m; ++k) {
      if (q >= e) return fail(damaged(seg->table)), false;
      std::uint64_t v = *q++;
      if (v >= 0x80) q = get_varint(q - 1, v);
      std::uint32_t c = 1;
      if (v & 1) {
        std::uint64_t cc;
        q = get_varint(q, cc);
        if (cc < 2 || cc > std::numeric_limits<std::uint32_t>::max()) return fail(damaged(seg->table)), false;
        c = static_cast<std::uint32_t>(cc);
      }
      std::uint64_t delta = v >> 1;
      if (first) {
        if (delta >= static_cast<std::uint64_t>(kIdLimit)) return fail(damaged(seg->table)), false;
        d = static_cast<std::int64_t>(delta);
        first = false;
      } else {
        if (delta == 0 || delta > static_cast<std::uint64_t>(d)) return fail(damaged(seg->table)), false;
        d -= static_cast<std::int64_t>(delta);
      }
      docs[k] = d;
      counts[k] = c;
    }
    if (q > e) return fail(damaged(seg->table)), false;
    p = q;
    left -= m;
    batch_n = m;
    at = 0;
    doc = docs[0];
    count = counts[0];
    return true;
  }
  // The batch decoded last, and where the cursor is in it.
  static constexpr std::size_t kBatch = 128;
  static constexpr std::size_t kBatchBytes = kBatch * 15 + kPad;
  std::int64_t docs[kBatch];
  std::uint32_t counts[kBatch];
  std::size_t batch_n = 0, at = 0;
};

Cursor::Cursor() = default;
Cursor::~Cursor() = default;

// parts_ is a heap, the part with the highest id on top: a step or a seek
// moves only the parts above where the walk goes, each into its place in
// a few swaps, however many segments there are.

void Cursor::sift_top() {
  const std::size_t n = parts_.size();
  std::size_t i = 0;
  for (;;) {
    const std::size_t l = 2 * i + 1;
    if (l >= n) return;
    const std::size_t c = l + 1 < n && parts_[l + 1]->doc > parts_[l]->doc ? l + 1 : l;
    if (parts_[c]->doc <= parts_[i]->doc) return;
    std::swap(parts_[i], parts_[c]);
    i = c;
  }
}

void Cursor::drop_top() {
  std::swap(parts_.front(), parts_.back());
  parts_.pop_back();
  sift_top();
}

void Cursor::choose() {
  bn_ = bi_ = 0;
  second_ = -1;
  if (parts_.empty()) {
    lead_ = -1;
    return;
  }
  lead_ = 0;
  if (parts_.size() > 1) second_ = parts_[1]->doc;
  if (parts_.size() > 2) second_ = std::max(second_, parts_[2]->doc);
  const Part& p = *parts_.front();
  doc_ = p.doc;
  count_ = p.count;
  bd_ = p.docs;
  bc_ = p.counts;
  bi_ = p.at;
  bn_ = p.batch_n;
}

void Cursor::sync() {
  if (lead_ < 0) return;
  Part& p = *parts_.front();
  p.at = bi_;
  p.doc = doc_;
  p.count = count_;
}

void Cursor::next_slow() {
  sync();
  const std::int64_t was = doc_;
  while (lead_ >= 0) {
    if (parts_.front()->step()) {
      sift_top();
    } else {
      drop_top();
    }
    choose();
    if (lead_ < 0 || doc_ != was) return;  // an id in two segments shows once
  }
}

void Cursor::seek(std::int64_t at_most) {
  if (lead_ < 0 || doc_ <= at_most) return;
  sync();
  while (!parts_.empty() && parts_.front()->doc > at_most) {
    if (parts_.front()->skip_to(at_most)) {
      sift_top();
    } else {
      drop_top();
    }
  }
  choose();
}

PostingsReader::PostingsReader() = default;
PostingsReader::~PostingsReader() = default;

void PostingsReader::close() {
  segments_.clear();
  documents_ = 0;
  db_ = nullptr;
  failure_ = {};
}

void SegmentStatements::clear() {
  for (auto& h : held_) sqlite3_finalize(h.second);
  held_.clear();
  db_ = nullptr;
}

fs::Error PostingsReader::open(sqlite3* db, SegmentStatements* kept) {
  close();
  SegmentStatements& st = kept ? *kept : own_;
  if (st.db_ != db) st.clear();
  st.db_ = db;
  Stmt q(db, "SELECT id, docs FROM segments ORDER BY id");
  if (!q.ok()) return sql_error(db, "reading the index's segments");
  // The statements of the segments listed now, in id order: those held
  // already are taken over, the rest prepared; what is left of `was`
  // belongs to segments gone.
  std::vector<std::pair<std::int64_t, sqlite3_stmt*>> was;
  was.swap(st.held_);
  std::size_t w = 0;
  auto drop_was = [&] {
    for (; w < was.size(); ++w) sqlite3_finalize(was[w].second);
  };
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) {
    auto s = std::make_unique<Segment>();
    s->id = q.integer(0);
    s->docs = q.integer(1);
    s->table = table_name(s->id);
    s->db = db;
    for (; w < was.size() && was[w].first < s->id; ++w) sqlite3_finalize(was[w].second);
    sqlite3_stmt* find = nullptr;
    if (w < was.size() && was[w].first == s->id) {
      find = was[w++].second;
    } else {
      std::string sql = "SELECT term FROM " + s->table + " WHERE term <= ?1 ORDER BY term DESC LIMIT 1";
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &find, nullptr) != SQLITE_OK) {
        auto e = sql_error(db, "reading the index's word lists");
        sqlite3_finalize(find);
        drop_was();
        close();
        return e;
      }
    }
    st.held_.emplace_back(s->id, find);
    s->find = find;
    documents_ += s->docs;
    segments_.push_back(std::move(s));
  }
  drop_was();
  if (rc != SQLITE_DONE) {
    auto e = sql_error(db, "reading the index's segments");
    close();
    return e;
  }
  db_ = db;
  return {};
}

namespace {

// A row read whole into the part's buffer (`row` its first term, `size`
// its bytes): finds the item of the term at `place` and keeps only its
// list. True when the term has entries there; a damaged row is noted in
// `failure`, if none is yet.
bool open_in_row(Cursor::Part& part, std::size_t size, TermKey row, TermKey place, const std::string& table,
                 fs::Error& failure) {
  const std::uint8_t* p = part.buf.data();
  const std::uint8_t* e = p + size;
  TermKey t = row;
  while (p < e) {
    std::uint64_t d, n, b;
    if (!(p = get_varint(p, e, d)) || !(p = get_varint(p, e, n)) || !(p = get_varint(p, e, b)) ||
        b > static_cast<std::uint64_t>(e - p)) {
      if (failure.ok()) failure = damaged(table);
      return false;
    }
    t += d;
    if (t == place) {
      std::memmove(part.buf.data(), p, b);
      part.buf.resize(b);
      std::memset(part.buf.room(kPad), 0, kPad);
      part.p = part.buf.data();
      part.e = part.p + b;
      part.left = n;
      return n > 0;
    }
    if (t > place) return false;
    p += b;
  }
  return false;
}

// A long list, the row of its own `row`: reads its head now through the
// segment's blob handle, the rest as the walk gets there. True when the
// list has entries.
bool open_long(Cursor::Part& part, PostingsReader::Segment& seg, TermKey row, fs::Error& failure) {
  if (seg.at(row) != SQLITE_OK) {
    if (failure.ok()) failure = sql_error(seg.db, "reading the index's word lists");
    return false;
  }
  part.pieces = true;
  part.row = row;
  part.blob_size = sqlite3_blob_bytes(seg.blob);
  part.p = part.e = part.buf.room(kPad);
  if (!part.refill()) return false;
  std::uint64_t d = 0, n = 0, b = 0;
  const std::uint8_t* p = part.p;
  p = get_varint(p, d);
  p = get_varint(p, n);
  p = get_varint(p, b);
  if (p > part.e ||
      d != 0 || b != static_cast<std::uint64_t>(part.blob_size) - static_cast<std::uint64_t>(p - part.buf.data())) {
    part.fail(damaged(seg.table));
    return false;
  }
  part.p = p;
  part.left = n;
  return n > 0;
}

}  // namespace

std::unique_ptr<Cursor> PostingsReader::cursor(TermKey key) const {
  std::unique_ptr<Cursor> c(new Cursor);
  if (key >= kEmpty / 2 + 1) {  // no term is stored under a key of 2^63 or more
    return c;
  }
  const TermKey place = place_of(key);
  for (const auto& seg : segments_) {
    sqlite3_stmt* st = seg->find;
    sqlite3_bind_int64(st, 1, static_cast<sqlite3_int64>(place));
    int rc = sqlite3_step(st);
    if (rc == SQLITE_DONE) {
      sqlite3_reset(st);
      continue;
    }
    if (rc != SQLITE_ROW) {
      if (failure_.ok()) failure_ = sql_error(db_, "reading the index's word lists");
      sqlite3_reset(st);
      continue;
    }
    auto row = static_cast<TermKey>(sqlite3_column_int64(st, 0));
    sqlite3_reset(st);
    // The row through the segment's blob handle: the statement's own
    // columns would copy all of a row held in its page.
    if (seg->at(row) != SQLITE_OK) {
      if (failure_.ok()) failure_ = sql_error(db_, "reading the index's word lists");
      continue;
    }
    const int size = sqlite3_blob_bytes(seg->blob);
    auto part = std::make_unique<Cursor::Part>();
    part->seg = seg.get();
    part->failure = &failure_;
    bool found = false;
    if (size <= kWholeRow) {
      part->buf.resize(static_cast<std::size_t>(size));
      if (int brc = sqlite3_blob_read(seg->blob, part->buf.data(), size, 0); brc != SQLITE_OK) {
        if (failure_.ok())
          failure_ = {fs::ErrorKind::Other, "reading the index's word lists: " + std::string(sqlite3_errstr(brc))};
        continue;
      }
      found = open_in_row(*part, static_cast<std::size_t>(size), row, place, seg->table, failure_);
    } else if (row == place) {
      found = open_long(*part, *seg, row, failure_);
    }
    if (!found) continue;
    c->size_ += static_cast<std::int64_t>(part->left);
    if (part->step()) c->parts_.push_back(std::move(part));
  }
  std::make_heap(c->parts_.begin(), c->parts_.end(), [](const auto& a, const auto& b) { return a->doc < b->doc; });
  c->choose();
  return c;
}

fs::Result<std::vector<std::pair<std::int64_t, std::uint32_t>>> PostingsReader::lengths() const {
  std::vector<std::pair<std::int64_t, std::uint32_t>> out;
  out.reserve(static_cast<std::size_t>(documents_));
  if (!db_) return out;
  Stmt q(db_, "SELECT lengths FROM segments WHERE id = ?1");
  if (!q.ok()) return sql_error(db_, "reading the index's segments");
  for (const auto& seg : segments_) {
    sqlite3_bind_int64(q.get(), 1, seg->id);
    int rc = q.step();
    if (rc != SQLITE_ROW) {
      if (rc == SQLITE_DONE) return damaged("segments");
      return sql_error(db_, "reading the index's segments");
    }
    const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.get(), 0));
    int n = sqlite3_column_bytes(q.get(), 0);
    std::size_t from = out.size();
    if (!decode_lengths(p, p + n, seg->docs, out)) return damaged("segments");
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(from), out.end());
    q.reset();
  }
  if (segments_.size() > 1) std::sort(out.begin(), out.end());
  return out;
}

// ------------------------------------------------------------------- merge

namespace {

struct SegmentInfo {
  std::int64_t id, docs, entries, bytes;
};

fs::Result<std::vector<SegmentInfo>> list_segments(sqlite3* db) {
  Stmt q(db, "SELECT id, docs, entries, bytes FROM segments ORDER BY id");
  if (!q.ok()) return sql_error(db, "reading the index's segments");
  std::vector<SegmentInfo> out;
  int rc;
  while ((rc = q.step()) == SQLITE_ROW) out.push_back({q.integer(0), q.integer(1), q.integer(2), q.integer(3)});
  if (rc != SQLITE_DONE) return sql_error(db, "reading the index's segments");
  return out;
}

// The items of one segment's rows in term order.
class ItemWalk {
 public:
  ItemWalk(sqlite3* db, std::int64_t segment)
      : table_(table_name(segment)), q_(db, "SELECT term, list FROM " + table_ + " ORDER BY term") {}
  bool ok() const { return q_.ok(); }
  const std::string& table() const { return table_; }
  // Moves to the next item; false at the end or on an error (error()).
  bool next(sqlite3* db) {
    while (p_ == e_) {
      int rc = q_.step();
      if (rc == SQLITE_DONE) return false;
      if (rc != SQLITE_ROW) {
        error_ = sql_error(db, "reading the index's word lists");
        return false;
      }
      term_ = static_cast<TermKey>(q_.integer(0));
      p_ = static_cast<const std::uint8_t*>(sqlite3_column_blob(q_.get(), 1));
      e_ = p_ + sqlite3_column_bytes(q_.get(), 1);
      first_ = true;
    }
    std::uint64_t d, n, b;
    const std::uint8_t* p = p_;
    if (!(p = get_varint(p, e_, d)) || !(p = get_varint(p, e_, n)) || !(p = get_varint(p, e_, b)) ||
        b > static_cast<std::uint64_t>(e_ - p) || (first_ && d != 0) || (!first_ && d == 0)) {
      error_ = damaged(table_);
      return false;
    }
    first_ = false;
    term_ += d;
    entries_ = n;
    list_ = p;
    list_end_ = p + b;
    p_ = list_end_;
    return true;
  }
  TermKey term() const { return term_; }
  std::uint64_t entries() const { return entries_; }
  const std::uint8_t* list() const { return list_; }
  const std::uint8_t* list_end() const { return list_end_; }
  const fs::Error& error() const { return error_; }

 private:
  std::string table_;
  Stmt q_;
  const std::uint8_t *p_ = nullptr, *e_ = nullptr, *list_ = nullptr, *list_end_ = nullptr;
  TermKey term_ = 0;
  std::uint64_t entries_ = 0;
  bool first_ = true;
  fs::Error error_;
};

bool is_dead(const std::vector<std::int64_t>& dead, std::int64_t id) {
  return std::binary_search(dead.begin(), dead.end(), id);
}

// Leaves out of a list (highest id first) the ids in `dead` (ascending).
void drop_dead(std::vector<Entry>& v, const std::vector<std::int64_t>& dead) {
  if (dead.empty() || v.empty()) return;
  auto d = std::upper_bound(dead.begin(), dead.end(), v.front().id);
  std::size_t w = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    while (d != dead.begin() && *(d - 1) > v[i].id) --d;
    if (d != dead.begin() && *(d - 1) == v[i].id) continue;
    v[w++] = v[i];
  }
  v.resize(w);
}

// A walk over the items of each segment of the group, each moved to its
// first item; live[i]: walk i has an item.
fs::Error open_walks(sqlite3* db, const std::vector<SegmentInfo>& group, std::vector<std::unique_ptr<ItemWalk>>& walks,
                     std::vector<bool>& live) {
  for (const auto& s : group) {
    walks.push_back(std::make_unique<ItemWalk>(db, s.id));
    if (!walks.back()->ok()) return sql_error(db, "reading the index's word lists");
    live.push_back(walks.back()->next(db));
    if (!walks.back()->error().ok()) return walks.back()->error();
  }
  return {};
}

// The lowest term of the live walks; false when none is live.
bool lowest_term(const std::vector<std::unique_ptr<ItemWalk>>& walks, const std::vector<bool>& live, TermKey& t) {
  bool any = false;
  for (std::size_t i = 0; i < walks.size(); ++i) {
    if (live[i] && (!any || walks[i]->term() < t)) {
      t = walks[i]->term();
      any = true;
    }
  }
  return any;
}

// Term t's entries from every walk standing on it, less the dead ids, into
// merged (highest id first), moving those walks on; `one` is room.
fs::Error merge_term(sqlite3* db, std::vector<std::unique_ptr<ItemWalk>>& walks, std::vector<bool>& live, TermKey t,
                     const std::vector<std::int64_t>& dead, std::vector<Entry>& merged, std::vector<Entry>& one) {
  merged.clear();
  bool several = false;
  for (std::size_t i = 0; i < walks.size(); ++i) {
    if (!live[i] || walks[i]->term() != t) continue;
    one.clear();
    if (!decode_list(walks[i]->list(), walks[i]->list_end(), walks[i]->entries(), one))
      return damaged(walks[i]->table());
    drop_dead(one, dead);
    if (!merged.empty() && !one.empty()) several = true;
    merged.insert(merged.end(), one.begin(), one.end());
    live[i] = walks[i]->next(db);
    if (!walks[i]->error().ok()) return walks[i]->error();
  }
  if (several) order_entries(merged);
  return {};
}

// The group's messages (id, tokens), highest id first and each once, less
// the dead ones, which go to `dropped`.
fs::Error live_messages(sqlite3* db, const std::vector<SegmentInfo>& group, const std::vector<std::int64_t>& dead,
                        std::vector<std::pair<std::int64_t, std::uint32_t>>& docs, std::vector<std::int64_t>& dropped) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> seg;
  {
    Stmt q(db, "SELECT lengths FROM segments WHERE id = ?1");
    if (!q.ok()) return sql_error(db, "reading the index's segments");
    for (const auto& s : group) {
      sqlite3_bind_int64(q.get(), 1, s.id);
      if (q.step() != SQLITE_ROW) return sql_error(db, "reading the index's segments");
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(q.get(), 0));
      seg.clear();
      if (!decode_lengths(p, p + sqlite3_column_bytes(q.get(), 0), s.docs, seg)) return damaged("segments");
      q.reset();
      for (const auto& d : seg) {
        if (is_dead(dead, d.first)) {
          dropped.push_back(d.first);
        } else {
          docs.push_back(d);
        }
      }
    }
  }
  std::sort(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  docs.erase(std::unique(docs.begin(), docs.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
             docs.end());
  return {};
}

fs::Error merge_group(sqlite3* db, const std::vector<SegmentInfo>& group, const std::vector<std::int64_t>& dead,
                      const std::atomic<bool>* cancel, std::vector<std::int64_t>& dropped) {
  auto id = next_segment_id(db);
  if (!id) return id.error;
  RowWriter rows(db, *id);
  if (auto e = rows.create()) return e;
  std::vector<std::unique_ptr<ItemWalk>> walks;
  std::vector<bool> live;
  if (auto e = open_walks(db, group, walks, live)) return e;
  std::vector<Entry> merged, one;
  std::int64_t entries = 0;
  for (std::size_t terms = 0;; ++terms) {
    if (cancel && (terms & 1023) == 0 && cancel->load(std::memory_order_relaxed))
      return {fs::ErrorKind::Cancelled, "merging the index's word lists was stopped"};
    TermKey t = 0;
    if (!lowest_term(walks, live, t)) break;
    if (auto e = merge_term(db, walks, live, t, dead, merged, one)) return e;
    if (merged.empty()) continue;
    Bytes& list = rows.list();
    list.resize(RowWriter::kHead);
    encode_list(merged.data(), merged.size(), list);
    if (auto e = rows.add(t, merged.size())) return e;
    entries += static_cast<std::int64_t>(merged.size());
  }
  if (auto e = rows.finish()) return e;

  // The messages, less the dead ones, which are reported.
  std::vector<std::pair<std::int64_t, std::uint32_t>> docs;
  if (auto e = live_messages(db, group, dead, docs, dropped)) return e;
  Bytes lengths;
  encode_lengths(docs, lengths);
  if (auto e = insert_segment(db, *id, static_cast<std::int64_t>(docs.size()), entries, rows.bytes(), lengths))
    return e;
  walks.clear();  // their statements read the tables dropped now
  for (const auto& s : group) {
    if (auto e = exec(db, "DROP TABLE " + table_name(s.id))) return e;
    if (auto e = exec(db, "DELETE FROM segments WHERE id = " + std::to_string(s.id))) return e;
  }
  return {};
}

// The smallest full tier: kTierWidth or more segments below kBigSegment
// whose bytes lie within kTierFactor of each other. Empty when none is full.
std::vector<SegmentInfo> full_tier(std::vector<SegmentInfo> segs) {
  std::erase_if(segs, [](const SegmentInfo& s) { return s.bytes >= kBigSegment; });
  std::sort(segs.begin(), segs.end(), [](const SegmentInfo& a, const SegmentInfo& b) {
    return a.bytes != b.bytes ? a.bytes < b.bytes : a.id < b.id;
  });
  for (std::size_t i = 0; i < segs.size(); ++i) {
    std::int64_t top = std::max<std::int64_t>(segs[i].bytes, 1) * kTierFactor;
    std::size_t j = i;
    while (j < segs.size() && segs[j].bytes <= top) ++j;
    if (j - i >= kTierWidth)
      return {segs.begin() + static_cast<std::ptrdiff_t>(i), segs.begin() + static_cast<std::ptrdiff_t>(j)};
  }
  return {};
}

}  // namespace

fs::Result<bool> tier_full(sqlite3* db) {
  auto segs = list_segments(db);
  if (!segs) return segs.error;
  return !full_tier(*segs).empty();
}

MergeReport merge_segments(sqlite3* db, const std::vector<std::int64_t>& dead, bool everything,
                           const std::atomic<bool>* cancel) {
  MergeReport r;
  for (;;) {
    auto segs = list_segments(db);
    if (!segs) {
      r.error = segs.error;
      break;
    }
    std::vector<SegmentInfo> group;
    if (everything) {
      if (segs->size() > 1 || (segs->size() == 1 && !dead.empty())) group = *segs;
    } else {
      group = full_tier(*segs);
    }
    if (group.empty()) break;
    if (auto e = merge_group(db, group, dead, cancel, r.dropped)) {
      r.error = e;
      break;
    }
    r.merged += static_cast<int>(group.size());
    if (everything) break;
  }
  std::sort(r.dropped.begin(), r.dropped.end());
  r.dropped.erase(std::unique(r.dropped.begin(), r.dropped.end()), r.dropped.end());
  return r;
}

}  // namespace qovrim::search
