#include "search/index.h"

#include <sqlite3.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>

#include "lzh/archive/archive.h"
#include "mail/mail_store.h"
#include "search/fold.h"
#include "search/messages.h"
#include "search/tokenizer.h"
#include "search/view.h"
#include "text/cp932.h"
#include "viewer/log_index.h"

namespace qovrim::search {

namespace {

// Bumped whenever the tables or the tokenizer change: an index of another
// layout is dropped and built again.
constexpr const char* kLayout = "qovrim-search 7";
// The body is the full-text table's first column: an entry of the first
// column needs no column mark, and nearly every entry is one of a body.

// Memory the full-text engine gathers terms in before it writes them out
// as a segment: bigger means fewer segments to merge later.
constexpr int kHashBytes = 8 << 20;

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
  std::int64_t integer(int c) const { return sqlite3_column_int64(st_, c); }
  std::string text(int c) const {
    const void* p = sqlite3_column_blob(st_, c);
    int n = sqlite3_column_bytes(st_, c);
    return p ? std::string(static_cast<const char*>(p), static_cast<std::size_t>(n)) : std::string();
  }

 private:
  sqlite3_stmt* st_ = nullptr;
};

// Message text as the index keeps it: the CP932 bytes, deflated (raw
// deflate, an 8 KB window) against a dictionary of the log's first 8 KB,
// which holds the words and header lines its messages repeat; alone, a
// message of a few hundred bytes hardly shrinks. The full-text table holds
// no copy of its own: it reads the text back through the view `docs`
// (qovrim_text) for snippets.
constexpr int kWindowBits = 13;
constexpr int kMemLevel = 4;
constexpr std::size_t kDictionaryBytes = 8 << 10;
// Logs shorter than this are packed without a dictionary (the dictionary
// would cost more than it saves).
constexpr std::size_t kDictionaryFrom = 256 << 10;

class Packer {
 public:
  Packer() { ok_ = init(plain_); }
  ~Packer() {
    if (ok_) deflateEnd(&plain_);
    if (primed_ok_) deflateEnd(&primed_);
  }
  Packer(const Packer&) = delete;
  Packer& operator=(const Packer&) = delete;
  // Setting a dictionary costs a pass over it; a stream primed with it
  // once is copied for each text instead.
  void set_dictionary(std::string_view d) {
    if (primed_ok_) deflateEnd(&primed_);
    primed_ok_ = false;
    if (d.empty() || !init(primed_)) return;
    primed_ok_ = deflateSetDictionary(&primed_, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())) == Z_OK;
    if (!primed_ok_) deflateEnd(&primed_);
  }
  void pack(std::string_view in, std::string& out) {
    out.clear();
    if (in.empty()) return;
    z_stream work{};
    z_stream* z = &plain_;
    if (primed_ok_) {
      if (deflateCopy(&work, &primed_) != Z_OK) return;
      z = &work;
    } else {
      if (!ok_) return;
      deflateReset(&plain_);
    }
    out.resize(deflateBound(z, static_cast<uLong>(in.size())));
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z->avail_in = static_cast<uInt>(in.size());
    z->next_out = reinterpret_cast<Bytef*>(out.data());
    z->avail_out = static_cast<uInt>(out.size());
    deflate(z, Z_FINISH);
    out.resize(out.size() - z->avail_out);
    if (z == &work) deflateEnd(&work);
  }

 private:
  static bool init(z_stream& z) {
    z = z_stream{};
    return deflateInit2(&z, 1, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  z_stream plain_{}, primed_{};
  bool ok_ = false, primed_ok_ = false;
};

// The CP932 text of a packed body; empty when it does not inflate.
std::string unpack(std::string_view packed, std::string_view dictionary) {
  std::string out;
  if (packed.empty()) return out;
  thread_local struct Inflater {
    z_stream z{};
    bool ok = inflateInit2(&z, -kWindowBits) == Z_OK;
    ~Inflater() {
      if (ok) inflateEnd(&z);
    }
  } inf;
  if (!inf.ok) return out;
  inflateReset(&inf.z);
  if (!dictionary.empty())
    inflateSetDictionary(&inf.z, reinterpret_cast<const Bytef*>(dictionary.data()), static_cast<uInt>(dictionary.size()));
  inf.z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
  inf.z.avail_in = static_cast<uInt>(packed.size());
  std::size_t have = 0;
  out.resize(packed.size() * 4 + 64);
  for (;;) {
    inf.z.next_out = reinterpret_cast<Bytef*>(out.data() + have);
    inf.z.avail_out = static_cast<uInt>(out.size() - have);
    int rc = inflate(&inf.z, Z_NO_FLUSH);
    have = out.size() - inf.z.avail_out;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return {};
    if (inf.z.avail_out == 0) out.resize(out.size() * 2);
    else if (inf.z.avail_in == 0) return {};
  }
  out.resize(have);
  return out;
}

std::string_view blob_of(sqlite3_value* v) {
  const void* p = sqlite3_value_blob(v);
  return p ? std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_value_bytes(v)))
           : std::string_view();
}

