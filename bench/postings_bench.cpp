// The index's own word lists on synthetic messages shaped like the logs'
// (a few hundred distinct terms a message, Zipf-like frequencies over
// about two million terms): gathering (PostingsBuilder::add), writing the
// segments (write, in a transaction written at a memory budget as the
// build does), and reading (a cursor over a common term's first 1000 ids
// newest first, a walk over a list of about a million entries). The
// messages are made beforehand in batches, outside the timed calls.
// CPU time of this thread, ns per term entry.
//
// The peer, in the same run (`--peer N`): SQLite's full-text engine (FTS5,
// the engine the index used before) fed the same messages' terms as words,
// first N messages, one transaction.
//
// With --logs DIR the messages are instead those of the logs in DIR (the
// bags as the index build makes them: the body's terms from its CP932
// bytes, the title's, the fields'), made while reading, outside the timed
// calls too.
//
// With --stretch M the ids come as the index build gives them: rising
// within each stretch of M messages (the build writes its rows in id order
// per batch of about 4 MB of text, some 7000 messages), the stretches
// taking turns among four overlapping ranges of ids, so that a term's
// entries in a segment are several rising runs.
//
// Usage: postings_bench [--messages N] [--terms N] [--vocabulary N]
//                       [--exponent S] [--budget MB] [--peer N] [--db PATH]
//                       [--logs DIR] [--stretch M] [--keep]

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <unordered_set>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "search/messages.h"
#include "search/sources.h"
#include "search/postings.h"
#include "search/terms.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

double cpu_now() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}
double wall_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long peak_rss_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

bool exec(sqlite3* db, const char* sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &err) == SQLITE_OK) return true;
  std::fprintf(stderr, "%s: %s\n", sql, err ? err : "?");
  sqlite3_free(err);
  return false;
}

std::uint64_t mix(std::uint64_t x) {
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdull;
  x ^= x >> 33;
  x *= 0xc4ceb9fe1a85ec53ull;
  x ^= x >> 33;
  return x;
}

// Ranks about as often as rank^-s over ranks 1..N (the continuous power
// law's inverse), from a table of 2^20 steps with a uniform draw inside
// each step.
class Zipf {
 public:
  Zipf(std::uint32_t n, double s) : steps_((1u << 20) + 1) {
    for (std::size_t k = 0; k < steps_.size(); ++k) {
      double u = static_cast<double>(k) / (1u << 20);
      double r = s == 1.0 ? std::pow(static_cast<double>(n), u)
                          : std::pow((std::pow(static_cast<double>(n), 1 - s) - 1) * u + 1, 1 / (1 - s));
      steps_[k] = static_cast<std::uint32_t>(std::min(r, static_cast<double>(n)));
    }
  }
  std::uint32_t draw(std::mt19937_64& rng) const {
    std::uint64_t r = rng();
    std::size_t k = r & ((1u << 20) - 1);
    std::uint32_t lo = steps_[k], hi = steps_[k + 1];
    return hi > lo ? lo + static_cast<std::uint32_t>((r >> 20) % (hi - lo)) : lo;
  }

 private:
  std::vector<std::uint32_t> steps_;
};

TermKey key_of(std::uint32_t rank) { return (std::uint64_t{3} << 60) | (mix(rank) & ((std::uint64_t{1} << 59) - 1)); }

struct Batch {
  std::vector<std::int64_t> ids;
  std::vector<std::uint32_t> tokens;
  std::vector<std::size_t> from;  // into terms, one more than ids
  std::vector<TermCount> terms;
  std::vector<std::uint32_t> ranks;  // beside terms, for the peer's text
};

