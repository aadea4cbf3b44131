/*
 * Reads and writes values in INI-style text of "[section]" and "key=value" lines. The functions
 * ending in _from and _into work on bytes in memory, and read_int(), read_text() and write_text()
 * wrap them with file access. Reading and writing share the same line splitter and the same
 * section and key parsers, so both recognise the same lines. A write changes or adds the lines it
 * needs and copies the others byte for byte.
 */
#include "settings/profile.h"

#include <optional>
#include <vector>

#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::settings {

namespace {

// Both parts are views into the bytes given to split_lines(), which must outlive them. Text and
// end joined over all lines give the input back exactly, and write_text_into() relies on that.
struct Line {
  std::string_view text;  // without its line end
  std::string_view end;   // "\r\n", "\n" or "" (last line)
};

std::vector<Line> split_lines(std::string_view bytes) {
  std::vector<Line> out;
  std::size_t b = 0;
  while (b < bytes.size()) {
    std::size_t e = bytes.find('\n', b);
    if (e == std::string_view::npos) {
      // A CR ending the file ends its last line: it is no part of the value.
      std::string_view last = bytes.substr(b);
      const std::size_t cr = !last.empty() && last.back() == '\r' ? 1 : 0;
      out.push_back({last.substr(0, last.size() - cr), last.substr(last.size() - cr)});
      break;
    }
    // For "a\r\n" the LF is at 2 and the CR at 1, so the text is "a" and the end is "\r\n". The
    // test e > b keeps the look back inside this line.
    std::size_t te = (e > b && bytes[e - 1] == '\r') ? e - 1 : e;
    out.push_back({bytes.substr(b, te - b), bytes.substr(te, e + 1 - te)});
    b = e + 1;
  }
  return out;
}

std::string strip(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && (s[b] == ' ' || s[b] == '\t')) ++b;
  while (e > b && (s[e - 1] == ' ' || s[e - 1] == '\t')) --e;
  return std::string(s.substr(b, e - b));
}

// The section name of a "[name]" line, if it is one.
std::optional<std::string> section_of(std::string_view line) {
  std::string t = strip(line);
  if (t.size() < 2 || t.front() != '[') return std::nullopt;
  // Whatever follows the first "]" is ignored: "[a] x" names section "a".
  std::size_t close = t.find(']');
  if (close == std::string::npos) return std::nullopt;
  return strip(std::string_view(t).substr(1, close - 1));
}

// The key and value of a "key=value" line, if it is one.
bool key_value(std::string_view line, std::string* key, std::string* value) {
  std::string t = strip(line);
  if (t.empty() || t[0] == ';') return false;
  // The first "=" divides the line, so "a=b=c" has key "a" and value "b=c".
  std::size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = strip(std::string_view(t).substr(0, eq));
  *value = strip(std::string_view(t).substr(eq + 1));
  return true;
}

// Finds the value of section/key; nullopt when missing.
std::optional<std::string> lookup(std::string_view bytes, std::string_view section, std::string_view key) {
  bool in_section = false;
  for (const Line& l : split_lines(bytes)) {
    if (auto s = section_of(l.text)) {
      // A header switches the search on or off and does not end it, so a later section of the same
      // name is searched too. The first matching key wins.
      in_section = sj::equals_nocase(*s, sj::trim(section));
      continue;
    }
    std::string k, v;
    if (in_section && key_value(l.text, &k, &v) && sj::equals_nocase(k, sj::trim(key))) return v;
  }
  return std::nullopt;
}

// A file that cannot be read counts as empty, which makes the readers return their defaults.
std::string file_bytes(std::string_view path) {
  auto r = fs::read_all(path);
  return r ? *r : std::string();
}

}  // namespace

int read_int_from(std::string_view bytes, std::string_view section, std::string_view key, int default_value) {
  auto v = lookup(bytes, section, key);
  if (!v) return default_value;
  std::string_view s = *v;
  std::size_t i = 0;
  bool neg = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
  // Without a digit after the optional sign the default is returned. Text after the digits is
  // ignored: "12abc" gives 12.
  if (i >= s.size() || s[i] < '0' || s[i] > '9') return default_value;
  long long n = 0;
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    n = n * 10 + (s[i] - '0');
    // Clamping at each digit keeps n from overflowing however long the number is. The sign is
    // applied afterwards, so the lowest result is -2147483647.
    if (n > 0x7FFFFFFFLL) n = 0x7FFFFFFFLL;
  }
  return static_cast<int>(neg ? -n : n);
}

