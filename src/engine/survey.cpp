#include "engine/survey.h"

#include <algorithm>
#include <limits>

#include "engine/history.h"
#include "engine/page.h"
#include "engine/saved_table.h"
#include "engine/table_support.h"
#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::engine {

namespace {

// Folders of the log folder that are never forums.
constexpr const char* NOT_FORUMS[] = {"DOWNLOAD", "UPLOAD", "MAIL", "BILL", "NEW", "CLIP"};

bool byte_less(const std::string& a, const std::string& b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  });
}

// An error inside one forum: the system's text, and for the access and
// path errors three blanks and the forum name.
void report_forum_error(Services& services, const fs::Error& e, const std::string& forum) {
  std::string text = e.message;
  if (e.kind == fs::ErrorKind::PathFileAccess || e.kind == fs::ErrorKind::PathNotFound)
    text += "   " + sj::to_utf8_lossy(forum);
  services.dialogs.tell(text);
}

struct Listed {
  std::string name;
  std::int16_t flag = 1;
  std::string cfile;
  std::int32_t len = 0;
};

// Could a page line of the saved table that could not be read be a line of
// this forum? Its text begins with the forum's name and a ";", or is cut
// short inside them. A forum is held on any doubt: holding only means that
// its logs wait, unmarked, until the user marks them.
bool fault_may_be_of(const SAVEDFAULT& f, const std::string& forum) {
  const std::string head = forum + ";";
  if (f.text.empty()) return false;
  return f.text.rfind(head, 0) == 0 || head.rfind(f.text, 0) == 0;
}

// The faults among the saved pages that the survey searches (1..PAGECOUNT
// as the file counts them).
std::vector<const SAVEDFAULT*> searched_faults(const SharedState& state) {
  std::vector<const SAVEDFAULT*> out;
  const int saved = std::clamp<int>(state.PAGECOUNT, 0, MAXPAGE);
  for (const auto& f : state.SAVEDFAULTS)
    if (f.line - 2 >= 1 && f.line - 2 <= saved) out.push_back(&f);
  return out;
}

bool forum_is_held(const SharedState& state, const std::string& forum) {
  auto faults = searched_faults(state);
  return std::any_of(faults.begin(), faults.end(), [&](const SAVEDFAULT* f) { return fault_may_be_of(*f, forum); });
}

// A message with a list under it, at most 20 items shown.
std::string listed(const char* heading, const std::vector<std::string>& items) {
  std::string text = heading;
  text += "\n";
  const std::size_t shown = std::min<std::size_t>(items.size(), 20);
  for (std::size_t i = 0; i < shown; ++i) text += "\n" + items[i];
  if (items.size() > shown) text += std::string("\n") + MSG_MORE_ITEMS + std::to_string(items.size() - shown) + MSG_ITEMS;
  return text;
}

std::string left_out_message(const std::vector<std::string>& names) { return listed(MSG_NAMES_LEFT_OUT, names); }

// A name the survey leaves out of the table, for the list of left-out names.
std::string left_out(const std::string& forum_shown, const std::string& name_shown, const std::string& why) {
  const std::string where = forum_shown.empty() ? name_shown : forum_shown + fs::separator() + name_shown;
  return where + "（" + why + "）";
}

SurveyResult scan_forum(SharedState& state, Services& services, int& page_index, const std::string& forum_name,
                        std::vector<std::string>& unlisted);

}  // namespace

void FIND_SAVED(const SharedState& state, const std::string& forum, const std::string& file,
                std::int16_t& flag, std::string& folder, std::string& name,
                const std::string& forum_folder_path) {
  const int saved = std::clamp<int>(state.PAGECOUNT, 0, MAXPAGE);
  for (int i = 1; i <= saved; ++i) {
    const FORUMPAGE& p = state.SAVEDPAGES[i];
    if (p.FORUM != forum) continue;
    folder = p.COPYDIR;
    const int rows = std::clamp<int>(p.RCOUNT, 0, ROWS_PER_PAGE);
    for (int j = 1; j <= rows; ++j) {
      if (p.RNAME[j] == file) {
        flag = p.HOZON[j];
        name = p.CFILE[j];
        return;
      }
    }
  }
  flag = 1;
  if (sj::trim(folder).empty()) folder = forum_folder_path;
  name = cfile_field(sj::rtrim(sj::left(forum, CFILE_CHARS)));
}

SurveyResult SCAN_FORUM(SharedState& state, Services& services, int& page_index, const std::string& forum_name) {
  std::vector<std::string> unlisted;
  SurveyResult r = scan_forum(state, services, page_index, forum_name, unlisted);
  if (!unlisted.empty()) services.dialogs.tell(left_out_message(unlisted));
  return r;
}

namespace {

// The logs of one forum folder, listed for its pages: names, save marks,
// archive names, lengths, and the save folder its first log names.
class ForumListing {
 public:
  ForumListing(SharedState& state, Services& services, const std::string& forum, std::vector<std::string>& unlisted)
      : state_(state),
        services_(services),
        forum_(forum),
        folder_path_(forum_folder(state, forum)),
        held_(forum_is_held(state, forum)),
        unlisted_(unlisted) {}

