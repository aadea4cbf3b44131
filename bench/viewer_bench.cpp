// The viewer's reading side on a big log, run by hand:
//   viewer_bench LOG [WORD] [--all-pages]
// Times opening the first page (index + reply tree), reading the next page,
// showing a message, and a search for WORD (default: a text the generated
// logs never hold) over the first 500-message page; then times `grep -c -F`
// over the same bytes of that page for comparison, and prints the peak
// resident memory of the process. With --all-pages it then pages through
// the whole file and prints the mean and slowest page.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "text/cp932.h"
#include "viewer/log_index.h"

using namespace qovrim;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: viewer_bench LOG [WORD]\n");
    return 2;
  }
  std::string path = argv[1];
  bool all_pages = false;
  std::string word = sj::sjis("該当しない検索語ＺＺＺ");
  for (int i = 2; i < argc; ++i) {
    if (std::string(argv[i]) == "--all-pages")
      all_pages = true;
    else
      word = sj::sjis(argv[i]);
  }

  auto t = Clock::now();
  viewer::LogReader r(path, viewer::KIND_FORUM);
  if (r.READ_PAGE() != viewer::LogReader::Status::Ok) {
    std::fprintf(stderr, "no page: %s\n", r.error().c_str());
    return 1;
  }
  double first = ms_since(t);
  auto page_start = static_cast<std::int64_t>(r.MES[1].FPOS.get());
  auto page_end = static_cast<std::int64_t>(r.PAGEPOS.get());  // start of the next page (1 = the file ended)
  int count = r.MESCOUNT;

  // The search over the first page, as the viewer does it.
  const int kSearchRuns = 5;
  double search = 1e18;
  for (int i = 0; i < kSearchRuns; ++i) {
    r.SEARCHFROM = 1;
    viewer::LogReader::Hit hit;
    t = Clock::now();
    r.FIND_WORD(word, hit);
    search = std::min(search, ms_since(t));
    if (hit.found) std::fprintf(stderr, "note: the search text was found in message %d\n", hit.message);
  }

  // Showing a message: the middle one of the page, best of many.
  const int kShowRuns = 200;
  std::vector<std::string> lines;
  double show = 1e18;
  for (int i = 0; i < kShowRuns; ++i) {
    t = Clock::now();
    r.SHOW_MESSAGE(count / 2, lines);
    show = std::min(show, ms_since(t));
  }

  // The same page bytes for grep.
  std::string page_file = "/tmp/viewer_bench_page.txt";
  {
    std::ifstream in(path, std::ios::binary);
    in.seekg(page_start - 1);
    std::int64_t n = (page_end > 1 ? page_end : page_start) - page_start;
    if (page_end == 1) {
      in.seekg(0, std::ios::end);
      n = static_cast<std::int64_t>(in.tellg()) - (page_start - 1);
      in.seekg(page_start - 1);
    }
    std::string bytes(static_cast<std::size_t>(n), '\0');
    in.read(bytes.data(), n);
    std::ofstream(page_file, std::ios::binary).write(bytes.data(), n);
    std::ofstream("/tmp/viewer_bench_word.txt", std::ios::binary) << word << "\n";
  }
  double grep = 1e18;
  for (int i = 0; i < kSearchRuns; ++i) {
    t = Clock::now();
    int rc = std::system(("grep -c -F -f /tmp/viewer_bench_word.txt " + page_file + " > /dev/null").c_str());
    (void)rc;
    grep = std::min(grep, ms_since(t));
  }
  std::remove(page_file.c_str());
  std::remove("/tmp/viewer_bench_word.txt");

  t = Clock::now();
  bool has_next = r.next_caption;
  viewer::LogReader::Status st = viewer::LogReader::Status::Ok;
  if (has_next) st = r.READ_PAGE();
  double next = ms_since(t);

  std::printf("file %s\n", path.c_str());
  std::printf("first page: %d messages, %lld bytes, %.2f ms\n", count, static_cast<long long>(page_end > 1 ? page_end - page_start : 0), first);
  std::printf("next page: %s %.2f ms (%d messages)\n", has_next ? "read in" : "none,", next,
              st == viewer::LogReader::Status::Ok ? r.MESCOUNT : 0);
  std::printf("show message %d: %.3f ms (best of %d)\n", count / 2, show, kShowRuns);
  std::printf("search, no hit, 500-message page: %.2f ms; grep -c -F same bytes: %.2f ms (best of %d)\n", search,
              grep, kSearchRuns);
  if (all_pages && has_next) {
    int pages = 2;
    double total = next, slowest = next;
    while (r.next_caption) {
      t = Clock::now();
      if (r.READ_PAGE() != viewer::LogReader::Status::Ok) break;
      double d = ms_since(t);
      total += d;
      slowest = std::max(slowest, d);
      ++pages;
    }
    std::printf("all pages: %d pages after the first, mean %.2f ms, slowest %.2f ms, total %.1f s\n", pages - 1,
                total / (pages - 1), slowest, total / 1000);
  }
  std::printf("peak memory: %ld KB\n", peak_kb());
  return 0;
}