// qovrim_text(packed body, dictionary): the body as UTF-8, what the
// full-text table indexed.
void text_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  std::string text = to_unicode(unpack(blob_of(argv[0]), blob_of(argv[1])));
  sqlite3_result_text(ctx, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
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
// walks the full-text table backwards and stops after the hits wanted, and
// the ids of neighbouring messages stay close (the full-text index stores
// the differences between ids).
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

// Writes the rows of one source. Rows are kept until about kSortBytes of
// text are pending, then written in row id order: the full-text engine
// writes out its pending terms whenever a row id is lower than the last,
// and messages of one log are mostly but not always in date order.
class Writer {
 public:
  Writer(sqlite3* db, std::int64_t source)
      : db_(db),
        source_(source),
        msg_(db,
             "INSERT INTO messages(id, source, member, kind, offset, length, page_pos, forum, room, number, uid, "
             "handle, title, date, time, reference, body, dict) VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)"),
        fts_(db, "INSERT INTO text(rowid, title, body) VALUES(?,?,?)"),
        chars_(db, "INSERT INTO chars(rowid, title, body) VALUES(?,?,?)") {}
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
      Stmt ins(db_, "INSERT INTO dicts(bytes) VALUES(?)");
      ins.blob(1, d);
      if (ins.step() == SQLITE_DONE) {
        dict_ = sqlite3_last_insert_rowid(db_);
      } else {
        fail();
        d.clear();
      }
    }
    packer_.set_dictionary(d);
  }

  void add(const std::string& member, const std::string& forum, Record& r) {
    Row row;
    row.id = first_id(r.date, r.time);
    row.member = member;
    row.forum = forum;
    row.dict = dict_;
    packer_.pack(r.raw, row.packed);
    r.raw.clear();
    pending_bytes_ += r.body.size() + r.title.size();
    row.r = std::move(r);
    rows_.push_back(std::move(row));
    if (pending_bytes_ >= kSortBytes) flush();
  }
  // Writes what is pending. False when a row could not be written.
  bool flush() {
    std::stable_sort(rows_.begin(), rows_.end(), [](const Row& a, const Row& b) { return a.id < b.id; });
    // Every id from a row's first slot up to the id the row before it took
    // is taken (each row takes the first free id from its first slot on).
    std::int64_t last = -1;
    for (const Row& row : rows_) {
      const Record& r = row.r;
      std::int64_t id = std::max(row.id, last + 1);
      int rc;
      for (;;) {
        msg_.bind(1, id).bind(2, source_).blob(3, row.member).bind(4, static_cast<std::int64_t>(r.logkind));
        msg_.bind(5, r.offset).bind(6, r.length).bind(7, r.page_pos).bind(8, row.forum).bind(9, r.room).bind(10, r.number);
        msg_.bind(11, r.id).bind(12, r.handle).bind(13, r.title).bind(14, r.date).bind(15, r.time).bind(16, r.reference);
        msg_.blob(17, row.packed).bind(18, row.dict);
        rc = msg_.step();
        msg_.reset();
        if (rc != SQLITE_CONSTRAINT) break;
        ++id;  // the slot is taken: the next one
      }
      bool ok = rc == SQLITE_DONE;
      if (ok) {
        last = id;
        fts_.bind(1, id).bind(2, r.title).bind(3, r.body);
        ok = fts_.step() == SQLITE_DONE;
        fts_.reset();
      }
      if (ok) {
        chars_.bind(1, id).bind(2, r.title).bind(3, r.body);
        ok = chars_.step() == SQLITE_DONE;
        chars_.reset();
      }
      if (!ok) fail();
      ++count;
    }
    rows_.clear();
    pending_bytes_ = 0;
    return why_.empty();
  }
  // The first row that could not be written (SQLite's reason); empty when
  // every one was.
  const std::string& failure() const { return why_; }
  std::int64_t count = 0;

 private:
  static constexpr std::size_t kSortBytes = 4 << 20;
  struct Row {
    std::int64_t id, dict;
    std::string member, forum, packed;
    Record r;
  };
  sqlite3* db_;
  std::int64_t source_;
  void fail() {
    if (why_.empty()) why_ = sqlite3_errmsg(db_);
  }
  Stmt msg_, fts_, chars_;
  Packer packer_;
  std::int64_t dict_ = 0;
  std::vector<Row> rows_;
  std::size_t pending_bytes_ = 0;
  std::string why_;
};