  // Adds the logs that match `pattern`; false after a folder error has been
  // reported.
  bool take(const std::string& pattern) {
    auto l = fs::list(folder_path_, pattern, fs::EntryKind::Files);
    if (l.error) {
      report_forum_error(services_, l.error, forum_);
      return false;
    }
    for (const auto& n : l.skipped_names) unlisted_.push_back(left_out(shown_name(forum_), n, MSG_NOT_CP932));
    for (const auto& n : l.names) {
      // A name the saved table cannot hold would shift the fields of its
      // line there: the log stays out of the table, untouched.
      if (fs::Error why = field_problem(n)) {
        unlisted_.push_back(left_out(shown_name(forum_), shown_name(n), why.message));
        continue;
      }
      Listed e;
      e.name = n;
      FIND_SAVED(state_, forum_, n, e.flag, folder_, e.cfile, folder_path_);
      if (held_) e.flag = 0;
      if (first_) {
        save_folder_ = folder_;
        first_ = false;
      }
      auto len = fs::length(fs::join(folder_path_, n));
      if (!len) {
        report_forum_error(services_, len.error, forum_);
        return false;
      }
      e.len = static_cast<std::int32_t>(std::min<std::uint64_t>(*len, std::numeric_limits<std::int32_t>::max()));
      entries_.push_back(std::move(e));
    }
    return true;
  }

  void sort_by_name() {
    std::sort(entries_.begin(), entries_.end(), [](const Listed& a, const Listed& b) { return byte_less(a.name, b.name); });
  }

  const std::vector<Listed>& entries() const { return entries_; }
  const std::string& save_folder() const { return save_folder_; }
  bool held() const { return held_; }

 private:
  SharedState& state_;
  Services& services_;
  const std::string& forum_;
  const std::string folder_path_;
  const bool held_;
  std::vector<std::string>& unlisted_;
  std::vector<Listed> entries_;
  std::string folder_;  // kept from one FIND_SAVED call to the next
  std::string save_folder_;
  bool first_ = true;
};

// Puts the listed logs on pages after `page_index`, ROWS_PER_PAGE a page;
// `page_index` ends on the forum's last page.
SurveyResult fill_pages(SharedState& state, Services& services, int& page_index, const std::string& forum,
                        const ForumListing& listing) {
  const std::vector<Listed>& entries = listing.entries();
  const int n = static_cast<int>(entries.size());
  if (page_index >= MAXPAGE) {
    services.dialogs.tell(MSG_TOO_MANY_PAGES1);
    return SurveyResult::TooManyPages1;
  }
  ++page_index;
  int filled = 0;  // pages already filled for this forum
  state.PAGES[page_index].FORUM = forum;
  state.PAGES[page_index].RCOUNT = static_cast<std::int16_t>(std::min(n, 32767));
  for (int b = 1; b <= n; ++b) {
    if (b % ROWS_PER_PAGE == 1 && b > ROWS_PER_PAGE) {
      state.PAGES[page_index].RCOUNT = ROWS_PER_PAGE;
      if (page_index >= MAXPAGE) {
        services.dialogs.tell(MSG_TOO_MANY_PAGES2);
        return SurveyResult::TooManyPages2;
      }
      ++filled;
      ++page_index;
      state.PAGES[page_index].FORUM = forum;
      state.PAGES[page_index].RCOUNT = static_cast<std::int16_t>(std::min(n - ROWS_PER_PAGE * filled, 32767));
    }
    const int s = b - ROWS_PER_PAGE * filled;
    FORUMPAGE& p = state.PAGES[page_index];
    const Listed& e = entries[static_cast<std::size_t>(b - 1)];
    p.RNAME[s] = e.name;
    p.HOZON[s] = e.flag;
    p.HELD[s] = listing.held();
    p.CFILE[s] = e.cfile;
    p.RLEN[s] = e.len;
    p.COPYDIR = copydir_field(listing.save_folder());
  }
  return SurveyResult::Done;
}

SurveyResult scan_forum(SharedState& state, Services& services, int& page_index, const std::string& forum_name,
                        std::vector<std::string>& unlisted) {
  const std::string forum = sj::rtrim(forum_name);
  const bool board = is_board(forum);
  ForumListing listing(state, services, forum, unlisted);
  // Rooms first in name order, then the other logs of the forum as listed.
  if (!listing.take(board ? "*.TXT" : "ROOM*.TXT")) return SurveyResult::Done;
  listing.sort_by_name();
  if (!board && !listing.take("OR*.TXT")) return SurveyResult::Done;
  return fill_pages(state, services, page_index, forum, listing);
}

}  // namespace

std::vector<std::string> combo_entries(const SharedState& state) {
  std::vector<std::string> out;
  for (int i = 1; i <= state.PAGECOUNT && i <= MAXPAGE; ++i) out.push_back(state.PAGES[i].FORUM);
  return out;
}

