// The index's message text store: what packing every message's CP932 text
// costs at build time, what unpacking one costs at query time (a phrase
// check unpacks each candidate), and how much room the packed texts take.
// Every log and archive member of a log folder is split as the index splits
// it; its messages' texts (Record::raw) are packed one by one against the
// log's dictionary (its first 8 KB, for logs of 256 KB and more, as the
// index does), by:
//   deflate-copy   raw deflate level 1, 8 KB window, memLevel 4, a stream
//                  primed with the dictionary copied for each message
//   deflate-reset  the same on one stream: deflateReset, then the
//                  dictionary set again for each message
//   deflate-nodict the same on one stream without a dictionary
//   zstdN          zstd level N, the dictionary digested once per log
//                  (ZSTD_createCDict), one compression context reused;
//                  -attach: its tables used in place; -nodict: none
//   lz4-copy       LZ4, a stream primed with the dictionary (LZ4_loadDict)
//                  once per log, copied for each message; lz4-attach: the
//                  primed stream attached instead; lz4-load: the dictionary
//                  loaded again per message
//   raw            the text as it is
// Unpacking is timed twice: over every message in log order (the
// dictionary digested once per log where the method allows it), and over
// 1000 messages picked at random, each from nothing but its packed bytes and
// its log's dictionary, as a query's check of candidates does.
//
// Times are CPU time of this thread, best of `--runs`.
//
// With --block N, consecutive messages of a log are packed together, N
// bytes at most per block (the unpack figures are then per block).
//
// With --dict N the dictionary is the log's first N bytes (8192 by default).
//
// With --sqlite FILE, the messages table is written to FILE (then removed)
// with each method's packed texts, to give its size in the index file.
//
// Usage: textstore_bench LOGDIR [--runs N] [--only NAME,NAME...] [--block N] [--dict N] [--sqlite FILE]

#include <sqlite3.h>
#include <sys/resource.h>
// The dictionary attaching call is among the static library's own.
#define LZ4_STATIC_LINKING_ONLY
#include <lz4.h>
#include <zlib.h>
// The context parameter that attaches a dictionary is among the advanced ones.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>

#include <time.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "mail/mail_store.h"
#include "search/messages.h"
#include "search/sources.h"

using namespace qovrim;

namespace {

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

constexpr int kWindowBits = 13;
constexpr int kMemLevel = 4;
std::size_t kDictionaryBytes = 8 << 10;  // --dict
constexpr std::size_t kDictionaryFrom = 256 << 10;

struct Fields {
  std::int64_t id = 0;  // date-ordered row id as the index gives it
  std::int64_t offset = 0, length = 0, page_pos = 0;
  int logkind = 0;
  std::string room, number, uid, handle, title, date, time, reference;
};

struct Log {
  std::string member;               // the member's name, or empty for a log
  std::string dict;                 // empty: packed without one
  std::vector<std::string> texts;   // every message's CP932 text
  std::vector<Fields> fields;       // with --sqlite
};

std::int64_t days_from_1900(int y, int m, int d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const int yoe = y - era * 400;
  const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + doe - 693901;
}

// minute × 16 + slot, the next free slot of the minute.
std::int64_t row_id(const std::string& date, const std::string& time, std::map<std::int64_t, int>& used) {
  std::int64_t minute = 0;
  if (date.size() == 10) {
    minute = days_from_1900(std::atoi(date.substr(0, 4).c_str()), std::atoi(date.substr(5, 2).c_str()),
                            std::atoi(date.substr(8, 2).c_str())) * 1440 + 1;
    if (time.size() == 5) minute += std::atoi(time.substr(0, 2).c_str()) * 60 + std::atoi(time.substr(3, 2).c_str());
  }
  int& slot = used[minute];
  return minute * 16 + slot++;
}

std::vector<Log> load(const std::string& logdir, std::int64_t& log_bytes, bool fields) {
  std::vector<Log> out;
  std::map<std::int64_t, int> used;
  log_bytes = 0;
  auto keep = [&](Log& l, search::Record& r) {
    if (fields)
      l.fields.push_back({row_id(r.date, r.time, used), r.offset, r.length, r.page_pos, r.logkind, r.room, r.number, r.id,
                          r.handle, r.title, r.date, r.time, r.reference});
    l.texts.push_back(std::move(r.raw));
  };
  auto add_log = [&](const std::string& bytes, int logkind, std::string member) {
    Log l;
    l.member = std::move(member);
    if (bytes.size() >= kDictionaryFrom) l.dict = bytes.substr(0, kDictionaryBytes);
    search::split_log(bytes, logkind, [&](search::Record& r) { keep(l, r); });
    log_bytes += static_cast<std::int64_t>(bytes.size());
    out.push_back(std::move(l));
  };
  for (const search::Source& s : search::collect_sources(logdir, {})) {
    if (s.kind == search::SourceKind::Log) {
      if (auto text = fs::read_all(s.path)) add_log(*text, s.logkind, {});
    } else if (s.kind == search::SourceKind::Archive) {
      lzh::ArchiveReader a;
      if (!a.open(s.path)) continue;
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        lzh::StringSink sink;
        if (a.extract(i, &sink).ok()) add_log(sink.data, s.logkind, a.members()[i].name);
      }
    } else {
      mail::StoreRead store = mail::read_mail_store(s.path, s.text_path);
      for (const mail::Mail& m : store.store.mails) {
        Log l;
        search::Record r = search::plain_record(m.text);
        keep(l, r);
        log_bytes += static_cast<std::int64_t>(m.text.size());
        out.push_back(std::move(l));
      }
    }
  }
  return out;
}

