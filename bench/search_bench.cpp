// The search index on a big log folder: full build (log text per second on
// one core, peak memory, index size against the text), an update with
// nothing changed and after one new archive, and the query kinds (median
// and slowest of repeated runs, 100 hits each). With --extract DIR it also
// takes every log out of the archives into DIR converted to UTF-8, timed,
// for grep and ripgrep to search side by side (bench/run_search_bench.sh).
//
// With --queries-only the index file is kept as it is and only the queries
// run (to time queries again without building again).
//
// Usage: search_bench LOGDIR INDEXFILE [--extract DIR] [--runs N] [--queries-only]

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "search/fold.h"
#include "search/index.h"
#include "search/sources.h"

using namespace qovrim;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// A path made absolute, without "." or ".." or a trailing separator.
std::string absolute(const char* p) {
  std::filesystem::path a = std::filesystem::absolute(p).lexically_normal();
  if (!a.has_filename() && a.has_parent_path() && a != a.root_path()) a = a.parent_path();
  return a.string();
}

std::int64_t file_size(const std::string& p) {
  std::error_code ec;
  auto n = std::filesystem::file_size(p, ec);
  return ec ? 0 : static_cast<std::int64_t>(n);
}

// Takes every member of every archive (and every live log) out, as UTF-8.
void extract_all(const std::vector<search::Source>& sources, const std::string& dir) {
  auto t = Clock::now();
  std::int64_t bytes = 0;
  int n = 0;
  std::filesystem::create_directories(dir);
  for (const search::Source& s : sources) {
    auto write = [&](const std::string& text) {
      std::ofstream(dir + "/" + std::to_string(++n) + ".txt", std::ios::binary) << search::to_unicode(text);
      bytes += static_cast<std::int64_t>(text.size());
    };
    if (s.kind == search::SourceKind::Log) {
      if (auto text = fs::read_all(s.path)) write(*text);
    } else if (s.kind == search::SourceKind::Archive) {
      lzh::ArchiveReader a;
      a.open(s.path);
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        lzh::StringSink sink;
        if (!a.extract(i, &sink)) write(sink.data);
      }
    }
  }
  double sec = since(t);
  std::printf("extract+convert  %d files, %.1f MB CP932 in %.2f s (%.1f MB/s)\n", n, static_cast<double>(bytes) / 1e6, sec,
              static_cast<double>(bytes) / 1e6 / sec);
}

