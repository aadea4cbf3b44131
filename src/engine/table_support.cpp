/*
 * Builds blank table pages, pads text to field widths, checks whether a name or folder can be
 * stored, and finds a forum's folder and fixed files. blank_page starts from blank_saved_page, and
 * folder_problem puts path checks on top of field_problem. No state is kept between calls.
 */
#include "engine/table_support.h"

#include <cstdio>

#include "engine/page.h"
#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::engine {

FORUMPAGE blank_saved_page() {
  FORUMPAGE p;
  p.COPYDIR = std::string(80, ' ');
  p.RCOUNT = 0;
  // The bound is inclusive: slot 0 is filled too, so the row arrays need ROWS_PER_PAGE + 1
  // elements.
  for (int j = 0; j <= ROWS_PER_PAGE; ++j) {
    p.RNAME[j].clear();
    p.HOZON[j] = 1;
    p.CFILE[j] = std::string(8, ' ');
    p.RLEN[j] = 0;
  }
  return p;
}

FORUMPAGE blank_page() {
  FORUMPAGE p = blank_saved_page();
  p.FORUM = LAST_NAME;
  return p;
}

std::string copydir_field(std::string_view folder) {
  std::string s(folder);
  if (s.size() < 80) s.append(80 - s.size(), ' ');
  return s;
}

std::string cfile_field(std::string_view name) {
  std::string s = sj::left(name, CFILE_CHARS);
  // Counts characters, not bytes: a name of three double-byte characters gets five blanks and
  // takes 11 bytes.
  const std::size_t chars = sj::length(s);
  if (chars < CFILE_CHARS) s.append(CFILE_CHARS - chars, ' ');
  return s;
}

fs::Error field_problem(std::string_view text) {
  // Neither ";" nor a control byte is ever the trail byte of a character.
  for (char c : text) {
    // With a signed char, bytes from 0x80 up would be negative and fail the control test below.
    const auto b = static_cast<unsigned char>(c);
    if (b == ';') return {fs::ErrorKind::BadInput, MSG_FIELD_SEMICOLON};
    if (b < 0x20 || b == 0x7F) return {fs::ErrorKind::BadInput, MSG_FIELD_CONTROL};
  }
  return {};
}

fs::Error folder_problem(std::string_view folder) {
  // Comes before the early return, so even a relative folder is refused when it holds ";".
  if (fs::Error why = field_problem(folder)) return why;
  if (sj::trim(folder).empty() || !fs::is_absolute(folder)) return {};
  auto native = fs::to_native(folder);
  if (!native) return {fs::ErrorKind::BadInput, MSG_FOLDER_NOT_NATIVE};
  // relative_path leaves out the root, so the colon of a drive such as "C:" is not tested as part
  // of a name.
  for (const auto& part : native->relative_path()) {
    if (part.empty()) continue;  // a trailing separator
    auto name = fs::from_native(part);
    if (!name) return {fs::ErrorKind::BadInput, MSG_FOLDER_NOT_NATIVE};
    if (fs::Error why = fs::name_problem(*name))
      return {fs::ErrorKind::BadInput, MSG_FOLDER_PART + shown_name(*name) + ": " + why.message};
  }
  return {};
}

std::string shown_name(std::string_view cp932) {
  std::string out;
  // Bytes of multi-byte UTF-8 characters are 0x80 or more and pass unchanged; a tab becomes \x09.
  for (char c : sj::to_utf8_lossy(cp932)) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

std::string forum_folder(const SharedState& state, const std::string& forum) {
  return fs::join(state.LOGDIR, sj::rtrim(forum));
}

bool is_hp(const std::string& forum) { return sj::equals_nocase(sj::trim(forum), "HP"); }
bool is_patio(const std::string& forum) { return sj::equals_nocase(sj::trim(forum), "PATIO"); }

bool begins_with(std::string_view name, std::string_view prefix) {
  return name.size() >= prefix.size() && sj::equals_nocase(name.substr(0, prefix.size()), prefix);
}

std::string fixed_file(const std::string& folder, const std::string& name) {
  // The name is compared, never used as a pattern: a log's name may hold
  // "?", "*" or ";" on this file system, and its index file must not be
  // taken for another one's.
  auto l = fs::list(folder, "*", fs::EntryKind::Files);
  // The exact name wins when a folder holds names differing only in letter case.
  for (const auto& n : l.names)
    if (n == name) return fs::join(folder, n);
  for (const auto& n : l.names)
    if (sj::equals_nocase(n, name)) return fs::join(folder, n);
  return fs::join(folder, name);
}

}  // namespace qovrim::engine