// The character table's tokenizer: every character of a Japanese run
// once as a term of its own, nothing else. In the full-text table a lone
// character is the first half of every pair it starts, so a query of one
// character there is a prefix query, which gathers the hits of every such
// pair before it gives the newest; here it is one term. The table keeps no
// positions (detail=none), only which rows hold the character.
constexpr const char* kCharsTokenizer = "qovrim_chars";

int chars_create(void*, const char**, int, Fts5Tokenizer** out) {
  static int instance = 0;
  *out = reinterpret_cast<Fts5Tokenizer*>(&instance);
  return SQLITE_OK;
}

void chars_destroy(Fts5Tokenizer*) {}

// The characters a text has given already, so that a document gives each
// once: the table keeps no positions, so a second occurrence in the same
// row adds nothing but a lookup in FTS5's term hash. Open addressing over
// a fixed table, emptied by bumping the generation; a text of more
// distinct characters than half the table gives the rest unfiltered.
class SeenChars {
 public:
  void clear() {
    if (++gen_ == 0) {
      for (Slot& s : slots_) s.gen = 0;
      gen_ = 1;
    }
    used_ = 0;
  }
  // True the first time `c` is offered since clear().
  bool first(char32_t c) {
    if (used_ >= kSlots / 2) return true;
    std::size_t i = (static_cast<std::size_t>(c) * 2654435761u) & (kSlots - 1);
    while (slots_[i].gen == gen_) {
      if (slots_[i].c == c) return false;
      i = (i + 1) & (kSlots - 1);
    }
    slots_[i] = {c, gen_};
    ++used_;
    return true;
  }

 private:
  static constexpr std::size_t kSlots = 4096;
  struct Slot {
    char32_t c = 0;
    std::uint32_t gen = 0;
  };
  Slot slots_[kSlots];
  std::uint32_t gen_ = 0;
  std::size_t used_ = 0;
};

int chars_tokenize(Fts5Tokenizer*, void* ctx, int flags, const char* text, int bytes,
                   int (*token)(void*, int, const char*, int, int, int)) {
  thread_local std::vector<FoldedChar> chars;
  thread_local SeenChars seen;
  fold_text(std::string_view(text, static_cast<std::size_t>(bytes)), chars);
  // Rows written or forgotten give each character once; snippets and
  // queries see every occurrence.
  const bool once = (flags & FTS5_TOKENIZE_DOCUMENT) != 0;
  seen.clear();
  std::string term;
  for (const FoldedChar& f : chars) {
    if (f.cls != CharClass::Japanese) continue;
    if (once && !seen.first(f.c)) continue;
    term.clear();
    append_utf8(term, f.c);
    int rc = token(ctx, 0, term.data(), static_cast<int>(term.size()), static_cast<int>(f.start),
                   static_cast<int>(f.end));
    if (rc != SQLITE_OK) return rc == SQLITE_DONE ? SQLITE_OK : rc;
  }
  return SQLITE_OK;
}

bool register_chars_tokenizer(sqlite3* db) {
  fts5_api* api = fts5_of(db);
  if (!api) return false;
  fts5_tokenizer t{chars_create, chars_destroy, chars_tokenize};
  return api->xCreateTokenizer(api, kCharsTokenizer, nullptr, &t, nullptr) == SQLITE_OK;
}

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

Index::~Index() { close(); }

void Index::close() {
  if (db_) sqlite3_close(db_);
  db_ = nullptr;
}

