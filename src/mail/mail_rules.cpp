#include "mail/mail_rules.h"

#include <algorithm>
#include <array>
#include <optional>

#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::mail {

namespace {

// Two characters from `start` that read as a number. A piece cut short by
// the end of the text does not count.
bool number_pair(std::string_view text, std::size_t start) {
  std::string piece = sj::mid(text, start, 2);
  return sj::length(piece) == 2 && sj::is_number(piece);
}

// The prompt of a date or ID question: the mail's text, as much of it as
// a message box can show (at most 1024 characters, as the terminal-era
// input box showed, and 20 lines), so that the box's buttons stay on the
// screen whatever the mail's length.
std::string question_prompt(std::string_view text) {
  std::string shown = sj::left(text, 1024);
  std::size_t lines = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (shown[i] == '\n' && ++lines == 20) {
      shown.resize(i + 1);
      break;
    }
  }
  if (shown.size() < text.size()) shown += "...";
  return sj::to_utf8_lossy(shown);
}

// A date part ("3", " 3", "03") as two digits; nullopt when it is not one
// or two digits with blanks around them.
std::optional<std::string> two_digits(std::string_view part) {
  std::string t = sj::trim(part);
  if (t.empty() || t.size() > 2 || !std::all_of(t.begin(), t.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  return t.size() == 1 ? "0" + t : t;
}

bool safe_key(std::string_view key) { return is_safe_file_name(std::string(key) + "-1.TXT"); }
bool safe_archive(std::string_view id) { return is_safe_file_name(std::string(id) + ".LZH"); }

std::string ask_date(DialogService& dialogs, std::string_view text, DateQuestion which, bool safe) {
  const char* title = which == DateQuestion::Second ? DATE_TITLE_2 : DATE_TITLE;
  for (;;) {
    auto answer = dialogs.input(question_prompt(text), title, DATE_PROPOSAL);
    if (!answer) return std::string();  // a cancelled box answers an empty text
    auto converted = sj::from_utf8(*answer);
    if (!converted.ok) {
      dialogs.tell(UNMAPPABLE_ANSWER);
      continue;
    }
    if (safe && !safe_key(converted.text)) {
      dialogs.tell(UNSAFE_ANSWER);
      continue;
    }
    return converted.text;
  }
}

std::string ask_id(DialogService& dialogs, std::string_view text, const char* proposal, bool safe) {
  for (;;) {
    auto answer = dialogs.input(question_prompt(text), ID_TITLE, proposal);
    if (!answer || answer->empty()) return proposal;
    auto converted = sj::from_utf8(*answer);
    if (!converted.ok) {
      dialogs.tell(UNMAPPABLE_ANSWER);
      continue;
    }
    if (safe && !safe_archive(converted.text)) {
      dialogs.tell(UNSAFE_ANSWER);
      continue;
    }
    return converted.text;
  }
}

}  // namespace

DateIdSearch search_date_id(std::string_view text, bool want_id, bool full_date, bool safe_names) {
  DateIdSearch s;
  // Taking characters from before the start of the text: the date question
  // with the second title, then the ID question when wanted.
  auto before_start = [&] {
    s.date.clear();
    s.id.clear();
    s.ask_date = DateQuestion::Second;
    s.ask_id = want_id;
    return s;
  };

  std::array<std::size_t, 4> mark{};
  int n = 0;
  std::size_t p = 1;
  while (n < 3) {
    p = sj::instr(text, "/", p);
    if (p == 0) break;
    if (p <= 2) return before_start();
    if (number_pair(text, p - 2) && number_pair(text, p + 1)) mark[static_cast<std::size_t>(++n)] = p;
    ++p;
  }
  const std::size_t a = mark[1], b = mark[2], c = mark[3];
  if (a == 0 || b == 0 || c == 0) {
    s.ask_date = DateQuestion::First;
    s.ask_id = want_id;
    return s;
  }
  if (sj::mid(text, a - 2, 5) != sj::mid(text, c - 2, 5)) {
    s.ask_date = DateQuestion::Second;
    s.ask_id = want_id;
    return s;
  }
  if (full_date) {
    // The log's date line: YY/MM/DD with zeros for blanks; a date that is
    // no calendar date is asked for, since the viewer would not accept it.
    s.date = log_date(sj::mid(text, b - 2, 2) + "/" + sj::mid(text, b + 1, 2) + "/" + sj::mid(text, c + 1, 2));
    if (!is_log_date(s.date)) s.ask_date = DateQuestion::First;
  } else {
    s.date = sj::mid(text, b - 2, 2) + sj::mid(text, b + 1, 2) + sj::mid(text, c + 1, 2);
  }
  if (b <= 20) return before_start();
  s.id = sj::trim(sj::mid(text, b - 20, 8));
  if (safe_names && !safe_key(s.date)) s.ask_date = DateQuestion::First;
  if (want_id) {
    if (s.id.empty() || !sj::is_number(sj::mid(s.id, 4, 5))) s.ask_id = true;
    else if (safe_names && !safe_archive(s.id)) s.ask_id = true;
  }
  return s;
}

void MAIL_DATE_ID(DialogService& dialogs, std::string_view text, std::string& id, std::string& date,
                  int want_id) {
  DateIdSearch s = search_date_id(text, want_id == 1, false, true);
  date = s.ask_date == DateQuestion::None ? s.date : ask_date(dialogs, text, s.ask_date, true);
  if (want_id == 1) id = s.ask_id ? ask_id(dialogs, text, MAIL_ID_PROPOSAL, true) : s.id;
}

void ENTRY_DATE_ID(DialogService& dialogs, std::string_view text, std::string& id, std::string& date) {
  DateIdSearch s = search_date_id(text, true, true, false);
  if (s.ask_date == DateQuestion::None) {
    date = s.date;
  } else {
    for (;;) {
      date = ask_date(dialogs, text, s.ask_date, false);
      // The box proposes YYMMDD; the log's date line needs YY/MM/DD for the
      // viewer to find the message, so six digits get their slashes.
      if (date.size() == 6 && std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; }))
        date = date.substr(0, 2) + "/" + date.substr(2, 2) + "/" + date.substr(4, 2);
      date = log_date(date);
      if (date.empty() || is_log_date(date)) break;
      dialogs.tell(NOT_A_DATE_ANSWER);
    }
  }
  id = s.ask_id ? ask_id(dialogs, text, ENTRY_ID_PROPOSAL, false) : s.id;
}