// A way of packing: set_dictionary once per log, then pack each message;
// unpack with a dictionary digested once per log (prepare) or from scratch
// per message (unpack_cold).
struct Method {
  virtual ~Method() = default;
  virtual const char* name() const = 0;
  virtual void set_dictionary(std::string_view d) = 0;
  virtual void pack(std::string_view in, std::string& out) = 0;
  virtual void prepare(std::string_view d) = 0;
  virtual bool unpack(std::string_view packed, std::string& out) = 0;
  virtual bool unpack_cold(std::string_view packed, std::string_view d, std::string& out) {
    prepare(d);
    return unpack(packed, out);
  }
};

// The index's packer as it stands.
struct DeflateCopy : Method {
  DeflateCopy() { ok_ = init(plain_); }
  ~DeflateCopy() override {
    if (ok_) deflateEnd(&plain_);
    if (primed_ok_) deflateEnd(&primed_);
    if (inf_ok_) inflateEnd(&inf_);
  }
  const char* name() const override { return "deflate-copy"; }
  void set_dictionary(std::string_view d) override {
    if (primed_ok_) deflateEnd(&primed_);
    primed_ok_ = false;
    if (d.empty() || !init(primed_)) return;
    primed_ok_ = deflateSetDictionary(&primed_, reinterpret_cast<const Bytef*>(d.data()), static_cast<uInt>(d.size())) == Z_OK;
    if (!primed_ok_) deflateEnd(&primed_);
  }
  void pack(std::string_view in, std::string& out) override {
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
    run(z, in, out);
    if (z == &work) deflateEnd(&work);
  }
  void prepare(std::string_view d) override { dict_ = d; }
  bool unpack(std::string_view packed, std::string& out) override {
    out.clear();
    if (packed.empty()) return true;
    if (!inf_ok_) inf_ok_ = inflateInit2(&inf_, -kWindowBits) == Z_OK;
    inflateReset(&inf_);
    if (!dict_.empty())
      inflateSetDictionary(&inf_, reinterpret_cast<const Bytef*>(dict_.data()), static_cast<uInt>(dict_.size()));
    inf_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    inf_.avail_in = static_cast<uInt>(packed.size());
    std::size_t have = 0;
    out.resize(packed.size() * 4 + 64);
    for (;;) {
      inf_.next_out = reinterpret_cast<Bytef*>(out.data() + have);
      inf_.avail_out = static_cast<uInt>(out.size() - have);
      int rc = inflate(&inf_, Z_NO_FLUSH);
      have = out.size() - inf_.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (inf_.avail_out == 0)
        out.resize(out.size() * 2);
      else if (inf_.avail_in == 0)
        return false;
    }
    out.resize(have);
    return true;
  }

 protected:
  static bool init(z_stream& z) {
    z = z_stream{};
    return deflateInit2(&z, 1, Z_DEFLATED, -kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY) == Z_OK;
  }
  static void run(z_stream* z, std::string_view in, std::string& out) {
    out.resize(deflateBound(z, static_cast<uLong>(in.size())));
    z->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z->avail_in = static_cast<uInt>(in.size());
    z->next_out = reinterpret_cast<Bytef*>(out.data());
    z->avail_out = static_cast<uInt>(out.size());
    deflate(z, Z_FINISH);
    out.resize(out.size() - z->avail_out);
  }
  z_stream plain_{}, primed_{}, inf_{};
  bool ok_ = false, primed_ok_ = false, inf_ok_ = false;
  std::string dict_;
};