struct Maker {
  Maker(std::uint32_t vocabulary, double exponent, int terms)
      : zipf(vocabulary, exponent), stamp(vocabulary + 2, 0), per(terms) {}
  void make(Batch& b, int n) {
    b.ids.clear();
    b.tokens.clear();
    b.from.assign(1, 0);
    b.terms.clear();
    b.ranks.clear();
    for (int i = 0; i < n; ++i) {
      id += 1 + static_cast<std::int64_t>(rng() % 8);
      ++msg;
      b.ids.push_back(id);
      std::uint32_t tokens = 0;
      for (int k = 0, draws = 0; k < per && draws < per * 4; ++draws) {
        std::uint32_t r = zipf.draw(rng);
        if (stamp[r] == msg) continue;
        if (stamp[r] == 0) ++distinct;
        stamp[r] = msg;
        std::uint32_t c = rng() % 8 == 0 ? 2 + static_cast<std::uint32_t>(rng() % 4) : 1;
        b.terms.push_back({key_of(r), c});
        b.ranks.push_back(r);
        tokens += c;
        ++k;
      }
      b.tokens.push_back(tokens / 2);
      b.from.push_back(b.terms.size());
    }
  }
  Zipf zipf;
  std::vector<std::uint32_t> stamp;
  int per;
  std::mt19937_64 rng{20261220};
  std::int64_t id = 1000000;
  std::uint32_t msg = 0;
  std::uint64_t distinct = 0;  // terms seen so far
};

// Messages of real logs, a batch at a time.
class LogSource {
 public:
  // The live logs and the archives' members of a log folder, as the index
  // reads them.
  explicit LogSource(const std::string& dir) : sources_(search::collect_sources(dir, {})) {}
  // Fills up to n messages; false when the logs are used up.
  bool make(Batch& b, int n) {
    b.ids.clear();
    b.tokens.clear();
    b.from.assign(1, 0);
    b.terms.clear();
    b.ranks.clear();
    while (static_cast<int>(pending_.size()) < n && load()) {
      search::split_log(text_, kind_, [&](search::Record& r) {
        bag_.clear();
        add_cp932_terms(r.raw, Space::Any, bag_);
        add_text_terms(r.title, Space::Title, bag_);
        if (!r.room.empty()) bag_.add(field_key(Field::Forum, r.room));
        if (!r.id.empty()) bag_.add(field_key(Field::Id, r.id));
        if (!r.handle.empty()) bag_.add(field_key(Field::Handle, r.handle));
        auto t = bag_.terms();
        pending_.emplace_back(std::vector<TermCount>(t.begin(), t.end()), bag_.tokens);
        text_bytes += r.raw.size();
      });
    }
    int k = 0;
    for (; k < n && !pending_.empty(); ++k) {
      id_ += 16;
      b.ids.push_back(id_);
      b.tokens.push_back(pending_.front().second);
      b.terms.insert(b.terms.end(), pending_.front().first.begin(), pending_.front().first.end());
      b.from.push_back(b.terms.size());
      for (const auto& t : pending_.front().first) {
        (void)t;
        b.ranks.push_back(0);
      }
      pending_.pop_front();
    }
    return k > 0;
  }
  std::uint64_t text_bytes = 0;

 private:
  // The next log or archive member into text_; false at the end.
  bool load() {
    for (;;) {
      if (reader_ && member_ < reader_->members().size()) {
        lzh::StringSink sink;
        if (reader_->extract(member_++, &sink).ok()) {
          text_ = std::move(sink.data);
          return true;
        }
        continue;
      }
      reader_.reset();
      if (next_ >= sources_.size()) return false;
      const search::Source& s = sources_[next_++];
      kind_ = s.logkind;
      if (s.kind == search::SourceKind::Log) {
        if (auto t = fs::read_all(s.path)) {
          text_ = std::move(*t);
          return true;
        }
      } else if (s.kind == search::SourceKind::Archive) {
        reader_ = std::make_unique<lzh::ArchiveReader>();
        member_ = 0;
        if (!reader_->open(s.path)) reader_.reset();
      }
    }
  }
  std::vector<search::Source> sources_;
  std::size_t next_ = 0;
  std::unique_ptr<lzh::ArchiveReader> reader_;
  std::size_t member_ = 0;
  std::string text_;
  int kind_ = -1;
  std::deque<std::pair<std::vector<TermCount>, std::uint32_t>> pending_;
  TermBag bag_;
  std::int64_t id_ = 1000000;
};

