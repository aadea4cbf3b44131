// The terms of the index's messages on a log folder: every log and archive
// member split into messages as the index splits them (not timed), then
// the bodies' terms gathered into a bag, message by message, in timed
// passes over the texts in memory:
//   cp932      add_cp932_terms on the body's own bytes (the build's path);
//   message    a message's whole bag as the build makes it: the body as
//              above, the title (add_text_terms in Title), the forum, ID
//              and handle keys;
//   utf-8      add_text_terms on the converted body;
//   convert    to_unicode of the body alone;
//   tokenize   tokenize() of the converted body in document mode (the
//              tokenizer the full-text table calls; the peer of the two
//              paths above, which give a term for each of its tokens).
// MB/s count the bodies' CP932 bytes. A checksum of every bag (its keys
// sorted, with their counts and the token count) is taken both ways in an
// untimed pass: the two paths must print the same.
//
// With --only NAME just that pass runs, without the checksum (for
// profiling one path, or timing it alone: once unless --runs is given).
//
// Usage: terms_bench LOGDIR [--runs N] [--only cp932|message|utf-8|convert|tokenize]

#include <sys/resource.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "mail/mail_store.h"
#include "search/fold.h"
#include "search/messages.h"
#include "search/sources.h"
#include "search/terms.h"
#include "search/tokenizer.h"

using namespace qovrim;

namespace {

double cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

struct Body {
  std::string raw, utf8;
  std::string title, id, handle, forum;  // UTF-8
};

// The message bodies of the folder: live logs, members of archives, mails
// of the mail stores.
std::vector<Body> load(const std::string& logdir) {
  std::vector<Body> out;
  std::string forum;
  auto add = [&](const search::Record& r) { out.push_back({r.raw, r.body, r.title, r.id, r.handle, forum}); };
  for (const search::Source& s : search::collect_sources(logdir, {})) {
    forum = search::to_unicode(s.forum);
    if (s.kind == search::SourceKind::Log) {
      if (auto text = fs::read_all(s.path)) search::split_log(*text, s.logkind, add);
    } else if (s.kind == search::SourceKind::Archive) {
      lzh::ArchiveReader a;
      if (!a.open(s.path)) continue;
      for (std::size_t i = 0; i < a.members().size(); ++i) {
        lzh::StringSink sink;
        if (a.extract(i, &sink).ok()) search::split_log(sink.data, s.logkind, add);
      }
    } else {
      mail::StoreRead store = mail::read_mail_store(s.path, s.text_path);
      for (const mail::Mail& m : store.store.mails) add(search::plain_record(m.text));
    }
  }
  return out;
}

struct Sum {
  std::uint64_t h = 14695981039346656037ull;
  void number(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) h = (h ^ ((v >> (8 * i)) & 0xFF)) * 1099511628211ull;
  }
};

enum class Path { Cp932, Utf8 };

std::uint64_t checksum(const std::vector<Body>& bodies, Path path, std::uint64_t& terms) {
  Sum sum;
  search::TermBag bag;
  std::vector<search::TermCount> sorted;
  terms = 0;
  for (const Body& b : bodies) {
    bag.clear();
    if (path == Path::Cp932) search::add_cp932_terms(b.raw, search::Space::Any, bag);
    else search::add_text_terms(b.utf8, search::Space::Any, bag);
    sorted.assign(bag.terms().begin(), bag.terms().end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& x, const auto& y) { return x.key < y.key; });
    sum.number(bag.tokens);
    sum.number(sorted.size());
    for (const search::TermCount& t : sorted) {
      sum.number(t.key);
      sum.number(t.count);
    }
    terms += sorted.size();
  }
  return sum.h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: terms_bench LOGDIR [--runs N]\n");
    return 2;
  }
  int runs = 0;
  std::string only;
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
    if (a == "--only" && i + 1 < argc) only = argv[++i];
  }
  if (runs <= 0) runs = only.empty() ? 3 : 1;
  double t0 = cpu_seconds();
  const std::vector<Body> bodies = load(argv[1]);
  std::int64_t raw_bytes = 0, utf8_bytes = 0;
  for (const Body& b : bodies) {
    raw_bytes += static_cast<std::int64_t>(b.raw.size());
    utf8_bytes += static_cast<std::int64_t>(b.utf8.size());
  }
  std::printf("bodies      %zu, %.1f MB CP932 (%.1f MB UTF-8), split in %.2f s CPU\n", bodies.size(),
              static_cast<double>(raw_bytes) / 1e6, static_cast<double>(utf8_bytes) / 1e6, cpu_seconds() - t0);

  std::uint64_t terms_cp932 = 0, terms_utf8 = 0, sum_cp932 = 0, sum_utf8 = 0;
  if (only.empty()) {
    sum_cp932 = checksum(bodies, Path::Cp932, terms_cp932);
    sum_utf8 = checksum(bodies, Path::Utf8, terms_utf8);
    std::printf("checksum    cp932 %016llx (%llu terms), utf-8 %016llx (%llu terms): %s\n",
              static_cast<unsigned long long>(sum_cp932), static_cast<unsigned long long>(terms_cp932),
              static_cast<unsigned long long>(sum_utf8), static_cast<unsigned long long>(terms_utf8),
                sum_cp932 == sum_utf8 ? "equal" : "DIFFERENT");
  }

  auto timed = [&](const char* name, auto&& each) {
    if (!only.empty() && only != name) return;
    double best = 1e30;
    std::uint64_t seen = 0;
    for (int run = 0; run < runs; ++run) {
      seen = 0;
      const double t = cpu_seconds();
      for (const Body& b : bodies) seen += each(b);
      best = std::min(best, cpu_seconds() - t);
    }
    std::printf("%-11s %.3f s CPU (best of %d): %.1f MB/s, %.2f ns/B  [%llu]\n", name, best, runs,
                static_cast<double>(raw_bytes) / 1e6 / best, best * 1e9 / static_cast<double>(raw_bytes),
                static_cast<unsigned long long>(seen));
  };
  search::TermBag bag;
  timed("cp932", [&](const Body& b) {
    bag.clear();
    search::add_cp932_terms(b.raw, search::Space::Any, bag);
    return bag.tokens;
  });
  timed("message", [&](const Body& b) {
    bag.clear();
    search::add_cp932_terms(b.raw, search::Space::Any, bag);
    search::add_text_terms(b.title, search::Space::Title, bag);
    if (!b.forum.empty()) bag.add(search::field_key(search::Field::Forum, b.forum));
    if (!b.id.empty()) bag.add(search::field_key(search::Field::Id, b.id));
    if (!b.handle.empty()) bag.add(search::field_key(search::Field::Handle, b.handle));
    return bag.terms().size();
  });
  timed("utf-8", [&](const Body& b) {
    bag.clear();
    search::add_text_terms(b.utf8, search::Space::Any, bag);
    return bag.tokens;
  });
  timed("convert", [&](const Body& b) { return search::to_unicode(b.raw).size(); });
  timed("tokenize", [&](const Body& b) {
    std::uint64_t n = 0;
    search::tokenize(b.utf8, false, [&](const search::Token&) { ++n; });
    return n;
  });
  return sum_cp932 == sum_utf8 ? 0 : 1;
}