std::string read_text_from(std::string_view bytes, std::string_view section, std::string_view key,
                           std::string_view default_value) {
  auto v = lookup(bytes, section, key);
  std::string s = v ? *v : std::string(default_value);
  // One pair of matching quotes is removed, and only from a value found in the text; the default
  // is returned with its quotes.
  if (v && s.size() >= 2 && (s.front() == '"' || s.front() == '\'') && s.back() == s.front())
    s = s.substr(1, s.size() - 2);
  if (s.size() > kTextLimit) {
    std::size_t cut = 0;
    // Cuts between whole characters: a two-byte character that starts at the last allowed byte is
    // dropped, not split.
    while (cut < s.size()) {
      std::size_t w = sj::char_bytes(s, cut);
      if (cut + w > kTextLimit) break;
      cut += w;
    }
    s.resize(cut);
  }
  return s;
}

std::string write_text_into(std::string_view bytes, std::string_view section, std::string_view key,
                            std::string_view value) {
  std::vector<Line> lines = split_lines(bytes);
  std::string_view eol = "\r\n";
  // New lines copy the first line end in the text that has an LF; CRLF serves when there is none.
  for (const Line& l : lines)
    if (!l.end.empty() && l.end.back() == '\n') {  // a CR ending the file is no model
      eol = l.end;
      break;
    }
  const std::string want_section = sj::trim(section), want_key = sj::trim(key);
  const std::string new_line = want_key + "=" + std::string(value);

  // Locate the section, the key inside it, and the last non-blank line of
  // the section (where a new key goes).
  std::optional<std::size_t> sec_line, key_line, last_in_sec;
  bool in_section = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (auto s = section_of(lines[i].text)) {
      // Only the first section of that name is considered. A key added there also comes first for
      // lookup(), even if a later section has the same key.
      if (in_section) break;
      in_section = sj::equals_nocase(*s, want_section);
      if (in_section) {
        sec_line = i;
        // The header itself is the starting point, so a section without entries gets its key right
        // below it.
        last_in_sec = i;
      }
      continue;
    }
    if (!in_section) continue;
    std::string k, v;
    if (key_value(lines[i].text, &k, &v) && sj::equals_nocase(k, want_key)) {
      key_line = i;
      break;
    }
    // Blank lines do not move the mark: with "[A]", "x=1", "" and "[B]", a new key goes after
    // "x=1" and the gap before "[B]" remains.
    if (!strip(lines[i].text).empty()) last_in_sec = i;
  }

  std::string out;
  out.reserve(bytes.size() + new_line.size() + want_section.size() + 8);
  auto emit = [&](std::size_t i) {
    out.append(lines[i].text);
    out.append(lines[i].end);
  };
  // Ends the text so far with a line end: a CR left alone at the end of
  // the file gets its LF, no line end gets the file's own.
  auto end_line = [&] {
    if (!out.empty() && out.back() == '\r')
      out.append("\n");
    else if (!out.empty() && out.back() != '\n')
      out.append(eol);
  };
  if (key_line) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i == *key_line) {
        out.append(new_line);
        // The replaced line keeps its own end, so a last line without one stays that way.
        out.append(lines[i].end.empty() ? std::string_view() : lines[i].end);
      } else {
        emit(i);
      }
    }
  } else if (sec_line) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      emit(i);
      if (i == *last_in_sec) {
        // Needed when the section's last line also ends the file without an LF; the new key would
        // otherwise run on in the same line.
        end_line();
        out.append(new_line);
        out.append(eol);
      }
    }
  } else {
    // With empty input end_line() adds nothing, and the result starts with the section header.
    out.append(bytes);
    end_line();
    out.append("[" + want_section + "]");
    out.append(eol);
    out.append(new_line);
    out.append(eol);
  }
  return out;
}

int read_int(std::string_view section, std::string_view key, int default_value, std::string_view ini_path) {
  return read_int_from(file_bytes(ini_path), section, key, default_value);
}

std::string read_text(std::string_view section, std::string_view key, std::string_view default_value,
                      std::string_view ini_path) {
  return read_text_from(file_bytes(ini_path), section, key, default_value);
}

bool write_text(std::string_view section, std::string_view key, std::string_view value, std::string_view ini_path) {
  std::string old;
  if (fs::exists(ini_path)) {
    auto r = fs::read_all(ini_path);
    // A missing file starts out empty, but one that exists and cannot be read stops the write;
    // going on would replace its contents with this single entry.
    if (!r) return false;
    old = std::move(*r);
  }
  // write_atomic() returns an error that tests true on failure, hence the negation.
  return !fs::write_atomic(ini_path, write_text_into(old, section, key, value));
}

}  // namespace qovrim::settings
