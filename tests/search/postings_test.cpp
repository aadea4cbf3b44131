// The index's own word lists against a plain model: every list walked and
// sought, the messages' lengths, merges with removed messages, rolled back
// writes and a reader beside a writer.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include "search/postings.h"
#include "support/error_check.h"
#include "support/testing.h"

using namespace qovrim;
using namespace qovrim::search;
using qovrim::test::succeeded;

namespace {

// term → (id → count), highest id first, as every cursor must give it.
using List = std::map<std::int64_t, std::uint32_t, std::greater<>>;
using Model = std::map<TermKey, List>;

struct Doc {
  std::int64_t id;
  std::uint32_t tokens;
  std::vector<TermCount> terms;
};

class Db {
 public:
  explicit Db(const std::string& path) {
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 10000);
    exec("PRAGMA journal_mode=WAL");
  }
  ~Db() { sqlite3_close(db); }
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;
  void exec(const std::string& sql) const {
    char* err = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err), SQLITE_OK) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
  }
  std::int64_t integer(const std::string& sql) const {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr);
    std::int64_t v = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : -1;
    sqlite3_finalize(st);
    return v;
  }
  sqlite3* db = nullptr;
};

// Writes each group of messages as a segment of its own, one transaction each.
void write_segments(const Db& d, const std::vector<std::vector<Doc>>& segments) {
  PostingsBuilder b;
  for (const auto& seg : segments) {
    d.exec("BEGIN");
    for (const Doc& doc : seg) b.add(doc.id, doc.tokens, doc.terms);
    auto id = b.write(d.db);
    ASSERT_TRUE(id.ok()) << id.error.message;
    EXPECT_GT(*id, 0);
    EXPECT_TRUE(b.empty());
    d.exec("COMMIT");
  }
}

Model model_of(const std::vector<std::vector<Doc>>& segments, const std::set<std::int64_t>& without = {}) {
  Model m;
  for (const auto& seg : segments)
    for (const Doc& doc : seg)
      if (!without.count(doc.id))
        for (const TermCount& t : doc.terms) m[t.key][doc.id] = std::max<std::uint32_t>(t.count, 1);
  return m;
}

std::vector<std::pair<std::int64_t, std::uint32_t>> lengths_of(const std::vector<std::vector<Doc>>& segments,
                                                               const std::set<std::int64_t>& without = {}) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> v;
  for (const auto& seg : segments)
    for (const Doc& doc : seg)
      if (!without.count(doc.id)) v.emplace_back(doc.id, doc.tokens);
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::pair<std::int64_t, std::uint32_t>> walk(Cursor& c) {
  std::vector<std::pair<std::int64_t, std::uint32_t>> v;
  for (; !c.done(); c.next()) v.emplace_back(c.doc(), c.count());
  return v;
}

// Every list of the model (and keys it lacks) walked whole and by random
// seeks, and the lengths, as the reader gives them in one read transaction.
void expect_reads(const Db& d, const Model& m, const std::vector<std::pair<std::int64_t, std::uint32_t>>& lengths,
                  const std::vector<TermKey>& absent, unsigned seed) {
  d.exec("BEGIN");
  PostingsReader r;
  ASSERT_TRUE(succeeded(r.open(d.db)));
  EXPECT_EQ(r.documents(), static_cast<std::int64_t>(lengths.size()));
  auto got = r.lengths();
  ASSERT_TRUE(got.ok()) << got.error.message;
  EXPECT_EQ(*got, lengths);
  for (TermKey k : absent) {
    EXPECT_TRUE(r.cursor(k)->done()) << k;
    EXPECT_EQ(m.count(k), 0u);
  }
  std::mt19937_64 rng(seed);
  for (const auto& [key, list] : m) {
    auto c = r.cursor(key);
    EXPECT_GE(c->size_estimate(), static_cast<std::int64_t>(list.size()));
    std::vector<std::pair<std::int64_t, std::uint32_t>> want(list.begin(), list.end());
    ASSERT_EQ(walk(*c), want) << "term " << key;
    // Seeks mixed with steps, each against the model's first id <= target.
    auto s = r.cursor(key);
    std::int64_t span = list.begin()->first - list.rbegin()->first + 2;
    while (!s->done()) {
      auto at = list.find(s->doc());
      ASSERT_NE(at, list.end());
      EXPECT_EQ(s->count(), at->second);
      if (rng() % 3 == 0) {
        s->next();
        ++at;
      } else {
        std::int64_t target = s->doc() - static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(
                                                                              std::max<std::int64_t>(span / 8, 2))) +
                              (rng() % 5 == 0 ? 3 : 0);  // now and then a target above the cursor: no move
        s->seek(target);
        at = target >= at->first ? at : list.lower_bound(target);
      }
      if (at == list.end()) {
        EXPECT_TRUE(s->done());
      } else {
        ASSERT_FALSE(s->done());
        EXPECT_EQ(s->doc(), at->first);
      }
    }
  }
  EXPECT_TRUE(succeeded(r.failure()));
  d.exec("COMMIT");
}