SurveyOutcome SURVEY(SharedState& state, Services& services, const std::array<bool, ROWS_PER_PAGE>& boxes) {
  SurveyOutcome out;
  services.progress.busy(true);
  for (auto& n : state.FORUMNAMES) n = LAST_NAME;
  for (auto& p : state.PAGES) p = blank_page();
  LOAD_SAVED(state);
  state.FORUMCOUNT = 0;
  state.SURVEYED = 1;

  std::vector<std::string> unlisted;
  auto l = fs::list(state.LOGDIR, "*", fs::EntryKind::Folders);
  if (l.error) services.dialogs.tell(l.error.message);
  for (const auto& n : l.skipped_names)
    if (n.find('.') == std::string::npos) unlisted.push_back(left_out("", n, MSG_NOT_CP932));
  for (const auto& name : l.names) {
    if (std::any_of(std::begin(NOT_FORUMS), std::end(NOT_FORUMS),
                    [&](const char* skip) { return sj::equals_nocase(name, skip); }))
      continue;
    if (name.find('.') != std::string::npos) continue;
    if (fs::Error why = field_problem(name)) {
      unlisted.push_back(left_out("", shown_name(name), why.message));
      continue;
    }
    if (state.FORUMCOUNT >= MAXFORUM - 1) {
      services.dialogs.tell(MSG_TOO_MANY_FORUMS);
      services.progress.busy(false);
      out.result = SurveyResult::TooManyForums;
      return out;
    }
    ++state.FORUMCOUNT;
    state.FORUMNAMES[static_cast<std::size_t>(state.FORUMCOUNT)] = sj::rtrim(name);
  }
  std::sort(state.FORUMNAMES.begin() + 1, state.FORUMNAMES.begin() + 1 + state.FORUMCOUNT, byte_less);

  int page_index = 0;
  for (int i = 1; i <= state.FORUMCOUNT; ++i) {
    const std::string& forum = state.FORUMNAMES[static_cast<std::size_t>(i)];
    SurveyResult r = scan_forum(state, services, page_index, forum, unlisted);
    if (survey_is_fatal(r)) {
      services.progress.busy(false);
      out.result = r;
      return out;
    }
    if (forum_is_held(state, forum)) out.held.push_back(forum);
  }
  // What could not be read or listed, each in one message.
  if (auto faults = searched_faults(state); !faults.empty()) {
    std::vector<std::string> items;
    for (const SAVEDFAULT* f : faults) items.push_back(std::to_string(f->line) + MSG_LINE_NUMBER + f->why);
    if (!out.held.empty()) {
      std::string forums;
      for (const auto& f : out.held) forums += (forums.empty() ? "" : "、") + shown_name(f);
      items.push_back(MSG_HELD_FORUMS + forums);
    }
    services.dialogs.tell(listed(MSG_SAVED_LINES_BAD, items));
  }
  if (!unlisted.empty()) services.dialogs.tell(left_out_message(unlisted));
  out.left_out = std::move(unlisted);
  state.PAGECOUNT = static_cast<std::int16_t>(page_index);
  state.CURPAGE = 1;
  out.combo = combo_entries(state);
  out.view = SHOW_PAGE(state, services, 1, boxes);
  services.progress.status(MSG_SURVEY_DONE);
  services.progress.busy(false);
  return out;
}

PageView SHOW_PAGE(SharedState& state, Services& services, int k, const std::array<bool, ROWS_PER_PAGE>& boxes) {
  PageView view;
  k = std::clamp(k, 1, MAXPAGE);
  view.page = k;
  state.SHOWING = 1;
  FORUMPAGE& page = state.PAGES[static_cast<std::size_t>(k)];
  view.copydir = page.COPYDIR;
  const int cur = std::clamp<int>(state.CURPAGE, 1, MAXPAGE);
  for (int i = 1; i <= ROWS_PER_PAGE; ++i) {
    RowView& row = view.rows[static_cast<std::size_t>(i - 1)];
    row.checked = boxes[static_cast<std::size_t>(i - 1)];
    if (page.RNAME[i].empty()) continue;
    row.visible = true;
    row.name = begins_with(page.RNAME[i], "ROOM") ? sj::left(page.RNAME[i], 6) : page.RNAME[i];
    row.file = page.RNAME[i];
    row.size = sj::format_grouped(page.RLEN[i]);
    const bool now = page.HOZON[i] != 0;
    // The box's click handler runs when its state changes; unchecking
    // empties the row's archive name.
    if (row.checked && !now) state.PAGES[static_cast<std::size_t>(cur)].CFILE[i].clear();
    row.checked = now;
    row.cfile = sj::rtrim(page.CFILE[i]);
  }
  services.progress.status("");

  const std::string folder = forum_folder(state, page.FORUM);
  auto rooms = fs::read_all(fixed_file(folder, ROOMLIST_FILE));
  if (rooms) {
    for (auto& line : split_lines(*rooms)) view.room_lines.push_back(std::move(line));
    view.room_lines.push_back(" ");
    view.room_lines.push_back(sj::sjis(CLOSED_ROOMS_HEADING));
    auto closed = fs::read_all(fixed_file(folder, OLDRLIST_FILE));
    if (closed)
      for (auto& line : split_lines(*closed)) view.room_lines.push_back(std::move(line));
  }
  state.SHOWING = 0;
  return view;
}

}  // namespace qovrim::engine