std::string sent_key(std::string_view text, const Clock& clock) {
  std::string today = sj::mid(clock.date_text(), 6, 5);  // MM-DD
  std::size_t p = sj::instr(text, "/");
  if (p <= 2) return today;
  std::string key = sj::mid(text, p - 2, 2) + sj::mid(text, p + 1, 2);
  return safe_key(key) ? key : today;
}

std::string sent_date(std::string_view text, const Clock& clock) {
  std::string date = clock.date_text();
  std::size_t p = sj::instr(text, "/");
  if (p <= 2) return sj::mid(date, 3, 8);
  std::string found = log_date(sj::mid(date, 3, 2) + "/" + sj::mid(text, p - 2, 2) + "/" + sj::mid(text, p + 1, 2));
  // Month and day that make no date would hide the message from the viewer.
  return is_log_date(found) ? found : sj::mid(date, 3, 8);
}

std::string log_date(std::string_view date) {
  std::size_t s1 = date.find('/');
  std::size_t s2 = s1 == std::string_view::npos ? s1 : date.find('/', s1 + 1);
  if (s2 == std::string_view::npos || date.find('/', s2 + 1) != std::string_view::npos) return std::string(date);
  auto y = two_digits(date.substr(0, s1));
  auto m = two_digits(date.substr(s1 + 1, s2 - s1 - 1));
  auto d = two_digits(date.substr(s2 + 1));
  if (!y || !m || !d) return std::string(date);
  return *y + "/" + *m + "/" + *d;
}

bool is_log_date(std::string_view date) { return sj::length(date) == DATE_WIDTH && sj::is_date(date); }

std::string first_line(std::string_view text) {
  return std::string(text.substr(0, text.find_first_of("\r\n")));  // neither is ever a trail byte
}

std::string entry_handle(std::string_view text, bool sent) {
  return (sent ? sj::sjis("TO：") : std::string()) + sj::trim(first_line(sj::left(text, 16)));
}

std::string entry_title(std::string_view text) {
  std::size_t start = sj::instr(text, "/") + 7;
  std::string line = first_line(text);
  std::size_t end = sj::length(line) + 1;  // the first CR or LF, or the end of the text
  if (end <= start) return std::string();
  return sj::trim(sj::mid(line, start, end - start));
}

std::vector<std::string> text_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t p = 0;
  for (;;) {
    std::size_t q = text.find('\r', p);  // CR is never a trail byte
    if (q == std::string_view::npos) break;
    lines.emplace_back(text.substr(p, q - p));
    p = q + 2;
    if (p > text.size()) break;
  }
  return lines;
}

bool is_safe_file_name(std::string_view name) { return fs::name_problem(name).ok(); }

}  // namespace qovrim::mail