// One stream, reset and given the dictionary again for every message.
struct DeflateReset : DeflateCopy {
  const char* name() const override { return "deflate-reset"; }
  void set_dictionary(std::string_view d) override { d_ = d; }
  void pack(std::string_view in, std::string& out) override {
    out.clear();
    if (in.empty() || !ok_) return;
    deflateReset(&plain_);
    if (!d_.empty()) deflateSetDictionary(&plain_, reinterpret_cast<const Bytef*>(d_.data()), static_cast<uInt>(d_.size()));
    run(&plain_, in, out);
  }
  std::string d_;
};

// One stream, reset for every message, no dictionary.
struct DeflatePlain : DeflateCopy {
  const char* name() const override { return "deflate-nodict"; }
  void set_dictionary(std::string_view) override {}
  void prepare(std::string_view) override { dict_.clear(); }
  bool unpack_cold(std::string_view packed, std::string_view, std::string& out) override {
    dict_.clear();
    return unpack(packed, out);
  }
};

struct Zstd : Method {
  // attach: the dictionary's tables are used in place, never copied into
  // the context; nodict: every message alone.
  explicit Zstd(int level, bool attach = false, bool nodict = false) : level_(level), nodict_(nodict) {
    name_ = "zstd" + std::to_string(level) + (attach ? "-attach" : "") + (nodict ? "-nodict" : "");
    cctx_ = ZSTD_createCCtx();
    dctx_ = ZSTD_createDCtx();
    // Small texts: no checksum, no dictionary ID, the size in the frame
    // (decoding knows how much to make room for).
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_dictIDFlag, 0);
    ZSTD_CCtx_setParameter(cctx_, ZSTD_c_contentSizeFlag, 1);
    if (attach) ZSTD_CCtx_setParameter(cctx_, ZSTD_c_forceAttachDict, ZSTD_dictForceAttach);
  }
  ~Zstd() override {
    ZSTD_freeCDict(cdict_);
    ZSTD_freeDDict(ddict_);
    ZSTD_freeCCtx(cctx_);
    ZSTD_freeDCtx(dctx_);
  }
  const char* name() const override { return name_.c_str(); }
  void set_dictionary(std::string_view d) override {
    if (nodict_) d = {};
    ZSTD_freeCDict(cdict_);
    cdict_ = d.empty() ? nullptr : ZSTD_createCDict(d.data(), d.size(), level_);
    ZSTD_CCtx_reset(cctx_, ZSTD_reset_session_only);
    if (cdict_)
      ZSTD_CCtx_refCDict(cctx_, cdict_);
    else {
      ZSTD_CCtx_refCDict(cctx_, nullptr);
      ZSTD_CCtx_setParameter(cctx_, ZSTD_c_compressionLevel, level_);
    }
  }
  void pack(std::string_view in, std::string& out) override {
    out.clear();
    if (in.empty()) return;
    out.resize(ZSTD_compressBound(in.size()));
    std::size_t n = ZSTD_compress2(cctx_, out.data(), out.size(), in.data(), in.size());
    out.resize(ZSTD_isError(n) ? 0 : n);
  }
  void prepare(std::string_view d) override {
    if (nodict_) d = {};
    ZSTD_freeDDict(ddict_);
    ddict_ = d.empty() ? nullptr : ZSTD_createDDict(d.data(), d.size());
  }
  bool unpack(std::string_view packed, std::string& out) override {
    out.clear();
    if (packed.empty()) return true;
    unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return false;
    out.resize(size);
    std::size_t n = ddict_ ? ZSTD_decompress_usingDDict(dctx_, out.data(), out.size(), packed.data(), packed.size(), ddict_)
                           : ZSTD_decompressDCtx(dctx_, out.data(), out.size(), packed.data(), packed.size());
    return !ZSTD_isError(n) && n == size;
  }
  // A query holds no digested dictionary: the raw bytes are given per
  // message.
  bool unpack_cold(std::string_view packed, std::string_view d, std::string& out) override {
    out.clear();
    if (packed.empty()) return true;
    if (nodict_) d = {};
    unsigned long long size = ZSTD_getFrameContentSize(packed.data(), packed.size());
    if (size == ZSTD_CONTENTSIZE_ERROR || size == ZSTD_CONTENTSIZE_UNKNOWN) return false;
    out.resize(size);
    std::size_t n = ZSTD_decompress_usingDict(dctx_, out.data(), out.size(), packed.data(), packed.size(), d.data(), d.size());
    return !ZSTD_isError(n) && n == size;
  }
  int level_;
  bool nodict_;
  std::string name_;
  ZSTD_CCtx* cctx_ = nullptr;
  ZSTD_DCtx* dctx_ = nullptr;
  ZSTD_CDict* cdict_ = nullptr;
  ZSTD_DDict* ddict_ = nullptr;
};

