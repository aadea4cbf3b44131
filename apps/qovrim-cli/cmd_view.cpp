// qovrim-cli view: what the viewer shows for a log, as text.
//
//   view FILE [--kind forum|hp|mail] [--tree] [--page N] [--message K] [--search TEXT]
//
// Without options it prints the title list of the first page (sorted by row
// text, as the list sorts them); --tree prints the reply tree instead;
// --page N reads pages 1..N and shows page N; --message K prints the lines
// of message K of the page (its index in file order, as the lists' item
// data); --search TEXT prints the first hit from message K (or 1) on, the
// matching line marked with ">". A mail file (--kind mail) shows its first
// line as the list row and its other lines as the message.

#include <algorithm>
#include <cstdio>
#include <iostream>

#include "cli.h"
#include "text/cp932.h"
#include "viewer/log_index.h"
#include "viewer/messages.h"

namespace {

using namespace qovrim;

void print(const std::string& cp932) { std::cout << sj::to_utf8_lossy(cp932) << '\n'; }

bool parse_positive(const std::string& text, int* out) {
  if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  *out = std::stoi(text);
  return *out >= 1;
}

int run_view(cli::Context& ctx) {
  auto& args = ctx.args;
  const auto kind_option = cli::take_option(args, "--kind");
  const std::string kind_text = kind_option ? *kind_option : "forum";
  bool want_tree = cli::take_flag(args, "--tree");
  const auto page_option = cli::take_option(args, "--page");
  const auto message_option = cli::take_option(args, "--message");
  const auto search_option = cli::take_option(args, "--search");
  const bool want_page = page_option.ok(), want_message = message_option.ok(), want_search = search_option.ok();
  const std::string page_text = want_page ? *page_option : "", message_text = want_message ? *message_option : "",
                    search_text = want_search ? *search_option : "";
  if (args.size() != 1) return cli::fail("usage: view FILE [--kind forum|hp|mail] [--tree] [--page N] [--message K] [--search TEXT]", 2);

  int kind = viewer::KIND_FORUM;
  if (kind_text == "forum") kind = viewer::KIND_FORUM;
  else if (kind_text == "hp") kind = viewer::KIND_HP;
  else if (kind_text == "mail") kind = viewer::KIND_PLAIN;
  else return cli::fail("--kind takes forum, hp or mail", 2);
  int page = 1, message = 0;
  if (want_page && !parse_positive(page_text, &page)) return cli::fail("--page takes a page number from 1", 2);
  if (want_message && !parse_positive(message_text, &message)) return cli::fail("--message takes a message number from 1", 2);
  auto path = sj::from_utf8(args[0]);
  if (!path.ok) return cli::fail("the file name has characters that Shift-JIS cannot hold: " + args[0], 2);
  std::string word;
  if (want_search) {
    auto w = sj::from_utf8(search_text);
    if (!w.ok) return cli::fail("the search text has characters that Shift-JIS cannot hold", 2);
    word = w.text;
  }

  viewer::LogReader reader(path.text, kind);
  if (kind == viewer::KIND_PLAIN) {
    std::vector<std::string> lines;
    if (reader.READ_PLAIN(lines) != viewer::LogReader::Status::Ok) return cli::fail(reader.error());
    if (want_search) return cli::fail(viewer::MSG_WORD_NOT_FOUND);
    if (want_message) {
      for (const auto& l : lines) print(l);
    } else {
      for (const auto& r : want_tree ? reader.tree : reader.titles) print(r.text);
    }
    return 0;
  }

  for (int p = 1; p <= page; ++p) {
    auto st = reader.READ_PAGE();
    if (st == viewer::LogReader::Status::Failed) return cli::fail(reader.error());
    if (st == viewer::LogReader::Status::NoMessages) return cli::fail(viewer::MSG_NO_LOG);
  }

  if (want_search) {
    if (word.empty()) return cli::fail("the search text is empty", 2);
    reader.SEARCHFROM = want_message ? message : 1;
    viewer::LogReader::Hit hit;
    if (reader.FIND_WORD(word, hit) != viewer::LogReader::Status::Ok) return cli::fail(viewer::MSG_WORD_NOT_FOUND);
    if (!hit.found) return cli::fail(viewer::MSG_WORD_NOT_FOUND);
    std::cout << "message " << hit.message << " line " << (hit.selected + 1) << '\n';
    for (std::size_t i = 0; i < hit.lines.size(); ++i)
      std::cout << (static_cast<int>(i) == hit.selected ? "> " : "  ") << sj::to_utf8_lossy(hit.lines[i]) << '\n';
    return 0;
  }
  if (want_message) {
    if (message > reader.MESCOUNT) return cli::fail("the page has " + std::to_string(reader.MESCOUNT) + " messages");
    std::vector<std::string> lines;
    if (reader.SHOW_MESSAGE(message, lines) != viewer::LogReader::Status::Ok) return cli::fail(reader.error());
    for (const auto& l : lines) print(l);
    return 0;
  }
  if (want_tree) {
    for (const auto& r : reader.tree) print(r.text);
  } else {
    auto rows = reader.titles;
    std::stable_sort(rows.begin(), rows.end(), [](const viewer::Row& a, const viewer::Row& b) { return a.text < b.text; });
    for (const auto& r : rows) print(r.text);
  }
  return 0;
}

qovrim::cli::Registrar r{{"view", "view FILE [--kind forum|hp|mail] [--tree] [--page N] [--message K] [--search TEXT]", run_view,
    "Prints what the viewer shows for a log. Without options the title list of the\n"
    "first page; --tree the reply tree instead; --page N reads pages 1..N and shows\n"
    "page N; --message K the lines of message K of the page; --search TEXT the first\n"
    "hit from message K (or 1) on, the matching line marked with \">\". --kind tells\n"
    "a forum log (default), an HP log or a mail file apart.\n"}};

}  // namespace
