#include "mail/convert.h"

#include <algorithm>
#include <utility>

#include "fs/fs.h"
#include "lzh/api/lha_api.h"
#include "mail/mail_rules.h"
#include "mail/organize.h"
#include "text/cp932.h"

namespace qovrim::mail {

namespace {

// A fixed field never holds a line end: the header line it goes into would
// break in two, and the viewer would merge the message into the one before.
std::string fixed_text(std::string_view s, std::size_t width) { return sj::fixed(first_line(s), width); }

// Would the viewer take this line for the first line of a message header
// (a number, "/", a number as wide, then a blank)? It then reads the line
// after it as the header's date line.
bool opens_header(std::string_view line) {
  std::size_t p = sj::instr(line, "/");
  if (p == 0) return false;
  std::size_t q = sj::instr(line, " ", p);
  if (q <= p || q - p != p) return false;
  return sj::is_number(sj::left(line, p - 1)) && sj::is_number(sj::mid(line, p + 1, q - p - 1));
}

}  // namespace

// ------------------------------------------------------------ loading

fs::Error MailLog::LOAD_MAILS(const std::string& mix_path_in, const std::string& txt_path_in, Services& services) {
  data = MailEntries{};
  rows.clear();
  owner = owner_id(fs::file_name(mix_path_in));
  txt_path = txt_path_in;
  mix_path = mix_path_in;
  services.progress.busy(true);
  auto read = read_mail_store(mix_path_in, txt_path_in);
  if (!read.ok()) {
    services.progress.busy(false);
    return {fs::ErrorKind::Other, read.error.message};
  }
  if (!read.malformed.empty()) {
    std::string m = read.malformed + "\n\n" + MALFORMED_LIST_NOTE;
    if (read.unreadable > 0) m += UNREADABLE_LEFT_OUT_BEFORE + std::to_string(read.unreadable) + UNREADABLE_LEFT_OUT_AFTER;
    services.dialogs.tell(m);
  }
  std::int64_t left_out = 0;
  for (const auto& mail : read.store.mails) {
    const std::string& text = mail.text;
    std::string id, date, prefix_sent;
    bool sent = mail.record.KIND != 0;
    if (mail.record.KIND != 4 && data.ENTRIES.size() > static_cast<std::size_t>(MAX_ENTRIES)) {
      ++left_out;  // entry indexes are 16-bit: no row beyond the last one
      continue;
    }
    if (sent) {
      id = owner;
      date = sent_date(text, services.clock);
    } else {
      ENTRY_DATE_ID(services.dialogs, text, id, date);
    }
    if (mail.record.KIND == 4) continue;  // read, but not listed
    MIXRECORD rec;
    rec.LEVEL = 1;
    rec.KIND = mail.record.KIND;
    rec.TEXTPOS = static_cast<std::int32_t>(mail.offset);
    rec.TEXTLEN = mail.record.TEXTLEN;
    LOGENTRY e;
    e.ID = fixed_text(id, ID_WIDTH);
    e.HANDLE = fixed_text(entry_handle(text, sent), HANDLE_WIDTH);
    e.TITLE = fixed_text(entry_title(text), TITLE_WIDTH);
    // A row without a date the viewer accepts is dated today.
    if (!is_log_date(first_line(date))) date = sj::mid(services.clock.date_text(), 3, 8);
    e.DATE = fixed_text(date, DATE_WIDTH);
    e.TIME = "00:00";
    e.PARENT = -1;
    data.ENTRIES.push_back(std::move(e));
    data.ENTRYRECS.push_back(rec);
    rows.push_back(static_cast<std::int16_t>(data.ENTRIES.size() - 1));
  }
  services.progress.busy(false);
  if (left_out > 0)
    services.dialogs.tell(std::to_string(left_out) + ROWS_LEFT_OUT_BEFORE + std::to_string(MAX_ENTRIES) +
                          ROWS_LEFT_OUT_AFTER);
  services.progress.pump();
  return {};
}

std::string MailLog::row_text(std::int16_t k) const {
  const auto& e = data.ENTRIES[static_cast<std::size_t>(k)];
  std::int32_t level = data.ENTRYRECS[static_cast<std::size_t>(k)].LEVEL;
  std::string s(static_cast<std::size_t>(std::max(0, level - 1)) * 4, ' ');
  return s + e.DATE + " " + e.ID + " " + e.HANDLE + " " + e.TITLE;
}

// ------------------------------------------------------------ the list operations

int MailLog::NEXT(int i) const {
  if (i >= 0 && i < row_count() - 1) return i + 1;
  return i;
}

int MailLog::SITA(int i) {
  if (i < 0 || i >= row_count() - 1) return i;
  std::swap(rows[static_cast<std::size_t>(i)], rows[static_cast<std::size_t>(i + 1)]);
  return i + 1;
}

int MailLog::UE(int i) {
  if (i <= 0 || i >= row_count()) return i;
  std::swap(rows[static_cast<std::size_t>(i - 1)], rows[static_cast<std::size_t>(i)]);
  return i - 1;
}

int MailLog::MIGI(int i) {
  if (i <= 0 || i >= row_count()) return i;
  if (level_of_row(i - 1) >= level_of_row(i)) ++data.ENTRYRECS[static_cast<std::size_t>(entry_of(i))].LEVEL;
  return i;
}

int MailLog::HIDARI(int i) {
  if (i < 0 || i >= row_count()) return i;
  auto k = static_cast<std::size_t>(entry_of(i));
  if (data.ENTRYRECS[k].LEVEL > 1) {
    --data.ENTRYRECS[k].LEVEL;
    if (data.ENTRYRECS[k].LEVEL == 1) data.ENTRIES[k].PARENT = -1;
  }
  return i;
}

int MailLog::DELETE(int i) {
  if (i < 0 || i >= row_count()) return i;
  rows.erase(rows.begin() + i);
  return -1;
}

void MailLog::SET_PARENTS() {
  // The first row comments on nothing, whatever it was before a move.
  if (!rows.empty()) data.ENTRIES[static_cast<std::size_t>(rows[0])].PARENT = -1;
  for (int i = row_count() - 1; i >= 1; --i) {
    auto k = static_cast<std::size_t>(entry_of(i));
    std::int32_t level = data.ENTRYRECS[k].LEVEL;
    if (level <= 1) continue;
    data.ENTRIES[k].PARENT = -1;
    for (int j = i - 1; j >= 0; --j) {
      if (level_of_row(j) < level) {
        data.ENTRIES[k].PARENT = static_cast<std::int16_t>(j);
        break;
      }
    }
  }
}

// ------------------------------------------------------------ writing

std::string MailLog::log_bytes(int start, int room, const std::vector<std::string>& texts) const {
  static const std::string comment = sj::sjis("へのコメント");
  std::string out;
  int number = start;
  for (int i = 0; i < row_count(); ++i) {
    auto k = static_cast<std::size_t>(entry_of(i));
    const LOGENTRY& e = data.ENTRIES[k];
    std::string no = sj::format_zero_padded(number, 5);
    out += no + "/" + no + " " + e.ID + "  " + e.HANDLE + " " + sj::rtrim(e.TITLE) + "\r\n";
    // The viewer looks for the date at column 8: three blanks after a
    // two-digit room number, as many more or fewer as the number is
    // narrower or wider.
    std::string room_text = "(" + sj::format_plain(room) + ")";
    out += room_text + std::string(room_text.size() < 7 ? 7 - room_text.size() : 0, ' ') + e.DATE + " " + e.TIME + "  ";
    if (e.PARENT >= 0) out += sj::format_zero_padded(start + e.PARENT, 5) + comment;
    out += "\r\n\r\n";
    out += texts[k] + "\r\n";
    // A last line that the viewer would take for a header's first line
    // would swallow the next message's header as its date line: an empty
    // line after it keeps the next message.
    const std::string& text = texts[k];
    std::size_t end = text.find_last_of("\r\n");
    if (opens_header(end == std::string::npos ? std::string_view(text) : std::string_view(text).substr(end + 1)))
      out += "\r\n";
    ++number;
  }
  return out;
}

fs::Result<std::vector<std::string>> MailLog::read_texts() const {
  auto all = fs::read_all(txt_path);
  if (!all) return fs::Error{all.error.kind, std::string(TEXT_UNREADABLE) + "\n\n" + all.error.message, all.error.system};
  std::vector<std::string> texts(data.ENTRIES.size());
  for (std::size_t k = 1; k < data.ENTRYRECS.size(); ++k) {
    std::int64_t pos = data.ENTRYRECS[k].TEXTPOS, len = data.ENTRYRECS[k].TEXTLEN;
    if (pos < 0 || len < 0 || pos + len > static_cast<std::int64_t>(all->size()))
      return fs::Error{fs::ErrorKind::Damaged, TEXT_FILE + sj::to_utf8_lossy(fs::file_name(txt_path)) + TEXT_SHORTER};
    texts[k] = all->substr(static_cast<std::size_t>(pos), static_cast<std::size_t>(len));
  }
  return texts;
}

fs::Error MailLog::write_log(const std::string& path, int start, int room) {
  // The converted log must never take the place of the mail store it is
  // made from: that would lose every mail of the owner.
  if (fs::same_file(path, txt_path) || (!mix_path.empty() && fs::same_file(path, mix_path))) {
    return {fs::ErrorKind::PathFileAccess, NOT_INTO_THE_STORE};
  }
  SET_PARENTS();
  auto texts = read_texts();
  if (!texts) return texts.error;
  return fs::write_atomic(path, log_bytes(start, room, *texts));
}

// ------------------------------------------------------------ the save questions

std::optional<int> parse_number_answer(std::string_view answer, int empty_default) {
  std::string t = sj::trim(answer);
  if (t.empty()) return empty_default;
  if (t.size() > 9 || !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int v = std::stoi(t);
  if (v > MAX_MESSAGE_NUMBER) return std::nullopt;
  return v;
}

namespace {
std::string too_large(int rows) { return START_TOO_LARGE_BEFORE + std::to_string(rows) + START_TOO_LARGE_AFTER; }
}  // namespace

fs::Error check_save_numbers(int start, int room, int rows) {
  if (start < 0 || start > MAX_MESSAGE_NUMBER) return {fs::ErrorKind::BadInput, START_NOT_NUMBER};
  if (rows > 0 && start + rows - 1 > MAX_MESSAGE_NUMBER) return {fs::ErrorKind::BadInput, too_large(rows)};
  if (room < 0 || room > MAX_MESSAGE_NUMBER) return {fs::ErrorKind::BadInput, ROOM_NOT_NUMBER};
  return {};
}

SaveNumbers ask_save_numbers(DialogService& dialogs, int rows) {
  SaveNumbers n;
  for (;;) {
    auto answer = dialogs.input(START_PROMPT, START_TITLE, START_PROPOSAL);
    auto v = parse_number_answer(answer.value_or(std::string()), 1);
    if (!v) {
      dialogs.tell(START_NOT_NUMBER);
      continue;
    }
    if (rows > 0 && *v + rows - 1 > MAX_MESSAGE_NUMBER) {
      dialogs.tell(too_large(rows));
      continue;
    }
    n.start = *v;
    break;
  }
  for (;;) {
    auto answer = dialogs.input(ROOM_PROMPT, ROOM_TITLE, ROOM_PROPOSAL);
    auto v = parse_number_answer(answer.value_or(std::string()), 12);
    if (!v) {
      dialogs.tell(ROOM_NOT_NUMBER);
      continue;
    }
    n.room = *v;
    break;
  }
  return n;
}

namespace {
// The archive name question: the CP932 name typed, or the proposal for an
// empty answer; a cancelled box gives the proposal on the first question
// and nothing (give up) on a later one.
std::optional<std::string> ask_archive_name(DialogService& dialogs, const char* prompt, const std::string& proposal,
                                            bool first) {
  for (;;) {
    auto answer = dialogs.input(prompt, ARCHIVE_TITLE, proposal);
    if (!answer && !first) return std::nullopt;
    if (!answer || answer->empty()) return sj::sjis(first ? ARCHIVE_PROPOSAL : proposal);
    auto converted = sj::from_utf8(*answer);
    if (!converted.ok || !is_safe_file_name(converted.text + ".LZH")) {
      dialogs.tell(ARCHIVE_NAME_REFUSED);
      continue;
    }
    return converted.text;
  }
}
}  // namespace

void save_converted_log(MailLog& log, Services& services, const std::string& outfile) {
  auto& dialogs = services.dialogs;
  // A file of that name is the user's (an earlier converted log, say): it is
  // replaced only when the user says so.
  if (fs::exists(outfile) &&
      dialogs.ask(std::string(REPLACE_OUTPUT_QUESTION) + "\n\n" + sj::to_utf8_lossy(outfile), Buttons::YesNo,
                  Icon::Question) != Answer::Yes)
    return;
  SaveNumbers n = ask_save_numbers(dialogs, log.row_count());
  services.progress.busy(true);
  const fs::Error e = log.write_log(outfile, n.start, n.room);
  services.progress.busy(false);
  if (e) {
    dialogs.tell(e.message);
    return;
  }
  if (dialogs.ask(COMPRESS_QUESTION, Buttons::YesNo, Icon::Exclamation) != Answer::Yes) return;
  auto name = ask_archive_name(dialogs, ARCHIVE_PROMPT, ARCHIVE_PROPOSAL, true);
  // After a failure the text file stays, and another name is asked for
  // until the archive takes the log or the user gives up.
  while (name && ARCHIVE_OUTPUT(services, outfile, *name) == OutputArchived::Failed)
    name = ask_archive_name(dialogs, ANOTHER_ARCHIVE_PROMPT, sj::to_utf8_lossy(*name), false);
}

OutputArchived ARCHIVE_OUTPUT(Services& services, const std::string& outfile, const std::string& name) {
  auto& dialogs = services.dialogs;
  if (lzh::LhaGetRunning()) {
    dialogs.tell(lzh::LhaBusyMessage());
    return OutputArchived::Busy;
  }
  std::string archive = fs::join(fs::parent(outfile), name + ".LZH");
  const std::string member = fs::file_name(outfile);
  services.progress.pump();
  std::string reason;
  if (const fs::Error failed = add_file_to_archive(archive, outfile)) {
    // The archiver's kind says why; the archive is as it was.
    const lzh::Error why = lzh::LhaLastError();
    if (why.kind == lzh::ErrorKind::SameName)
      reason = SAME_MEMBER_MESSAGE;  // never replaced: the archive keeps its member
    else if (why.kind == lzh::ErrorKind::NotArchive || why.kind == lzh::ErrorKind::Damaged)
      reason = ARCHIVE_NOT_READABLE + why.message;
    else
      reason = failed.message;
  } else {
    auto bytes = fs::read_all(outfile);
    if (!bytes) reason = bytes.error.message;
    else if (!member_reads_back(archive, member, *bytes)) reason = NOT_READ_BACK;
  }
  services.progress.pump();
  if (!reason.empty()) {
    dialogs.tell(std::string(LHA_FAILED_MESSAGE) + "\n\n" + sj::to_utf8_lossy(outfile) + "\n\n" + reason + "\n" +
                 sj::to_utf8_lossy(archive));
    return OutputArchived::Failed;
  }
  if (dialogs.ask(DELETE_TEXT_QUESTION, Buttons::YesNo, Icon::Exclamation) == Answer::Yes) {
    if (auto e = fs::remove(outfile)) dialogs.tell(e.message);
  }
  services.progress.pump();
  return OutputArchived::Archived;
}

// ------------------------------------------------------------ the editor

fs::Error check_entry_edit(std::string_view id, std::string_view handle, std::string_view title) {
  if (sj::length(sj::trim(id)) != 8) return {fs::ErrorKind::BadInput, EDIT_NO_ID};
  if (sj::trim(handle).empty()) return {fs::ErrorKind::BadInput, EDIT_NO_HANDLE};
  if (sj::trim(title).empty()) return {fs::ErrorKind::BadInput, EDIT_NO_TITLE};
  return {};
}

void apply_entry_edit(LOGENTRY& entry, std::string_view id, std::string_view handle, std::string_view title) {
  entry.ID = fixed_text(id, ID_WIDTH);
  entry.HANDLE = fixed_text(handle, HANDLE_WIDTH);
  entry.TITLE = fixed_text(title, TITLE_WIDTH);
}

}  // namespace qovrim::mail