long arg(int argc, char** argv, const char* name, long def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return std::atol(argv[i + 1]);
  return def;
}
const char* sarg(int argc, char** argv, const char* name, const char* def) {
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return argv[i + 1];
  return def;
}
bool flag(int argc, char** argv, const char* name) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], name) == 0) return true;
  return false;
}

template <class Make>
void peer(long messages, Make make, const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL");
  exec(db, "CREATE VIRTUAL TABLE f USING fts5(body)");
  sqlite3_stmt* ins = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO f(rowid, body) VALUES (?1, ?2)", -1, &ins, nullptr);
  Batch b;
  double cpu = 0;
  std::uint64_t entries = 0;
  exec(db, "BEGIN");
  for (long done = 0; done < messages;) {
    int n = static_cast<int>(std::min<long>(2048, messages - done));
    if (!make(b, n)) break;
    n = static_cast<int>(b.ids.size());
    std::vector<std::string> texts(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      std::string& t = texts[static_cast<std::size_t>(i)];
      for (std::size_t k = b.from[static_cast<std::size_t>(i)]; k < b.from[static_cast<std::size_t>(i) + 1]; ++k) {
        char w[24];
        int len = std::snprintf(w, sizeof w, "w%llx ", static_cast<unsigned long long>(b.terms[k].key));
        for (std::uint32_t c = 0; c < b.terms[k].count; ++c) t.append(w, static_cast<std::size_t>(len));
      }
    }
    double t0 = cpu_now();
    for (int i = 0; i < n; ++i) {
      sqlite3_bind_int64(ins, 1, b.ids[static_cast<std::size_t>(i)]);
      const std::string& t = texts[static_cast<std::size_t>(i)];
      sqlite3_bind_text(ins, 2, t.data(), static_cast<int>(t.size()), SQLITE_STATIC);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    cpu += cpu_now() - t0;
    entries += b.terms.size();
    done += n;
  }
  double t0 = cpu_now();
  exec(db, "COMMIT");
  cpu += cpu_now() - t0;
  sqlite3_finalize(ins);
  sqlite3_close(db);
  std::printf("peer FTS5 (unicode61, detail=full), each term a word: %ld messages, %llu entries, %.2f s CPU, %.1f ns/entry\n", messages,
              static_cast<unsigned long long>(entries), cpu, cpu * 1e9 / static_cast<double>(entries));
  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  std::filesystem::remove(path + "-shm");
}

}  // namespace