// The full build, an update with nothing changed and one after a log was
// added to the biggest archive.
void build_and_update(search::Index& index, const std::string& logdir, const std::string& file,
                      const std::string& extract, const char* argv0) {
  auto sources = search::collect_sources(logdir, {});
  // Taken out in a process of its own: the biggest member decoded and
  // converted whole would otherwise be the peak memory reported for the
  // build.
  if (!extract.empty()) {
    std::fflush(stdout);
    if (pid_t child = fork(); child == 0) {
      extract_all(sources, extract);
      std::fflush(stdout);
      _exit(0);
    } else if (child > 0) {
      int status = 0;
      waitpid(child, &status, 0);
    } else {
      extract_all(sources, extract);
    }
  }

  auto t = Clock::now();
  double cpu0 = cpu_seconds();
  search::UpdateReport r = index.update(sources);
  double build = since(t), build_cpu = cpu_seconds() - cpu0;
  const std::int64_t build_bytes = r.bytes;
  if (r.error) std::printf("full build failed: %s\n", r.error.message.c_str());
  std::int64_t size = file_size(file) + file_size(file + "-wal");
  std::printf("full build       %d sources, %lld messages, %.1f MB text in %.2f s: %.1f MB/s; peak %ld MB\n",
              r.read, static_cast<long long>(r.messages), static_cast<double>(r.bytes) / 1e6, build,
              static_cast<double>(r.bytes) / 1e6 / build, peak_kb() / 1024);
  // The machine may be shared: the process's own CPU time says what one
  // core needs.
  std::printf("full build CPU   %.2f s (user + system): %.1f MB/s\n", build_cpu,
              static_cast<double>(r.bytes) / 1e6 / build_cpu);
  std::printf("index size       %.1f MB = %.2f x the log text\n", static_cast<double>(size) / 1e6,
              static_cast<double>(size) / static_cast<double>(r.bytes));

  t = Clock::now();
  r = index.update(search::collect_sources(logdir, {}));
  std::printf("update, nothing changed   %.3f s (%d unchanged)\n", since(t), r.unchanged);
  // One organizing run: a new log added to the biggest archive (with
  // qovrim-lha, as the run does), then the update.
  std::string biggest;
  for (const auto& s : sources)
    if (s.kind == search::SourceKind::Archive && (biggest.empty() || file_size(s.path) > file_size(biggest))) biggest = s.path;
  if (!biggest.empty()) {
    lzh::ArchiveReader a;
    a.open(biggest);
    lzh::StringSink first;
    if (!a.members().empty() && !a.extract(0, &first)) {
      std::string dir = std::filesystem::path(file).parent_path().string() + "/search-bench-new";
      std::filesystem::create_directories(dir);
      std::ofstream(dir + "/BENCHNEW.LOG", std::ios::binary) << first.data;
      // The archive is put back as it was afterwards, so that the corpus
      // stays the same from run to run.
      const std::string saved = dir + "/saved.lzh";
      std::filesystem::copy_file(biggest, saved, std::filesystem::copy_options::overwrite_existing);
      std::filesystem::last_write_time(saved, std::filesystem::last_write_time(biggest));
      std::string lha = std::filesystem::absolute(argv0).parent_path().string() + "/qovrim-lha";
      std::string cmd = "cd '" + dir + "' && QOVRIM_LHA_LOCK='" + dir + "/lock' '" + lha + "' a '" + biggest +
                        "' BENCHNEW.LOG >/dev/null";
      if (std::system(cmd.c_str()) == 0) {
        t = Clock::now();
        cpu0 = cpu_seconds();
        r = index.update(search::collect_sources(logdir, {}));
        const double wall = since(t), cpu = cpu_seconds() - cpu0;
        // What reading the new text costs at the full build's own rate,
        // and what the update took beyond it.
        const double reading = static_cast<double>(r.bytes) / (static_cast<double>(build_bytes) / build_cpu);
        std::printf("update, one log added to the biggest archive   %.3f s wall, %.3f s CPU (%d read, %.1f MB text; "
                    "reading it at the build's CPU rate %.2f s, beyond that %.2f s CPU, %.2f s wall)%s\n",
                    wall, cpu, r.read, static_cast<double>(r.bytes) / 1e6, reading, cpu - reading, wall - reading,
                    r.error ? (" error: " + r.error.message).c_str() : "");
      }
      std::error_code ec;
      std::filesystem::rename(saved, biggest, ec);
      if (ec) std::fprintf(stderr, "could not put %s back: %s\n", biggest.c_str(), ec.message().c_str());
      std::filesystem::remove_all(dir);
    }
  }

}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: search_bench LOGDIR INDEXFILE [--extract DIR] [--runs N]\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Absolute paths: the update after a new member runs the archiver in a
  // folder of its own, and the sources keep the paths they were given.
  std::string logdir = absolute(argv[1]), file = absolute(argv[2]), extract;
  int runs = 21;
  bool queries_only = false;
  for (int i = 3; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--queries-only") queries_only = true;
    if (a == "--extract" && i + 1 < argc) extract = absolute(argv[++i]);
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
  }
  if (!queries_only) {
    std::filesystem::remove(file);
    std::filesystem::remove(file + "-wal");
    std::filesystem::remove(file + "-shm");
  }
  search::Index index;
  if (auto e = index.open(file)) {
    std::fprintf(stderr, "%s\n", e.message.c_str());
    return 1;
  }
  if (!queries_only) build_and_update(index, logdir, file, extract, argv[0]);
  struct Q {
    const char* label;
    const char* words;
    const char* forum;
  } queries[] = {
      {"1 character", "話", ""},        {"1 character, forum", "話", "FGAME"},
      {"2 characters", "東京", ""},     {"2 characters, common", "会議", ""},
      {"2 characters, forum", "会議", "FGAME"},
      {"3 characters", "ゲーム", ""},    {"two words", "ゲーム 会議", ""},
      {"phrase", "\"よろしくお願いします\"", ""}, {"phrase, forum", "\"よろしくお願いします\"", "FGAME"},
      {"rare word", "zeta", ""},
  };
  std::printf("%-22s %8s %10s %10s\n", "query (100 hits)", "hits", "median ms", "slowest ms");
  for (const Q& q : queries) {
    search::Query sq;
    sq.words = q.words;
    sq.forum = q.forum;
    sq.limit = 100;
    if (const char* cap = std::getenv("SEARCH_BENCH_CAP")) sq.count_cap = std::atoi(cap);
    std::vector<double> ms;
    std::int64_t total = 0;
    bool more = false;
    for (int i = 0; i < runs; ++i) {
      auto t0 = Clock::now();
      auto f = index.find(sq);
      ms.push_back(since(t0) * 1000);
      if (f) total = f->total, more = f->more;
    }
    std::sort(ms.begin(), ms.end());
    std::string hits = std::to_string(total) + (more ? "+" : "");
    std::printf("%-22s %8s %10.1f %10.1f\n", q.label, hits.c_str(), ms[ms.size() / 2], ms.back());
  }
  std::printf("peak memory      %ld MB\n", peak_kb() / 1024);
  return 0;
}
