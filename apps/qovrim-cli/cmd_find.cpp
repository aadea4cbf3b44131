// qovrim-cli find WORDS [--forum F] [--id ID] [--handle H] [--since
// YYYY-MM-DD] [--until YYYY-MM-DD] [--title] [--rank] [--limit N] [--json]
// [--index FILE]: searches every message of the log folder's logs, archives
// and mail (the index is brought up to date first). One line per hit: date,
// forum, archive:member (or log), number, ID, handle, title, snippet with
// the hit in [ ].

#include <cstdio>
#include <iostream>
#include <string>

#include "cli.h"
#include "cli_support.h"
#include "search/index.h"

namespace {

using namespace qovrim;

// The snippet on one line, hits in [ ].
std::string plain_snippet(const std::string& s, const char* open, const char* close) {
  std::string out;
  for (char c : s) {
    if (c == search::HIT_BEGIN) out += open;
    else if (c == search::HIT_END) out += close;
    else if (c == '\n' || c == '\r') out += ' ';
    else out += c;
  }
  return out;
}

int run_find(cli::Context& ctx) {
  search::Query q;
  std::string file;
  bool json = cli::take_flag(ctx.args, "--json");
  q.title_only = cli::take_flag(ctx.args, "--title");
  q.by_relevance = cli::take_flag(ctx.args, "--rank");
  for (auto [name, into] : {std::pair{"--index", &file}, std::pair{"--forum", &q.forum}, std::pair{"--id", &q.id},
                            std::pair{"--handle", &q.handle}, std::pair{"--since", &q.since},
                            std::pair{"--until", &q.until}})
    if (auto value = cli::take_option(ctx.args, name)) *into = std::move(*value);
  if (const auto limit = cli::take_option(ctx.args, "--limit")) {
    try {
      q.limit = std::stoi(*limit);
    } catch (...) {
      q.limit = 0;
    }
    if (q.limit <= 0) return cli::fail("--limit wants a number above 0", 2);
  }
  for (const std::string* d : {&q.since, &q.until})
    if (!d->empty() && !search::is_query_date(*d)) return cli::fail("dates are written YYYY-MM-DD: " + *d, 2);
  for (const std::string& w : ctx.args) {
    if (w.rfind("--", 0) == 0) return cli::fail("unknown option: " + w, 2);
    q.words += (q.words.empty() ? "" : " ") + (w.find(' ') != std::string::npos ? "\"" + w + "\"" : w);
  }
  if (q.words.empty())
    return cli::fail("usage: find WORDS [--forum F] [--id ID] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--title] "
                     "[--limit N] [--json]",
                     2);
  if (auto why = cli::logdir_problem(ctx.logdir)) return cli::fail(*why);
  if (file.empty()) file = search::default_index_path(ctx.logdir);
  search::Index index;
  if (auto e = index.open(file)) return cli::fail(e.message);
  search::UpdateReport r = search::update_log_folder(index, ctx.logdir);
  for (const std::string& d : r.damaged) std::fprintf(stderr, "qovrim-cli: damaged, skipped: %s\n", d.c_str());
  // What the index held before is still searched.
  if (r.error) std::fprintf(stderr, "qovrim-cli: search index not updated: %s\n", r.error.message.c_str());
  auto found = index.find(q);
  if (!found) return cli::fail(found.error.message);
  nlohmann::ordered_json hits = nlohmann::ordered_json::array();
  for (const search::Hit& h : found->hits) {
    std::string where = cli::u8(h.path) + (h.member.empty() ? "" : ":" + cli::u8(h.member));
    if (json) {
      hits.push_back({{"date", h.date}, {"time", h.time}, {"forum", h.forum}, {"path", cli::u8(h.path)},
                      {"member", cli::u8(h.member)}, {"offset", h.offset}, {"length", h.length},
                      {"number", h.number}, {"id", h.id}, {"handle", h.handle}, {"title", h.title},
                      {"reference", h.reference}, {"snippet", plain_snippet(h.snippet, "[", "]")}});
    } else {
      std::printf("%s %s  %s  %s  %s  %s  %s  %s  %s\n", h.date.c_str(), h.time.c_str(), h.forum.c_str(),
                  where.c_str(), h.number.c_str(), h.id.c_str(), h.handle.c_str(), h.title.c_str(),
                  plain_snippet(h.snippet, "[", "]").c_str());
    }
  }
  // Past the cap the count stops: "1000+ hits", "more": true.
  if (json)
    std::cout << cli::json_line({{"total", found->total}, {"more", found->more}, {"hits", std::move(hits)}});
  else
    std::fprintf(stderr, "%lld%s hits\n", static_cast<long long>(found->total), found->more ? "+" : "");
  return 0;
}

cli::Registrar reg{{"find",
                    "find WORDS [--forum F] [--id ID] [--since YYYY-MM-DD] [--until YYYY-MM-DD] [--title] [--rank] "
                    "[--limit N] [--json] [--index FILE]   search every message",
                    run_find}};

}  // namespace