int main(int argc, char** argv) {
  long messages = arg(argc, argv, "--messages", 1800000);
  int terms = static_cast<int>(arg(argc, argv, "--terms", 360));
  auto vocabulary = static_cast<std::uint32_t>(arg(argc, argv, "--vocabulary", 2000000));
  double exponent = std::atof(sarg(argc, argv, "--exponent", "1"));
  std::size_t budget = static_cast<std::size_t>(arg(argc, argv, "--budget", 96)) << 20;
  long peer_messages = arg(argc, argv, "--peer", 0);
  const char* tmp = std::getenv("TMPDIR");
  std::string path = sarg(argc, argv, "--db", (std::string(tmp && *tmp ? tmp : "/tmp") + "/postings_bench.sqlite").c_str());

  const char* logs = sarg(argc, argv, "--logs", "");
  const long stretch = arg(argc, argv, "--stretch", 0);
  constexpr int kLanes = 4;
  std::int64_t lane_next[kLanes] = {0, 0, 0, 0};
  long numbered = 0;  // messages given ids so far
  if (peer_messages > 0) {
    if (*logs) {
      LogSource from(logs);
      peer(peer_messages, [&](Batch& pb, int n) { return from.make(pb, n); }, path + ".peer");
    } else {
      Maker from(vocabulary, exponent, terms);
      peer(peer_messages, [&](Batch& pb, int n) { from.make(pb, n); return true; }, path + ".peer");
    }
  }

  std::filesystem::remove(path);
  std::filesystem::remove(path + "-wal");
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
  exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA cache_size=-8192");
  if (create_postings_tables(db)) return 1;

  std::unique_ptr<LogSource> source;
  if (*logs) source = std::make_unique<LogSource>(logs);
  std::unordered_set<TermKey> seen;  // distinct terms of the logs
  Maker maker(vocabulary, exponent, terms);
  Batch b;
  PostingsBuilder builder;
  double add_cpu = 0, write_cpu = 0, make_cpu = 0, wall0 = wall_now();
  std::uint64_t entries = 0, gathered = 0, builder_messages = 0;
  std::size_t peak = 0, peak_table = 0;
  double worst_per_entry = 0;  // memory less the term table, per entry gathered, at a write
  int segments = 0;
  auto flush = [&] {
    std::size_t m = builder.memory(), t = builder.term_table_memory();
    peak = std::max(peak, m);
    peak_table = std::max(peak_table, t);
    worst_per_entry = std::max(worst_per_entry, static_cast<double>(m - t) / static_cast<double>(gathered));
    double t0 = cpu_now();
    if (!exec(db, "BEGIN")) std::exit(1);
    auto id = builder.write(db);
    if (!id) {
      std::fprintf(stderr, "write: %s\n", id.error.message.c_str());
      std::exit(1);
    }
    if (!exec(db, "COMMIT")) std::exit(1);
    write_cpu += cpu_now() - t0;
    gathered = 0;
    ++segments;
  };
  for (long done = 0; done < messages;) {
    int n = static_cast<int>(std::min<long>(1024, messages - done));
    double t0 = cpu_now();
    if (source) {
      if (!source->make(b, n)) break;
      n = static_cast<int>(b.ids.size());
      for (const auto& t : b.terms) seen.insert(t.key);
      maker.distinct = seen.size();
    } else {
      maker.make(b, n);
    }
    if (stretch > 0) {
      for (auto& id : b.ids) {
        const int lane = static_cast<int>((numbered++ / stretch) % kLanes);
        id = 1000000 + (lane_next[lane]++ * kLanes + lane) * 16;
      }
    }
    double t1 = cpu_now();
    for (int i = 0; i < n; ++i) {
      auto k = static_cast<std::size_t>(i);
      builder.add(b.ids[k], b.tokens[k], std::span<const TermCount>(b.terms.data() + b.from[k], b.from[k + 1] - b.from[k]));
    }
    double t2 = cpu_now();
    make_cpu += t1 - t0;
    add_cpu += t2 - t1;
    entries += b.terms.size();
    gathered += b.terms.size();
    builder_messages += static_cast<std::uint64_t>(n);
    done += n;
    if (builder.memory() >= budget) flush();
  }
  if (!builder.empty()) flush();
  double wall = wall_now() - wall0;
  auto db_bytes = std::filesystem::file_size(path) +
                  (std::filesystem::exists(path + "-wal") ? std::filesystem::file_size(path + "-wal") : 0);
  double e = static_cast<double>(entries);
  if (source) {
    messages = static_cast<long>(builder_messages);
    terms = static_cast<int>(entries / std::max<std::uint64_t>(builder_messages, 1));
    std::printf("logs %s: %.1f MB of message bodies (CP932), terms a message %d on average\n", logs,
                static_cast<double>(source->text_bytes) / 1048576.0, terms);
  }
  std::printf("messages %ld, terms a message %d, ranks 1..%u as rank^-%.2f, distinct terms %llu, entries %llu, segments %d (budget %zu MB)\n",
              messages, terms, vocabulary, exponent, static_cast<unsigned long long>(maker.distinct),
              static_cast<unsigned long long>(entries), segments, budget >> 20);
  if (stretch > 0) std::printf("ids rising in stretches of %ld messages over %d ranges\n", stretch, kLanes);
  std::printf("add   %.2f s CPU, %.2f ns/entry\n", add_cpu, add_cpu * 1e9 / e);
  std::printf("write %.2f s CPU, %.2f ns/entry (with COMMIT)\n", write_cpu, write_cpu * 1e9 / e);
  std::printf("builder memory: peak %.1f MB, of it the term table %.1f MB; lists and messages %.2f bytes/entry at most\n",
              static_cast<double>(peak) / 1048576.0, static_cast<double>(peak_table) / 1048576.0, worst_per_entry);
  std::printf("file %.1f MB (%.2f bytes/entry); making the messages %.1f s CPU (not counted); wall %.1f s; peak RSS %.0f MB\n",
              static_cast<double>(db_bytes) / 1048576.0, static_cast<double>(db_bytes) / e, make_cpu, wall,
              static_cast<double>(peak_rss_kb()) / 1024.0);

  // Reading, in one read transaction.
  exec(db, "BEGIN");
  {
    PostingsReader reader;
    if (reader.open(db)) return 1;
    // The term whose list is nearest a million entries, and the common ones.
    std::uint32_t million = 1;
    std::int64_t best = -1;
    // With logs: candidates are the first messages' terms.
    std::vector<TermKey> probe;
    if (source) {
      probe.assign(seen.begin(), seen.end());
      if (probe.size() > 20000) probe.resize(20000);
    } else {
      for (std::uint32_t r = 1; r < 20000; ++r) probe.push_back(key_of(r));
    }
    TermKey big = probe.front();
    std::vector<std::pair<std::int64_t, TermKey>> sizes;
    for (TermKey k : probe) {
      std::int64_t s = reader.cursor(k)->size_estimate();
      sizes.emplace_back(s, k);
      if (best < 0 || std::llabs(s - 1000000) < std::llabs(best - 1000000)) {
        best = s;
        big = k;
      }
    }
    std::sort(sizes.rbegin(), sizes.rend());
    (void)million;
    // The walk, best of --walks runs.
    long walks = arg(argc, argv, "--walks", 5);
    double walk = 1e9;
    std::int64_t n = 0, sum = 0;
    for (long w = 0; w < walks; ++w) {
      n = sum = 0;
      double t0 = cpu_now();
      for (auto c = reader.cursor(big); !c->done(); c->next()) {
        ++n;
        sum += c->count();
      }
      walk = std::min(walk, cpu_now() - t0);
    }
    std::printf("walk of one list over %d segments (best of the runs): %lld entries in %.2f ms, %.2f ns/entry (counts %lld)\n", segments,
                static_cast<long long>(n), walk * 1e3, walk * 1e9 / static_cast<double>(n), static_cast<long long>(sum));
    // The first 1000 ids of common terms, newest first, each term once.
    std::vector<double> heads;
    for (std::size_t r = 0; r < 200 && r < sizes.size(); ++r) {
      double h0 = wall_now();
      auto c = reader.cursor(sizes[r].second);
      int k = 0;
      for (; k < 1000 && !c->done(); c->next()) ++k;
      heads.push_back(wall_now() - h0);
    }
    std::sort(heads.begin(), heads.end());
    std::printf("first 1000 ids of a common term (the 200 commonest), 200 terms: median %.1f us, worst %.1f us\n",
                heads[heads.size() / 2] * 1e6, heads.back() * 1e6);
    double l0 = cpu_now();
    auto lengths = reader.lengths();
    std::printf("lengths of %zu messages: %.1f ms\n", lengths ? lengths->size() : 0, (cpu_now() - l0) * 1e3);
    if (!reader.failure().ok()) std::printf("reader failure: %s\n", reader.failure().message.c_str());
  }
  exec(db, "COMMIT");
  sqlite3_close(db);
  if (!flag(argc, argv, "--keep")) {  // --keep: the segments stay, to compare builders' bytes
    std::filesystem::remove(path);
    std::filesystem::remove(path + "-wal");
    std::filesystem::remove(path + "-shm");
  }
  return 0;
}
