// Row ids where logs share minutes: each message takes the first free id
// from its minute's first slot on, past the id the message before it (in
// its log, ordered by minute) took, as if the rows went in one by one.
// The writer inserts many rows a statement and mends those whose ids an
// earlier log had taken; the ids must come out the same.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "search/index.h"
#include "search_fixture.h"

using namespace qovrim;
using namespace qovrim::search;

namespace {

constexpr std::int64_t kSlots = 16;

// A forum log whose n-th message (numbered from 1) is dated minutes[n-1]
// minutes after 10:00 of one day.
std::string log_at(const std::vector<int>& minutes) {
  std::string log;
  const std::string all = sj::format_zero_padded(static_cast<std::int64_t>(minutes.size()), 5);
  for (std::size_t i = 0; i < minutes.size(); ++i) {
    const int h = 10 + minutes[i] / 60, m = minutes[i] % 60;
    const std::string hm = sj::format_zero_padded(h, 2) + ":" + sj::format_zero_padded(m, 2);
    log += test::crlf({sj::format_zero_padded(static_cast<std::int64_t>(i + 1), 5) + "/" + all + " ABC01234  x  t",
                       "(01)   98/03/05 " + hm + "  ", "", "body " + std::to_string(i), ""});
  }
  return log;
}

// The ids one-by-one insertion gives, in minutes from 10:00 times kSlots:
// by log in the order read, each log's messages ordered by minute (in
// log order within one), by message number.
std::map<std::pair<std::string, int>, std::int64_t> expected_ids(
    const std::vector<std::pair<std::string, std::vector<int>>>& logs_in_order) {
  std::map<std::pair<std::string, int>, std::int64_t> out;
  std::set<std::int64_t> taken;
  for (const auto& [name, minutes] : logs_in_order) {
    std::vector<int> numbers(minutes.size());
    for (std::size_t i = 0; i < numbers.size(); ++i) numbers[i] = static_cast<int>(i + 1);
    std::stable_sort(numbers.begin(), numbers.end(), [&](int a, int b) { return minutes[a - 1] < minutes[b - 1]; });
    std::int64_t last = -1;
    for (int n : numbers) {
      std::int64_t id = std::max(minutes[n - 1] * kSlots, last + 1);
      while (taken.count(id)) ++id;
      taken.insert(id);
      out[{name, n}] = last = id;
    }
  }
  return out;
}

struct Stored {
  std::vector<std::string> sources;                          // log file names in the order read
  std::map<std::pair<std::string, int>, std::int64_t> ids;  // by log and message number
};

Stored stored_ids(const std::string& file) {
  Stored s;
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  auto name_of = [](const unsigned char* path) {
    std::string p = reinterpret_cast<const char*>(path);
    return p.substr(p.find_last_of('/') + 1);
  };
  if (sqlite3_prepare_v2(db, "SELECT path FROM sources ORDER BY id", -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) s.sources.push_back(name_of(sqlite3_column_text(st, 0)));
  sqlite3_finalize(st);
  if (sqlite3_prepare_v2(db, "SELECT s.path, m.number, m.id FROM messages m JOIN sources s ON s.id = m.source", -1,
                         &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW)
      s.ids[{name_of(sqlite3_column_text(st, 0)), std::stoi(reinterpret_cast<const char*>(sqlite3_column_text(st, 1)))}] =
          sqlite3_column_int64(st, 2);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return s;
}

TEST(SearchRowIds, LogsSharingMinutesTakeTheIdsOneByOneInsertionGives) {
  struct Case {
    const char* what;
    std::vector<int> first, second;  // minutes of the messages of two logs
  };
  auto times = [](int n, int minute) { return std::vector<int>(static_cast<std::size_t>(n), minute); };
  auto each = [](int from, int n) {
    std::vector<int> v;
    for (int i = 0; i < n; ++i) v.push_back(from + i);
    return v;
  };
  auto join = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::vector<Case> cases = {
      {"a burst in a minute the other log holds", times(5, 0), times(40, 0)},
      {"a burst past the minute's slots", times(20, 0), join(times(33, 1), times(3, 2))},
      {"one minute in a few taken, the next row's minute free", {0, 2, 4, 40}, each(0, 40)},
      {"taken slots in the middle of many statements", each(30, 10), join(each(0, 70), times(20, 35))},
      {"a log out of minute order", {1, 3}, join({3, 1, 2, 1, 0}, times(34, 3))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir{"qovrim-search-ids-"};
    test::TempDir cache{"qovrim-search-ids-cache-"};
    dir.write("FORUM1/ROOM01.TXT", log_at(c.first));
    dir.write("FORUM1/ROOM02.TXT", log_at(c.second));
    Index index;
    ASSERT_FALSE(index.open(cache.file("index.sqlite")));
    ASSERT_EQ(update_log_folder(index, dir.path()).messages,
              static_cast<std::int64_t>(c.first.size() + c.second.size()));
    index.close();
    const Stored got = stored_ids(cache.file("index.sqlite"));
    ASSERT_EQ(got.sources.size(), 2u);
    std::vector<std::pair<std::string, std::vector<int>>> logs;
    for (const std::string& name : got.sources) logs.push_back({name, name == "ROOM01.TXT" ? c.first : c.second});
    const auto want = expected_ids(logs);
    ASSERT_EQ(got.ids.size(), want.size());
    // Stored ids count from the first slot of 10:00 of that day.
    const std::int64_t base = got.ids.begin()->second - want.begin()->second;
    for (const auto& [key, id] : want) {
      auto it = got.ids.find(key);
      ASSERT_NE(it, got.ids.end()) << key.first << " #" << key.second;
      EXPECT_EQ(it->second - base, id) << key.first << " #" << key.second;
    }
  }
}

}  // namespace
