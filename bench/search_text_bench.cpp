// The index build's own text work without the engine: every log and
// archive member of a log folder split into messages as the viewer's reader
// splits them, the fields and bodies converted to Unicode, and titles and
// bodies cut into tokens by the index's tokenizer through SQLite's
// full-text tokenizer interface, as the full-text table calls it. Nothing
// is stored. The archives are taken out first (not timed); the timed pass
// runs `--runs` times over the texts in memory.
//
// It prints the CPU time of the timed pass; with --check also a checksum of
// every record's fields and every token (text, byte range, flags), taken
// in an untimed pass of its own: two builds that print the same checksum
// split and tokenized the folder the same way.
//
// With --raw the split keeps only each message's CP932 text (no UTF-8 body),
// as a build that reads the log's own bytes asks for; the tokens are then
// cut from the titles alone.
//
// Usage: search_text_bench LOGDIR [--runs N] [--split-only] [--raw] [--check]

#include <sqlite3.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "mail/mail_store.h"
#include "search/messages.h"
#include "search/sources.h"
#include "search/tokenizer.h"

using namespace qovrim;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// FNV-1a over everything the index would be given.
struct Sum {
  std::uint64_t h = 14695981039346656037ull;
  void bytes(const void* p, std::size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 1099511628211ull;
  }
  void text(std::string_view s) {
    std::uint64_t n = s.size();
    bytes(&n, sizeof n);
    bytes(s.data(), s.size());
  }
  void number(std::int64_t v) { bytes(&v, sizeof v); }
};

struct Text {
  std::string bytes;
  int logkind;
  bool plain;  // a mail: one record
};

// The texts of the folder as the index reads them: live logs, members of
// archives, mails of the mail stores.
std::vector<Text> load(const std::string& logdir, std::int64_t& total) {
  std::vector<Text> out;
  total = 0;
  for (const search::Source& s : search::collect_sources(logdir, {})) {
    if (s.kind == search::SourceKind::Log) {
      if (auto text = fs::read_all(s.path)) out.push_back({std::move(*text), s.logkind, false});
    } else if (s.kind == search::SourceKind::Archive) {
      lzh::ArchiveReader a;
      if (!a.open(s.path)) continue;  // a damaged archive: the index skips it too
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        lzh::StringSink sink;
        if (a.extract(i, &sink).ok()) out.push_back({std::move(sink.data), s.logkind, false});
      }
    } else {
      mail::StoreRead store = mail::read_mail_store(s.path, s.text_path);
      for (const mail::Mail& m : store.store.mails) out.push_back({m.text, -1, true});
    }
  }
  for (const Text& t : out) total += static_cast<std::int64_t>(t.bytes.size());
  return out;
}

// The tokenizer as the full-text table finds it on a connection.
struct Tokenizer {
  sqlite3* db = nullptr;
  fts5_tokenizer api{};
  Fts5Tokenizer* instance = nullptr;
  bool open() {
    if (sqlite3_open(":memory:", &db) != SQLITE_OK || !search::register_tokenizer(db)) return false;
    fts5_api* fts = nullptr;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT fts5(?1)", -1, &st, nullptr) == SQLITE_OK) {
      sqlite3_bind_pointer(st, 1, reinterpret_cast<void*>(&fts), "fts5_api_ptr", nullptr);
      sqlite3_step(st);
    }
    sqlite3_finalize(st);
    void* user = nullptr;
    if (!fts || fts->xFindTokenizer(fts, search::TOKENIZER_NAME, &user, &api) != SQLITE_OK) return false;
    return api.xCreate(user, nullptr, 0, &instance) == SQLITE_OK;
  }
  ~Tokenizer() {
    if (instance) api.xDelete(instance);
    if (db) sqlite3_close(db);
  }
};

struct Counts {
  bool check = false;
  Sum sum;
  std::int64_t records = 0, tokens = 0, token_bytes = 0;
};

int on_token(void* ctx, int flags, const char* text, int bytes, int start, int end) {
  auto* c = static_cast<Counts*>(ctx);
  ++c->tokens;
  c->token_bytes += bytes;
  if (!c->check) return SQLITE_OK;
  c->sum.text(std::string_view(text, static_cast<std::size_t>(bytes)));
  c->sum.number(static_cast<std::int64_t>(flags) << 48 ^ static_cast<std::int64_t>(start) << 24 ^ end);
  return SQLITE_OK;
}

void record(const search::Record& r, Tokenizer* tok, Counts& c) {
  ++c.records;
  if (c.check) {
    c.sum.number(r.offset);
    c.sum.number(r.length);
    c.sum.number(r.page_pos);
    c.sum.number(r.logkind);
    for (const std::string* s : {&r.room, &r.number, &r.id, &r.handle, &r.title, &r.date, &r.time, &r.reference,
                                 &r.body, &r.raw})
      c.sum.text(*s);
  }
  if (!tok) return;
  for (const std::string* s : {&r.body, &r.title})
    tok->api.xTokenize(tok->instance, &c, FTS5_TOKENIZE_DOCUMENT, s->data(), static_cast<int>(s->size()), on_token);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: search_text_bench LOGDIR [--runs N] [--split-only] [--raw] [--check]\n");
    return 2;
  }
  int runs = 1;
  bool split_only = false, check = false, raw = false;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--check") check = true;
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (a == "--split-only") split_only = true;
    if (a == "--raw") raw = true;
  }
  std::int64_t total = 0;
  double t0 = cpu_seconds();
  std::vector<Text> texts = load(argv[1], total);
  std::printf("taken out        %zu texts, %.1f MB CP932, %.2f s CPU\n", texts.size(), static_cast<double>(total) / 1e6,
              cpu_seconds() - t0);
  Tokenizer tok;
  if (!tok.open()) {
    std::fprintf(stderr, "the tokenizer could not be registered\n");
    return 1;
  }
  for (int run = 0; run < runs + (check ? 1 : 0); ++run) {
    Counts c;
    c.check = run == runs;
    double t = cpu_seconds();
    for (const Text& text : texts) {
      if (text.plain) {
        record(search::plain_record(text.bytes), split_only ? nullptr : &tok, c);
        continue;
      }
      search::split_log(
          text.bytes, text.logkind, [&](search::Record& r) { record(r, split_only ? nullptr : &tok, c); },
          raw ? search::BodyForms::RawOnly : search::BodyForms::Both);
    }
    double sec = cpu_seconds() - t;
    if (c.check) {
      std::printf("checksum         %lld records, %lld tokens of %lld bytes: %016llx\n",
                  static_cast<long long>(c.records), static_cast<long long>(c.tokens),
                  static_cast<long long>(c.token_bytes), static_cast<unsigned long long>(c.sum.h));
      continue;
    }
    std::printf("%-16s %lld records, %lld tokens, %.2f s CPU: %.1f MB/s\n",
                split_only ? (raw ? "split, raw only" : "split") : (raw ? "split raw+tokens" : "split+tokens"),
                static_cast<long long>(c.records), static_cast<long long>(c.tokens), sec,
                static_cast<double>(total) / 1e6 / sec);
  }
  return 0;
}