fs::Error Index::exec(const char* sql) const { return run_sql(db_, path_, sql); }

fs::Error Index::open(const std::string& path) {
  close();
  path_ = path;
  std::error_code ec;
  std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
  if (sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string m = db_ ? sqlite3_errmsg(db_) : "cannot open";
    close();
    return failure(m + ": " + path);
  }
  sqlite3_busy_timeout(db_, 5000);
  if (!register_tokenizer(db_) || !register_chars_tokenizer(db_)) {
    close();
    return failure("SQLite has no full-text engine (FTS5)");
  }
  sqlite3_create_function_v2(db_, "qovrim_text", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, text_function,
                             nullptr, nullptr, nullptr);
  if (auto e = exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-8192;")) return e;
  std::string layout;
  {
    Stmt q(db_, "SELECT value FROM meta WHERE key='layout'");
    if (q.ok() && q.step() == SQLITE_ROW) layout = q.text(0);
  }
  if (layout != kLayout) return clear();
  return {};
}

fs::Error Index::create_schema() {
  std::string sql = std::string(R"(
    CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT);
    CREATE TABLE folders(path BLOB PRIMARY KEY);
    CREATE TABLE sources(id INTEGER PRIMARY KEY, path BLOB UNIQUE, kind INTEGER, forum BLOB,
                         size INTEGER, mtime INTEGER, device INTEGER, inode INTEGER, damaged TEXT);
    CREATE TABLE messages(id INTEGER PRIMARY KEY, source INTEGER, member BLOB, kind INTEGER,
                          offset INTEGER, length INTEGER, page_pos INTEGER, forum TEXT, room TEXT,
                          number TEXT, uid TEXT, handle TEXT, title TEXT, date TEXT, time TEXT,
                          reference TEXT, body BLOB, dict INTEGER);
    CREATE TABLE dicts(id INTEGER PRIMARY KEY, bytes BLOB);
    CREATE INDEX messages_source ON messages(source);
    CREATE TABLE members(source INTEGER, name BLOB, key TEXT, PRIMARY KEY(source, name, key));
    CREATE VIEW docs AS SELECT m.id AS id, m.title AS title, qovrim_text(m.body, d.bytes) AS body
                        FROM messages m LEFT JOIN dicts d ON d.id = m.dict;
    CREATE VIRTUAL TABLE text USING fts5(body, title, tokenize=')") + TOKENIZER_NAME + R"(',
                                         content='docs', content_rowid='id');
    CREATE VIRTUAL TABLE chars USING fts5(body, title, tokenize=')" + kCharsTokenizer + R"(',
                                          content='docs', content_rowid='id', detail=none, columnsize=0);
    INSERT INTO text(text, rank) VALUES('automerge', 8);
    INSERT INTO text(text, rank) VALUES('crisismerge', 16);
    INSERT INTO text(text, rank) VALUES('hashsize', )" + std::to_string(kHashBytes) + R"();
    INSERT INTO chars(chars, rank) VALUES('automerge', 8);
    INSERT INTO chars(chars, rank) VALUES('crisismerge', 16);
    INSERT INTO chars(chars, rank) VALUES('hashsize', )" + std::to_string(kHashBytes / 2) + R"();
    INSERT INTO meta VALUES('layout', ')" + kLayout + "');";
  return exec(sql.c_str());
}

fs::Error Index::clear() {
  std::vector<std::string> keep = added_folders();
  if (auto e = exec("BEGIN; DROP TABLE IF EXISTS text; DROP TABLE IF EXISTS chars; DROP VIEW IF EXISTS docs; DROP TABLE IF EXISTS messages; DROP TABLE IF EXISTS dicts; DROP TABLE IF EXISTS sources; DROP TABLE IF EXISTS members;"
                    "DROP TABLE IF EXISTS folders; DROP TABLE IF EXISTS meta;")) {
    ignore_error(exec("ROLLBACK"));  // the failure that led here is returned
    return e;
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
std::string member_key(const lzh::Member& m) {
  return std::to_string(m.crc) + ":" + std::to_string(m.original) + ":" + std::to_string(m.packed) + ":" +
         std::to_string(m.mtime.value_or(-1)) + ":" + m.method;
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

// Forgets the rows of the messages `where` names (bound to ?1, ?2):
// both full-text tables are told their text (read back through the view),
// then the rows and their dictionaries go.
void forget_rows(Writes& w, const std::string& where, std::int64_t source, const std::string* member) {
  const std::string ids = "SELECT id FROM messages WHERE " + where;
  for (const char* table : {"text", "chars"}) {
    std::string sql = std::string("INSERT INTO ") + table + "(" + table + ", rowid, title, body) SELECT 'delete', id, "
                      "title, body FROM docs WHERE id IN (" + ids + ")";
    Stmt st(w.db, sql.c_str());
    st.bind(1, source);
    if (member) st.blob(2, *member);
    w.step(st);
  }
  for (std::string sql : {"DELETE FROM dicts WHERE id IN (SELECT dict FROM messages WHERE " + where + ")",
                          "DELETE FROM messages WHERE " + where}) {
    Stmt st(w.db, sql.c_str());
    st.bind(1, source);
    if (member) st.blob(2, *member);
    w.step(st);
  }
}

// Reads a plain log into the writer, one row a message.
std::string read_log(const Source& s, const std::string& forum, Writer& w, std::int64_t& bytes) {
  fs::Result<std::string> text = fs::read_all(s.path);
  if (!text) return text.error.message;
  bytes += static_cast<std::int64_t>(text->size());
  w.start_log(*text);
  split_log(*text, s.logkind, [&](Record& r) { w.add({}, forum, r); });
  return {};
}

// Reads a mail store into the writer, one row a mail, filed under MAIL.
std::string read_mail(const Source& s, Writer& w, std::int64_t& bytes) {
  mail::StoreRead store = mail::read_mail_store(s.path, s.text_path);
  if (!store.ok) return store.error;
  const std::string owner = to_unicode(mail::owner_id(fs::file_name(s.path)));
  for (const mail::Mail& m : store.store.mails) {
    Record r = plain_record(m.text);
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
  Stmt q(w.db, "SELECT name, key FROM members WHERE source=?");
  q.bind(1, source);
  while (q.step() == SQLITE_ROW) stored.insert({q.text(0), q.text(1)});
  for (const auto& nk : stored)
    if (!now.count(nk)) gone.insert(nk.first);
  for (const std::string& name : gone) {
    forget_rows(w, "source=?1 AND member=?2", source, &name);
    Stmt c(w.db, "DELETE FROM members WHERE source=? AND name=?");
    c.bind(1, source).blob(2, name);
    w.step(c);
  }
  return gone;
}

// A member that is no message log (a mail or other text) as one row; when
// its text holds no date, the member's own date stands in.
Record plain_member_record(const std::string& data, const lzh::Member& m) {
  Record r = plain_record(data);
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
  for (const lzh::Member& m : archive.members()) now.insert({m.name, member_key(m)});
  std::set<std::string> gone;
  if (incremental) gone = forget_changed_members(writes, source, now, stored);
  Stmt keep(writes.db, "INSERT OR IGNORE INTO members VALUES(?,?,?)");
  for (std::size_t i = 0; i < archive.members().size(); ++i) {
    if (cancel && cancel->load()) break;
    const lzh::Member& m = archive.members()[i];
    if (m.is_folder || m.is_symlink) continue;
    std::string key = member_key(m);
    if (stored.count({m.name, key}) && !gone.count(m.name)) continue;  // indexed already
    lzh::StringSink sink;
    // Its size is known: no doubling (and no second copy while it grows);
    // a damaged header's size is not trusted beyond 256 MB.
    sink.data.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(m.original, 256u << 20)));
    if (const lzh::Error e = archive.extract(i, &sink)) {
      if (damage.empty()) damage = to_unicode(m.name) + ": " + e.message;
      continue;
    }
    bytes += static_cast<std::int64_t>(sink.data.size());
    std::string member = m.name;
    w.start_log(sink.data);
    int kind = split_log(sink.data, s.logkind, [&](Record& r) { w.add(member, forum, r); });
    if (kind < 0 && s.logkind < 0) {
      // Not a message log: a mail or other text, one row.
      Record r = plain_member_record(sink.data, m);
      w.add(member, forum, r);
    }
    keep.bind(1, source).blob(2, member).bind(3, key);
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
// members (`incremental`); any other source read before is dropped and
// added anew. Returns the row's id.
std::int64_t start_source(Writes& w, const Source& s, const std::map<std::string, Known>& known,
                          bool& incremental) {
  auto it = known.find(s.path);
  incremental = it != known.end() && s.kind == SourceKind::Archive && it->second.stamp.size != -2;
  if (incremental) {
    Stmt mark(w.db, "UPDATE sources SET size=-2 WHERE id=?");
    mark.bind(1, it->second.id);
    w.step(mark);
    return it->second.id;
  }
  if (it != known.end()) drop_source(w, it->second.id);
  Stmt ins(w.db, "INSERT INTO sources(path, kind, forum, size, mtime, device, inode, damaged) VALUES(?,?,?,-2,0,0,0,'')");
  ins.blob(1, s.path).bind(2, static_cast<std::int64_t>(s.kind)).blob(3, s.forum);
  w.step(ins);
  return sqlite3_last_insert_rowid(w.db);
}

// One update of the index: the sources that left are dropped, then the
// changed ones read, in transactions of about kBatchBytes of text (the
// full-text engine writes its pending terms once per transaction), cut
// between members, so one big archive does not make one huge transaction.
// A source's stamp is written only once it is read whole: a source left
// half read (cancelled, killed) is read again next time.
class UpdateRun {
 public:
  UpdateRun(sqlite3* db, const std::string& path, const ProgressFn& progress, const std::atomic<bool>* cancel)
      : db_(db), path_(path), progress_(progress), cancel_(cancel), writes_{db, {}} {}

  UpdateReport run(const std::vector<Source>& sources);

 private:
  static constexpr std::int64_t kBatchBytes = 64 << 20;

  fs::Error exec(const char* sql) const { return run_sql(db_, path_, sql); }
  bool cancelled() const { return cancel_ && cancel_->load(); }
  bool begin();
  bool commit();
  UpdateReport stop(const std::string& why);
  void choose_merging();
  // Each false when the update must stop (writes_.why says why).
  bool drop_gone(const std::map<std::string, Known>& known, const Todo& todo);
  bool read_one(const Source& s, const Stamp& st, const std::map<std::string, Known>& known);

  sqlite3* db_;
  const std::string& path_;
  const ProgressFn& progress_;
  const std::atomic<bool>* cancel_;
  Writes writes_;
  UpdateReport rep_;
  bool open_ = false;
  std::string merging_;
  std::int64_t done_ = 0, total_ = 0, committed_ = 0;
};

bool UpdateRun::commit() {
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
  if (merging_.empty()) return true;
  for (const char* t : {"text", "chars"}) {
    std::string sql = std::string("INSERT INTO ") + t + "(" + t + ", rank) VALUES('automerge', " + merging_ + ")";
    if (auto e = exec(sql.c_str())) {
      writes_.why = e.message;
      return false;
    }
  }
  merging_.clear();
  return true;
}

// Stops the update: the batch being written is rolled back, so its sources
// stay unstamped and are read again by the next update.
UpdateReport UpdateRun::stop(const std::string& why) {
  if (open_) ignore_error(exec("ROLLBACK"));  // the failure that led here is reported
  open_ = false;
  rep_.error = failure(why.find(path_) == std::string::npos ? why + ": " + path_ : why);
  return rep_;
}

// Merging of the full-text segments: while an empty index is built, the
// engine merges as it goes (eight segments of a level into one); an update
// of an index that holds rows leaves its few new segments be until sixteen
// gather at a level, so that its commit writes what it read and does not
// merge the segments of the whole index. Set in the first transaction.
void UpdateRun::choose_merging() {
  Stmt any(db_, "SELECT 1 FROM messages LIMIT 1");
  merging_ = any.ok() && any.step() != SQLITE_ROW ? "8" : "0";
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
  std::string damage;
  // Set when the user cancels or a batch fails to commit: the source stops
  // after its member.
  std::atomic<bool> halt{false};
  {
    Writer w(db_, id);
    damage = read_source(writes_, id, incremental, s, w, rep_.bytes, &halt, [&](const std::string& p) {
      if (rep_.bytes - committed_ >= kBatchBytes && writes_.ok()) {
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
  if (!damage.empty()) rep_.damaged.push_back(to_unicode(s.path) + ": " + damage);
  ++rep_.read;
  done_ += st.size;
  return rep_.bytes - committed_ < kBatchBytes || commit();
}

UpdateReport UpdateRun::run(const std::vector<Source>& sources) {
  const std::map<std::string, Known> known = known_sources(db_);
  Todo todo = plan_update(sources, known, rep_);
  total_ = todo.total;
  committed_ = rep_.bytes;
  bool gone = false;
  for (const auto& [path, k] : known) gone = gone || !todo.present.count(path);
  if (todo.sources.empty() && !gone) return rep_;
  // A bigger page cache while writing, so that a batch's pages are not
  // spilled to the write-ahead log before its commit; searching needs less.
  ignore_error(exec("PRAGMA cache_size=-32768"));  // only a matter of speed
  struct Restore {
    const UpdateRun* run;
    ~Restore() { ignore_error(run->exec("PRAGMA cache_size=-8192")); }  // only a matter of memory
  } restore{this};
  choose_merging();
  if (!drop_gone(known, todo)) return stop(writes_.why);
  for (const auto& [s, st] : todo.sources) {
    if (cancelled()) {
      rep_.cancelled = true;
      break;
    }
    if (!read_one(*s, st, known)) return stop(writes_.why);
    if (rep_.cancelled) break;
  }
  if (open_ && !commit()) return stop(writes_.why);
  // Fold the write-ahead log into the file, so the index is one file again.
  ignore_error(exec("PRAGMA wal_checkpoint(TRUNCATE)"));  // the index reads the same with its write-ahead log
  if (progress_) progress_(done_, total_, {});
  return rep_;
}

}  // namespace

UpdateReport Index::update(const std::vector<Source>& sources, const ProgressFn& progress,
                           const std::atomic<bool>* cancel) {
  return UpdateRun(db_, path_, progress, cancel).run(sources);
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

namespace {

// A one-character word is found as the pair it starts, so the snippet marks
// the pair; mark the character alone.
std::string tidy_snippet(const std::string& snippet, const std::vector<std::u32string>& singles) {
  if (singles.empty()) return snippet;
  std::string out;
  std::size_t i = 0;
  while (i < snippet.size()) {
    std::size_t b = snippet.find(HIT_BEGIN, i);
    std::size_t e = b == std::string::npos ? b : snippet.find(HIT_END, b);
    if (e == std::string::npos) {
      out += snippet.substr(i);
      break;
    }
    out += snippet.substr(i, b + 1 - i);
    std::string marked = snippet.substr(b + 1, e - b - 1);
    std::vector<FoldedChar> f = fold_text(marked);
    bool shrink = false;
    if (f.size() == 2)
      for (const std::u32string& one : singles) shrink = shrink || f[0].c == one[0];
    if (shrink) out += marked.substr(0, f[0].end) + HIT_END + marked.substr(f[0].end);
    else out += marked + HIT_END;
    i = e + 1;
  }
  return out;
}

// The query's words of one character, folded.
std::vector<std::u32string> single_chars(const std::string& words) {
  std::vector<std::u32string> singles;
  for (const std::string& term : query_terms(words)) {
    std::vector<FoldedChar> f = fold_text(term);
    if (f.size() == 1 && f[0].cls == CharClass::Japanese) singles.push_back(std::u32string(1, f[0].c));
  }
  return singles;
}

// One row of the search's SELECT as a hit.
Hit hit_from_row(const Stmt& st, const std::vector<std::u32string>& singles) {
  Hit h;
  h.path = st.text(0);
  h.member = st.text(1);
  h.kind = static_cast<SourceKind>(st.integer(2));
  h.logkind = static_cast<int>(st.integer(3));
  h.offset = st.integer(4);
  h.length = st.integer(5);
  h.page_pos = st.integer(6);
  h.forum = st.text(7);
  h.room = st.text(8);
  h.number = st.text(9);
  h.id = st.text(10);
  h.handle = st.text(11);
  h.title = st.text(12);
  h.date = st.text(13);
  h.time = st.text(14);
  h.reference = st.text(15);
  h.snippet = tidy_snippet(st.text(16), singles);
  return h;
}

}  // namespace

fs::Result<Found> Index::find(const Query& q) const {
  Found found;
  std::string expr = match_expression(q.words, q.title_only);
  if (expr.empty()) return fs::Result<Found>::success(found);
  const std::vector<std::u32string> singles = single_chars(q.words);
  // A query of one character alone, newest first, is one term of the
  // character table; with other words, in titles only or by relevance
  // (which needs the counts the full-text table keeps) it stays a prefix
  // query of the full-text table.
  const std::vector<std::string> terms = query_terms(q.words);
  const bool one_char = singles.size() == 1 && terms.size() == 1 && !q.title_only && !q.by_relevance;
  const std::string table = one_char ? "chars" : "text";
  if (one_char) {
    expr.clear();
    append_utf8(expr, singles[0][0]);
    expr = "\"" + expr + "\"";
  }
  std::string where = " WHERE " + table + " MATCH ?1";
  if (!q.forum.empty()) where += " AND m.forum = ?2 COLLATE NOCASE";
  if (!q.id.empty()) where += " AND m.uid = ?3 COLLATE NOCASE";
  if (!q.handle.empty()) where += " AND m.handle = ?4";
  // Dates also bound the row ids, which the full-text table can use: a
  // message's id is at least its day's first id, and below that of two
  // days later (a day whose every slot is taken spills into the next).
  const std::int64_t since_id = q.since.empty() ? 0 : first_id(q.since, {});
  const std::int64_t until_id = q.until.empty() ? 0 : first_id(q.until, {});
  if (!q.since.empty()) where += " AND m.date >= ?5";
  if (!q.until.empty()) where += " AND m.date <= ?6";
  if (since_id > 0) where += " AND " + table + ".rowid >= ?8";
  if (until_id > 0) where += " AND " + table + ".rowid < ?9";
  auto bind_all = [&](Stmt& st) {
    st.bind(1, expr);
    if (!q.forum.empty()) st.bind(2, q.forum);
    if (!q.id.empty()) st.bind(3, q.id);
    if (!q.handle.empty()) st.bind(4, q.handle);
    if (!q.since.empty()) st.bind(5, q.since);
    if (!q.until.empty()) st.bind(6, q.until);
    if (since_id > 0) st.bind(8, since_id);
    if (until_id > 0) st.bind(9, until_id + 2 * 1440 * kSlots);
  };
  std::string sql =
      "SELECT s.path, m.member, s.kind, m.kind, m.offset, m.length, m.page_pos, m.forum, m.room, m.number, m.uid, "
      "m.handle, m.title, m.date, m.time, m.reference, snippet(" + table + ", -1, char(1), char(2), '…', 16) "
      "FROM " + table + " JOIN messages m ON m.id = " + table + ".rowid JOIN sources s ON s.id = m.source" +
      where + (q.by_relevance ? " ORDER BY text.rank" : " ORDER BY " + table + ".rowid DESC") + " LIMIT ?7";
  Stmt st(db_, sql.c_str());
  if (!st.ok()) return fs::Result<Found>::failure(failure(sqlite3_errmsg(db_)));
  bind_all(st);
  st.bind(7, static_cast<std::int64_t>(q.limit > 0 ? q.limit : 100));  // ?7 of the count below: the cap
  int rc;
  while ((rc = st.step()) == SQLITE_ROW) found.hits.push_back(hit_from_row(st, singles));
  if (rc != SQLITE_DONE) return fs::Result<Found>::failure(failure(sqlite3_errmsg(db_)));
  const int limit = q.limit > 0 ? q.limit : 100;
  if (static_cast<int>(found.hits.size()) < limit) {
    found.total = static_cast<std::int64_t>(found.hits.size());
  } else {
    // Counted up to the cap only: a word in half of all messages would
    // otherwise cost a walk over all of them.
    const std::int64_t cap = std::max<std::int64_t>(q.count_cap, limit);
    bool joined = !q.forum.empty() || !q.id.empty() || !q.handle.empty() || !q.since.empty() || !q.until.empty();
    std::string count = "SELECT count(*) FROM (SELECT 1 FROM " + table +
                        (joined ? " JOIN messages m ON m.id = " + table + ".rowid" : "") + where + " LIMIT ?7)";
    Stmt c(db_, count.c_str());
    bind_all(c);
    c.bind(7, cap + 1);
    if (c.ok() && c.step() == SQLITE_ROW) found.total = c.integer(0);
    if (found.total > cap) {
      found.total = cap;
      found.more = true;
    }
  }
  return fs::Result<Found>::success(std::move(found));
}

}  // namespace qovrim::search
