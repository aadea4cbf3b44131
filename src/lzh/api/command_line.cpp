#include "lzh/api/command_line.h"

#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Offset just past the first ".LZH" (any letter case) that is followed by a
// blank, or npos.
std::size_t archive_end(const std::string& s) {
  for (std::size_t i = 0; i + 4 < s.size(); i += sj::char_bytes(s, i)) {
    if (s[i] == '.' && lower_ascii(s.substr(i + 1, 3)) == "lzh" && is_blank(s[i + 4])) return i + 4;
  }
  return std::string::npos;
}

// Offset just past the last separator that is followed by a blank, or npos.
std::size_t folder_end(const std::string& s) {
  std::size_t found = std::string::npos;
  for (std::size_t i = 0; i + 1 < s.size(); i += sj::char_bytes(s, i)) {
    if ((s[i] == '/' || s[i] == '\\') && sj::char_bytes(s, i) == 1 && is_blank(s[i + 1])) found = i + 1;
  }
  return found;
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string cur;
  bool in_word = false, quoted = false;
  // A quote opens only at the start of a word and closes only before a
  // blank or the end, as callers quote whole paths: a quote inside a name
  // (a folder named o"u"t) is part of the name.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' && !quoted && !in_word) {
      quoted = true;
      in_word = true;
    } else if (c == '"' && quoted && (i + 1 == text.size() || is_blank(text[i + 1]))) {
      quoted = false;
    } else if (is_blank(c) && !quoted) {
      if (in_word) words.push_back(cur);
      cur.clear();
      in_word = false;
    } else {
      cur += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(cur);
  return words;
}

ParsedCommand parse_command(std::string_view line) {
  ParsedCommand p;
  std::string s = sj::trim(std::string(line));
  std::size_t sp = 0;
  while (sp < s.size() && !is_blank(s[sp])) ++sp;
  p.verb = lower_ascii(s.substr(0, sp));
  std::string rest = sj::trim(s.substr(sp));
  // Quoted words: a quote at the start of a word. Other quotes belong to
  // the names.
  if (!rest.empty() && (rest[0] == '"' || rest.find(" \"") != std::string::npos || rest.find("\t\"") != std::string::npos)) {
    p.words = split_words(rest);
    return p;
  }
  if (rest.empty()) return p;
  if (p.verb == "l") {
    p.words = {rest};
    return p;
  }
  if (p.verb != "a" && p.verb != "e") {
    p.words = split_words(rest);
    return p;
  }
  // The archive: up to the first ".LZH" followed by a blank, else the first
  // word.
  std::size_t cut = archive_end(rest);
  if (cut == std::string::npos) {
    cut = 0;
    while (cut < rest.size() && !is_blank(rest[cut])) ++cut;
  }
  p.words.push_back(rest.substr(0, cut));
  std::string tail = sj::trim(rest.substr(cut));
  if (tail.empty()) return p;
  if (p.verb == "a") {
    // One file, blanks and all.
    p.words.push_back(tail);
    return p;
  }
  // "e": the folder, then the member. A folder with blanks ends at the last
  // separator followed by a blank.
  const char last = tail.back();
  if ((last == '/' || last == '\\') && sj::is_char_boundary(tail, ByteOffset{tail.size() - 1})) {
    // Only a folder: every member goes there.
    p.words.push_back(tail);
    return p;
  }
  std::vector<std::string> words = split_words(tail);
  std::size_t f = folder_end(tail);
  if (words.size() <= 2 || f == std::string::npos) {
    p.words.insert(p.words.end(), words.begin(), words.end());
    return p;
  }
  p.words.push_back(tail.substr(0, f));
  std::string member = sj::trim(tail.substr(f));
  if (!member.empty()) p.words.push_back(member);
  return p;
}

}  // namespace qovrim::lzh