// -------------------------------------------------------------- generation

// Batches: each segment's messages come in stretches of rising ids that
// overlap one another, as the index's writer gives them (it orders rows
// per batch), so that a segment's messages are not in id order.
enum class Ids { Apart, Interleaved, Shuffled, Batches };

struct Shape {
  const char* name;
  unsigned seed;
  int segments;
  int docs;       // per segment
  Ids ids;        // apart: each segment its own range; interleaved: ranges overlap
  int vocabulary;
  int per_doc;    // terms of a message at most
  int max_count;  // counts of a term in a message up to this
  bool common;    // one term in every message
  bool far;       // some ids far apart (long differences)
};

void PrintTo(const Shape& s, std::ostream* os) { *os << s.name; }

constexpr TermKey kCommon = 0x7fffffffffffffffull;  // the highest key a term can have

// Messages with Zipf-like terms: rank r about as often as 1/r.
std::vector<std::vector<Doc>> generate(const Shape& s) {
  std::mt19937_64 rng(s.seed);
  int total = s.segments * s.docs;
  std::vector<std::int64_t> ids;
  std::int64_t id = static_cast<std::int64_t>(rng() % 50);
  for (int i = 0; i < total; ++i) {
    id += 1 + static_cast<std::int64_t>(rng() % 20);
    if (s.far && rng() % 50 == 0) id += static_cast<std::int64_t>(rng() % (std::int64_t{1} << 40));
    ids.push_back(id);
  }
  std::vector<std::vector<Doc>> segs(static_cast<std::size_t>(s.segments));
  auto term = [&](void) -> TermKey {
    double u = std::uniform_real_distribution<double>(0, 1)(rng);
    auto rank = static_cast<std::uint64_t>(std::pow(static_cast<double>(s.vocabulary), u));
    if (rank <= 2) return rank;  // the lowest keys too
    return (rank * 0x9E3779B97F4A7C15ull) >> 2;
  };
  for (int i = 0; i < total; ++i) {
    std::size_t seg = s.ids == Ids::Apart ? static_cast<std::size_t>(i / s.docs) : rng() % segs.size();
    Doc d{ids[static_cast<std::size_t>(i)], static_cast<std::uint32_t>(rng() % 1000), {}};
    std::set<TermKey> seen;
    int n = 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(s.per_doc));
    if (s.common) seen.insert(kCommon);
    for (int k = 0; k < n; ++k) seen.insert(term());
    for (TermKey k : seen)
      d.terms.push_back({k, 1 + static_cast<std::uint32_t>(rng() % static_cast<std::uint64_t>(s.max_count))});
    std::shuffle(d.terms.begin(), d.terms.end(), rng);
    segs[seg].push_back(std::move(d));
  }
  if (s.ids == Ids::Shuffled)
    for (auto& seg : segs) std::shuffle(seg.begin(), seg.end(), rng);
  if (s.ids == Ids::Batches) {
    // Dealt out over `batches` stretches of the segment, each kept rising.
    for (auto& seg : segs) {
      const std::size_t batches = 3 + rng() % 30;
      std::vector<std::vector<Doc>> parts(batches);
      for (Doc& d : seg) parts[rng() % batches].push_back(std::move(d));
      seg.clear();
      for (auto& part : parts)
        for (Doc& d : part) seg.push_back(std::move(d));
    }
  }
  return segs;
}