// LZ4 against the dictionary: a stream primed with it once per log
// (LZ4_loadDict), its state copied for each message (copy) or the
// dictionary loaded again per message (load). The text's size goes first
// (4 bytes here; a varint of 2 in practice), for the decoder's room.
struct Lz4 : Method {
  // attach: the primed stream referred to, not copied (LZ4_attach_dictionary,
  // in the static library only).
  explicit Lz4(bool copy, bool attach = false) : copy_(copy), attach_(attach) {}
  const char* name() const override { return attach_ ? "lz4-attach" : copy_ ? "lz4-copy" : "lz4-load"; }
  void set_dictionary(std::string_view d) override {
    d_ = d;
    LZ4_initStream(&primed_, sizeof primed_);
    if (!d_.empty()) LZ4_loadDict(&primed_, d_.data(), static_cast<int>(d_.size()));
  }
  void pack(std::string_view in, std::string& out) override {
    out.clear();
    if (in.empty()) return;
    if (attach_) {
      LZ4_resetStream_fast(&work_);
      LZ4_attach_dictionary(&work_, d_.empty() ? nullptr : &primed_);
    } else if (copy_ || d_.empty()) {
      std::memcpy(&work_, &primed_, sizeof work_);
    } else {
      LZ4_resetStream_fast(&work_);
      LZ4_loadDict(&work_, d_.data(), static_cast<int>(d_.size()));
    }
    const int bound = LZ4_compressBound(static_cast<int>(in.size()));
    out.resize(4 + static_cast<std::size_t>(bound));
    const auto n32 = static_cast<std::uint32_t>(in.size());
    std::memcpy(out.data(), &n32, 4);
    int n = LZ4_compress_fast_continue(&work_, in.data(), out.data() + 4, static_cast<int>(in.size()), bound, 1);
    out.resize(n > 0 ? 4 + static_cast<std::size_t>(n) : 0);
  }
  void prepare(std::string_view d) override { dd_ = d; }
  bool unpack(std::string_view packed, std::string& out) override { return unpack_cold(packed, dd_, out); }
  bool unpack_cold(std::string_view packed, std::string_view d, std::string& out) override {
    out.clear();
    if (packed.empty()) return true;
    if (packed.size() < 4) return false;
    std::uint32_t size = 0;
    std::memcpy(&size, packed.data(), 4);
    out.resize(size);
    int n = LZ4_decompress_safe_usingDict(packed.data() + 4, out.data(), static_cast<int>(packed.size() - 4),
                                          static_cast<int>(size), d.data(), static_cast<int>(d.size()));
    return n == static_cast<int>(size);
  }
  bool copy_, attach_;
  std::string d_, dd_;
  LZ4_stream_t primed_{}, work_{};
};

struct Raw : Method {
  const char* name() const override { return "raw"; }
  void set_dictionary(std::string_view) override {}
  void pack(std::string_view in, std::string& out) override { out.assign(in); }
  void prepare(std::string_view) override {}
  bool unpack(std::string_view packed, std::string& out) override {
    out.assign(packed);
    return true;
  }
};