const Shape kShapes[] = {
    {"one segment", 1, 1, 3000, Ids::Apart, 5000, 40, 1, false, false},
    {"counts above one", 2, 1, 2000, Ids::Apart, 3000, 30, 70000, true, false},
    {"many segments apart", 3, 12, 300, Ids::Apart, 2000, 20, 3, true, false},
    {"overlapping ranges", 4, 7, 500, Ids::Interleaved, 2000, 25, 2, true, true},
    {"ids out of order", 5, 3, 1500, Ids::Shuffled, 4000, 30, 4, true, true},
    // One term in 60000 messages: its list spans many pieces of its row.
    {"one long list", 6, 1, 60000, Ids::Apart, 50, 2, 3, true, true},
    {"long lists in several segments", 7, 3, 25000, Ids::Interleaved, 30, 2, 2, true, false},
    {"rising batches", 8, 6, 3000, Ids::Batches, 300, 12, 3, true, false},
    {"rising batches far apart", 9, 3, 3000, Ids::Batches, 300, 12, 3, true, true},
};

class PostingsShapes : public ::testing::TestWithParam<Shape> {};

TEST_P(PostingsShapes, EveryWalkAndSeekGivesTheModel) {
  const Shape& s = GetParam();
  qovrim::test::TempDir dir;
  Db d(dir.file("index.sqlite"));
  d.exec("BEGIN");
  ASSERT_TRUE(succeeded(create_postings_tables(d.db)));
  d.exec("COMMIT");
  auto segs = generate(s);
  write_segments(d, segs);
  Model m = model_of(segs);
  std::vector<TermKey> absent;
  for (TermKey k : std::vector<TermKey>{3, 1000, kCommon - 1, ((TermKey{77} * 0x9E3779B97F4A7C15ull) >> 2) ^ 1,
                                        TermKey{1} << 63, ~TermKey{0}})
    if (!m.count(k)) absent.push_back(k);
  if (!s.common) absent.push_back(kCommon);
  expect_reads(d, m, lengths_of(segs), absent, s.seed);
}

INSTANTIATE_TEST_SUITE_P(Postings, PostingsShapes, ::testing::ValuesIn(kShapes),
                         [](const ::testing::TestParamInfo<Shape>& p) {
                           std::string n = p.param.name;
                           std::replace(n.begin(), n.end(), ' ', '_');
                           return n;
                         });

// Lists of every short length (a term in the first k messages, k = 1..40:
// the builder holds a term's last bytes in its slot and moves them on when
// they fill it), terms in every k-th message (the commonest in all of
// them), and a term given twice in one message's bag (its counts add up),
// in segments whose messages come in id order or not, with counts of one
// byte, two and more than two, ids near and far apart.
TEST(PostingsBuilderEdges, ShortListsRepeatedTermsAndLargeCounts) {
  struct Case {
    const char* name;
    bool shuffled;
    std::int64_t step;  // between neighbouring ids
    std::uint32_t count;  // of every third entry (others 1)
  };
  const Case cases[] = {
      {"in id order", false, 3, 2},
      {"out of order", true, 3, 2},
      {"out of order, counts of two bytes", true, 3, 300},
      {"out of order, counts past two bytes", true, 3, 70000},
      {"out of order, ids far apart", true, std::int64_t{1} << 34, 5},
      {"in id order, ids far apart", false, std::int64_t{1} << 34, 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr int kDocs = 200;
    std::vector<Doc> docs;
    Model m;
    for (int i = 0; i < kDocs; ++i) {
      Doc d{1 + i * c.step, static_cast<std::uint32_t>(i), {}};
      auto put = [&](TermKey key, std::uint32_t count) {
        d.terms.push_back({key, count});
        m[key][d.id] += count;
      };
      for (int k = 1; k <= 40; ++k) {
        const std::uint32_t count = (i + k) % 3 == 0 ? c.count : 1;
        if (i % k == 0) put(static_cast<TermKey>(k), count);
        if (i < k) put(static_cast<TermKey>(1000 + k), count);
      }
      if (i == 7) put(1, 1);         // the term in every message, twice here
      if (i == 80) put(40, c.count);  // a term in five messages, twice here
      docs.push_back(std::move(d));
    }
    if (c.shuffled) std::shuffle(docs.begin(), docs.end(), std::mt19937_64(7));
    qovrim::test::TempDir dir;
    Db d(dir.file("index.sqlite"));
    d.exec("BEGIN");
    ASSERT_TRUE(succeeded(create_postings_tables(d.db)));
    d.exec("COMMIT");
    write_segments(d, {docs});
    expect_reads(d, m, lengths_of({docs}), {41, 1041}, 3);
  }
}

// ------------------------------------------------------------------ merges

TEST(PostingsMerge, TiersAndEverythingLeaveTheListsLessTheDead) {
  struct Case {
    const char* name;
    std::vector<int> docs;  // messages of each segment, in the order written
    bool everything;
    int merged;    // segments merged away
    int segments;  // segments after
  } cases[] = {
      {"seven alike stay", {60, 60, 60, 60, 60, 60, 60}, false, 0, 7},
      {"eight alike become one", {60, 70, 60, 80, 60, 60, 90, 60}, false, 8, 1},
      {"eight small beside two large", {3000, 40, 40, 40, 40, 40, 40, 40, 40, 3000}, false, 8, 3},
      {"a merged tier fills the next", {400, 400, 400, 400, 400, 400, 400, 20, 20, 20, 20, 20, 20, 20, 20}, false, 16, 1},
      {"everything", {3000, 40, 500}, true, 3, 1},
      {"everything of one segment", {500}, true, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qovrim::test::TempDir dir;
    Db d(dir.file("index.sqlite"));
    d.exec("BEGIN");
    ASSERT_TRUE(succeeded(create_postings_tables(d.db)));
    d.exec("COMMIT");
    std::mt19937_64 rng(42);
    std::vector<std::vector<Doc>> segs;
    unsigned seed = 100;
    for (int n : c.docs) {
      Shape s{"", seed++, 1, n, Ids::Apart, 500, 15, 3, true, false};
      auto one = generate(s);
      segs.push_back(std::move(one[0]));
    }
    // Ids unique over the segments, and overlapping: spread by segment.
    for (std::size_t i = 0; i < segs.size(); ++i)
      for (Doc& doc : segs[i]) doc.id = doc.id * 20 + static_cast<std::int64_t>(i);
    write_segments(d, segs);
    std::set<std::int64_t> dead;
    for (const auto& seg : segs)
      for (const Doc& doc : seg)
        if (rng() % 5 == 0) dead.insert(doc.id);
    dead.insert(1);  // an id no segment holds is not reported
    std::vector<std::int64_t> dead_list(dead.begin(), dead.end());
    d.exec("BEGIN");
    MergeReport r = merge_segments(d.db, dead_list, c.everything);
    ASSERT_TRUE(succeeded(r.error));
    d.exec("COMMIT");
    EXPECT_EQ(r.merged, c.merged);
    EXPECT_EQ(d.integer("SELECT count(*) FROM segments"), c.segments);
    EXPECT_EQ(d.integer("SELECT count(*) FROM sqlite_master WHERE name GLOB 'p[0-9]*'"), c.segments);
    std::set<std::int64_t> dropped(r.dropped.begin(), r.dropped.end());
    EXPECT_TRUE(std::is_sorted(r.dropped.begin(), r.dropped.end()));
    EXPECT_EQ(dropped.size(), r.dropped.size());
    EXPECT_TRUE(std::includes(dead.begin(), dead.end(), dropped.begin(), dropped.end()));
    EXPECT_FALSE(dropped.count(1));
    if (c.segments == 1) {  // everything was merged: every dead id there was dropped
      dead.erase(1);
      EXPECT_EQ(dropped, dead);
    } else if (c.merged == 0) {
      EXPECT_TRUE(dropped.empty());
    }
    expect_reads(d, model_of(segs, dropped), lengths_of(segs, dropped), {}, 7);
  }
}

TEST(PostingsMerge, CancelledMergeReportsIt) {
  qovrim::test::TempDir dir;
  Db d(dir.file("index.sqlite"));
  d.exec("BEGIN");
  ASSERT_TRUE(succeeded(create_postings_tables(d.db)));
  d.exec("COMMIT");
  auto segs = generate({"", 9, 3, 200, Ids::Interleaved, 300, 10, 2, true, false});
  write_segments(d, segs);
  std::atomic<bool> cancel{true};
  d.exec("BEGIN");
  MergeReport r = merge_segments(d.db, {}, true, &cancel);
  EXPECT_EQ(r.error.kind, ErrorKind::Cancelled);
  d.exec("ROLLBACK");
  expect_reads(d, model_of(segs), lengths_of(segs), {}, 1);
}

// ------------------------------------------------------------ transactions

TEST(PostingsStore, RolledBackWriteLeavesNoSegment) {
  qovrim::test::TempDir dir;
  Db d(dir.file("index.sqlite"));
  d.exec("BEGIN");
  ASSERT_TRUE(succeeded(create_postings_tables(d.db)));
  d.exec("COMMIT");
  auto segs = generate({"", 11, 2, 300, Ids::Apart, 300, 10, 2, true, false});
  PostingsBuilder b;
  for (const Doc& doc : segs[0]) b.add(doc.id, doc.tokens, doc.terms);
  d.exec("BEGIN");
  auto id = b.write(d.db);
  ASSERT_TRUE(id.ok()) << id.error.message;
  d.exec("ROLLBACK");
  EXPECT_EQ(d.integer("SELECT count(*) FROM sqlite_master WHERE name GLOB 'p[0-9]*'"), 0);
  expect_reads(d, {}, {}, {kCommon}, 1);
  // The builder is empty and ready for the next segment.
  EXPECT_TRUE(b.empty());
  write_segments(d, {segs[1]});
  expect_reads(d, model_of({segs[1]}), lengths_of({segs[1]}), {}, 2);
  // Dropping leaves nothing behind.
  d.exec("BEGIN");
  ASSERT_TRUE(succeeded(drop_postings_tables(d.db)));
  d.exec("COMMIT");
  EXPECT_EQ(d.integer("SELECT count(*) FROM sqlite_master WHERE name GLOB 'p[0-9]*' OR name = 'segments'"), 0);
}

TEST(PostingsStore, DamagedListsEndTheCursorWithAFailure) {
  struct Case {
    const char* name;
    const char* row;  // the whole row of term 5 (one item)
  } cases[] = {
      {"cut short", "000305" "0A02"},                 // 3 entries, 5 bytes said, 2 there
      {"ids rising", "000203" "0A" "8001"},           // 5, then a difference of 64
      {"a count of one written", "000102" "0B01"},    // counts of one are never written
      {"bytes left over", "000103" "0A0202"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    qovrim::test::TempDir dir;
    Db d(dir.file("index.sqlite"));
    d.exec("BEGIN");
    ASSERT_TRUE(succeeded(create_postings_tables(d.db)));
    d.exec("COMMIT");
    write_segments(d, {{Doc{5, 1, {{5, 1}}}, Doc{9, 1, {{5, 1}}}}});
    d.exec(std::string("UPDATE p1 SET list = x'") + c.row + "'");  // its only row
    d.exec("BEGIN");
    PostingsReader r;
    ASSERT_TRUE(succeeded(r.open(d.db)));
    auto cur = r.cursor(5);
    for (int i = 0; i < 10 && !cur->done(); ++i) cur->next();
    EXPECT_TRUE(cur->done());
    EXPECT_EQ(r.failure().kind, ErrorKind::Damaged);
    d.exec("COMMIT");
  }
}

// A reader in its read transaction keeps what it saw while another
// connection writes and merges; a reader beside a busy writer sees whole
// states only.
TEST(PostingsStore, ReaderSeesOldOrNewStateNeverHalf) {
  qovrim::test::TempDir dir;
  std::string path = dir.file("index.sqlite");
  Db w(path), rd(path);
  w.exec("BEGIN");
  ASSERT_TRUE(succeeded(create_postings_tables(w.db)));
  w.exec("COMMIT");
  // Generation g: 40 messages holding terms 1 and 2 (2 also a long list).
  auto generation = [](int g) {
    std::vector<Doc> v;
    for (int i = 0; i < 40; ++i) v.push_back(Doc{g * 1000 + i * 7, 3, {{1, 1}, {2, static_cast<std::uint32_t>(g + 1)}}});
    return v;
  };
  auto state_of = [&](const Db& d, std::vector<std::int64_t>& ones, std::vector<std::int64_t>& twos,
                      std::vector<std::int64_t>& docs) {
    PostingsReader r;
    ASSERT_TRUE(succeeded(r.open(d.db)));
    ones.clear();
    twos.clear();
    docs.clear();
    for (auto c = r.cursor(1); !c->done(); c->next()) ones.push_back(c->doc());
    for (auto c = r.cursor(2); !c->done(); c->next()) twos.push_back(c->doc());
    auto l = r.lengths();
    ASSERT_TRUE(l.ok());
    for (auto& [id, t] : *l) docs.push_back(id);
    EXPECT_TRUE(succeeded(r.failure()));
  };
  // Whole generations 0..n-1, highest first.
  auto whole = [&](int n) {
    std::vector<std::int64_t> v;
    for (int g = n - 1; g >= 0; --g)
      for (int i = 39; i >= 0; --i) v.push_back(g * 1000 + i * 7);
    return v;
  };

  write_segments(w, {generation(0)});
  rd.exec("BEGIN");
  std::vector<std::int64_t> a, b, docs;
  state_of(rd, a, b, docs);
  EXPECT_EQ(a, whole(1));
  write_segments(w, {generation(1)});
  w.exec("BEGIN");
  ASSERT_TRUE(succeeded(merge_segments(w.db, {}, true).error));  // the table read above is dropped
  w.exec("COMMIT");
  state_of(rd, a, b, docs);
  EXPECT_EQ(a, whole(1));
  EXPECT_EQ(b, whole(1));
  rd.exec("COMMIT");
  rd.exec("BEGIN");
  state_of(rd, a, b, docs);
  EXPECT_EQ(a, whole(2));
  rd.exec("COMMIT");

  // Beside a writer adding and merging generations.
  constexpr int kGenerations = 40;
  std::thread writer([&] {
    Db ww(path);
    PostingsBuilder pb;
    for (int g = 2; g < kGenerations; ++g) {
      ww.exec("BEGIN IMMEDIATE");
      for (const Doc& doc : generation(g)) pb.add(doc.id, doc.tokens, doc.terms);
      auto id = pb.write(ww.db);
      EXPECT_TRUE(id.ok());
      if (g % 5 == 0) {
        EXPECT_TRUE(succeeded(merge_segments(ww.db, {}, g % 10 == 0).error));
      }
      ww.exec("COMMIT");
    }
  });
  for (int round = 0; round < 400; ++round) {
    rd.exec("BEGIN");
    state_of(rd, a, b, docs);
    rd.exec("COMMIT");
    ASSERT_EQ(a.size() % 40, 0u);
    int n = static_cast<int>(a.size() / 40);
    ASSERT_EQ(a, whole(n));
    ASSERT_EQ(b, a);
    std::vector<std::int64_t> asc(a.rbegin(), a.rend());
    ASSERT_EQ(docs, asc);
    if (n == kGenerations) break;
  }
  writer.join();
}

}  // namespace