// The messages table as the index lays it out, rows of each log in row id
// order, logs one after the other as the build writes them; the file's size.
std::int64_t write_rows(const std::string& file, const std::vector<Log>& logs,
                        const std::vector<std::vector<std::string>>& packed) {
  std::filesystem::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return 0;
  sqlite3_exec(db,
               "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
               "CREATE TABLE messages(id INTEGER PRIMARY KEY, source INTEGER, member BLOB, kind INTEGER,"
               " offset INTEGER, length INTEGER, page_pos INTEGER, forum TEXT, room TEXT,"
               " number TEXT, uid TEXT, handle TEXT, title TEXT, date TEXT, time TEXT,"
               " reference TEXT, body BLOB, dict INTEGER);"
               "CREATE TABLE dicts(id INTEGER PRIMARY KEY, bytes BLOB);"
               "CREATE INDEX messages_source ON messages(source); BEGIN;",
               nullptr, nullptr, nullptr);
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO messages VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)", -1, &ins, nullptr);
  sqlite3_stmt* dict = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO dicts(bytes) VALUES(?)", -1, &dict, nullptr);
  for (std::size_t l = 0; l < logs.size(); ++l) {
    std::int64_t dict_id = 0;
    if (!logs[l].dict.empty()) {
      sqlite3_bind_blob(dict, 1, logs[l].dict.data(), static_cast<int>(logs[l].dict.size()), SQLITE_STATIC);
      sqlite3_step(dict);
      sqlite3_reset(dict);
      dict_id = sqlite3_last_insert_rowid(db);
    }
    std::vector<std::size_t> order(logs[l].fields.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return logs[l].fields[a].id < logs[l].fields[b].id; });
    for (std::size_t i : order) {
      const Fields& f = logs[l].fields[i];
      auto text = [&](int col, const std::string& v) { sqlite3_bind_text(ins, col, v.data(), static_cast<int>(v.size()), SQLITE_STATIC); };
      sqlite3_bind_int64(ins, 1, f.id);
      sqlite3_bind_int64(ins, 2, static_cast<std::int64_t>(l) + 1);
      sqlite3_bind_blob(ins, 3, logs[l].member.data(), static_cast<int>(logs[l].member.size()), SQLITE_STATIC);
      sqlite3_bind_int(ins, 4, f.logkind);
      sqlite3_bind_int64(ins, 5, f.offset);
      sqlite3_bind_int64(ins, 6, f.length);
      sqlite3_bind_int64(ins, 7, f.page_pos);
      text(8, "FORUM");
      text(9, f.room);
      text(10, f.number);
      text(11, f.uid);
      text(12, f.handle);
      text(13, f.title);
      text(14, f.date);
      text(15, f.time);
      text(16, f.reference);
      sqlite3_bind_blob(ins, 17, packed[l][i].data(), static_cast<int>(packed[l][i].size()), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 18, dict_id);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
  }
  sqlite3_finalize(ins);
  sqlite3_finalize(dict);
  sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  std::error_code ec;
  auto n = std::filesystem::file_size(file, ec);
  std::filesystem::remove(file);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: textstore_bench LOGDIR [--runs N]\n");
    return 2;
  }
  int runs = 3;
  std::string only_arg;
  std::size_t block = 0;
  std::string sqlite_file;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    if (a == "--only" && i + 1 < argc) only_arg = std::string(",") + argv[++i] + ",";
    if (a == "--sqlite" && i + 1 < argc) sqlite_file = argv[++i];
    if (a == "--dict" && i + 1 < argc) kDictionaryBytes = static_cast<std::size_t>(std::atol(argv[++i]));
    if (a == "--block" && i + 1 < argc) block = static_cast<std::size_t>(std::atol(argv[++i]));
  }
  std::int64_t log_bytes = 0;
  std::vector<Log> logs = load(argv[1], log_bytes, !sqlite_file.empty());
  // With --block: a log's consecutive messages packed together in blocks of
  // about that many bytes; a candidate then costs the unpacking of its block.
  if (block > 0) {
    for (Log& l : logs) {
      std::vector<std::string> blocks;
      for (std::string& t : l.texts) {
        if (blocks.empty() || blocks.back().size() + t.size() > block) blocks.emplace_back();
        blocks.back() += t;
      }
      l.texts = std::move(blocks);
    }
    std::printf("texts packed in blocks of up to %zu bytes (a message longer than that alone)\n", block);
  }
  std::int64_t text_bytes = 0, messages = 0, with_dict = 0;
  for (const Log& l : logs) {
    for (const std::string& t : l.texts) text_bytes += static_cast<std::int64_t>(t.size());
    messages += static_cast<std::int64_t>(l.texts.size());
    if (!l.dict.empty()) with_dict += static_cast<std::int64_t>(l.texts.size());
  }
  std::printf("%zu logs, %.1f MB of log text; %lld messages, %.1f MB of message text (%.2f x the log), "
              "%lld of them against a dictionary\n",
              logs.size(), static_cast<double>(log_bytes) / 1e6, static_cast<long long>(messages),
              static_cast<double>(text_bytes) / 1e6, static_cast<double>(text_bytes) / static_cast<double>(log_bytes),
              static_cast<long long>(with_dict));

  // The messages a query's check might unpack: 1000 at random.
  std::vector<std::pair<std::size_t, std::size_t>> picks;
  std::mt19937_64 rng(13);
  {
    std::vector<std::pair<std::size_t, std::size_t>> all;
    for (std::size_t l = 0; l < logs.size(); ++l)
      for (std::size_t m = 0; m < logs[l].texts.size(); ++m) all.push_back({l, m});
    std::shuffle(all.begin(), all.end(), rng);
    all.resize(std::min<std::size_t>(all.size(), 1000));
    picks = std::move(all);
  }

  std::vector<Method*> methods;
  std::string only = only_arg;
  auto want = [&](Method* m) {
    if (only.empty() || only.find(std::string(",") + m->name() + ",") != std::string::npos)
      methods.push_back(m);
    else
      delete m;
  };
  for (Method* m : std::initializer_list<Method*>{new DeflateCopy, new DeflateReset, new DeflatePlain, new Zstd(1),
                                                  new Zstd(3), new Zstd(1, true), new Zstd(3, true), new Zstd(-1, true), new Zstd(-3, true), new Zstd(-5, true),
                                                  new Zstd(1, false, true), new Lz4(true), new Lz4(false), new Lz4(true, true), new Raw})
    want(m);
  std::printf("%-14s %9s %9s %9s %10s %12s %12s %14s\n", "method", "pack ns/B", "pack MB/s", "size/text", "size/log",
              "unpack ns/B", "unpack us/msg", "1000 cold ms");
  for (Method* m : methods) {
    std::vector<std::vector<std::string>> packed(logs.size());
    double best_pack = 1e30;
    for (int run = 0; run < runs; ++run) {
      double t = cpu_now();
      for (std::size_t l = 0; l < logs.size(); ++l) {
        m->set_dictionary(logs[l].dict);
        packed[l].resize(logs[l].texts.size());
        for (std::size_t i = 0; i < logs[l].texts.size(); ++i) m->pack(logs[l].texts[i], packed[l][i]);
      }
      best_pack = std::min(best_pack, cpu_now() - t);
    }
    std::int64_t packed_bytes = 0;
    for (const auto& l : packed)
      for (const std::string& p : l) packed_bytes += static_cast<std::int64_t>(p.size());
    // Unpacking every message in log order, checked against the original.
    double best_unpack = 1e30;
    std::string out;
    bool same = true;
    for (int run = 0; run < runs; ++run) {
      double t = cpu_now();
      for (std::size_t l = 0; l < logs.size(); ++l) {
        m->prepare(logs[l].dict);
        for (std::size_t i = 0; i < packed[l].size(); ++i) {
          if (!m->unpack(packed[l][i], out)) same = false;
          if (run == 0 && out != logs[l].texts[i]) same = false;
        }
      }
      best_unpack = std::min(best_unpack, cpu_now() - t);
    }
    // Candidates of a query: each from its packed bytes and raw dictionary.
    double best_cold = 1e30;
    for (int run = 0; run < runs; ++run) {
      double t = cpu_now();
      for (auto [l, i] : picks) {
        if (!m->unpack_cold(packed[l][i], logs[l].dict, out)) same = false;
        if (run == 0 && out != logs[l].texts[i]) same = false;
      }
      best_cold = std::min(best_cold, cpu_now() - t);
    }
    const double tb = static_cast<double>(text_bytes);
    double db_ratio = 0;
    if (!sqlite_file.empty() && block == 0) db_ratio = static_cast<double>(write_rows(sqlite_file, logs, packed)) /
                                                       static_cast<double>(log_bytes);
    std::printf("%-14s %9.2f %9.1f %9.3f %10.3f %12.2f %12.2f %14.2f%s\n", m->name(), best_pack * 1e9 / tb,
                tb / 1e6 / best_pack, static_cast<double>(packed_bytes) / tb,
                static_cast<double>(packed_bytes) / static_cast<double>(log_bytes), best_unpack * 1e9 / tb,
                best_unpack * 1e6 / static_cast<double>(messages), best_cold * 1e3,
                same ? "" : "  MISMATCH");
    if (db_ratio > 0) std::printf("%-14s messages table in SQLite: %.3f x the log text\n", m->name(), db_ratio);
    delete m;
  }
  return 0;
}
