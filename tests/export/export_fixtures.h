// Hand-made inputs of the export tests, written as bytes from the formats:
// forum logs as the terminal writes them, and the terminal's mail store.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "support/testing.h"
#include "text/cp932.h"

namespace qovrim::test {

inline std::string S(const std::string& utf8) { return sj::sjis(utf8); }

// A forum log written as the terminal writes it: header line
// "NNNNN/CCCCC ID  handle title", date line "(12)   yy/mm/dd hh:mm  [REFへのコメント]",
// a blank line and the body; CR LF. Bodies are raw CP932 bytes.
struct LogBytes {
  std::string bytes;
  LogBytes& raw(const std::string& cp932_line) {
    bytes += cp932_line + "\r\n";
    return *this;
  }
  LogBytes& msg(int n, int count, const std::string& title, int ref, const std::vector<std::string>& body) {
    raw(sj::format_zero_padded(n, 5) + "/" + sj::format_zero_padded(count, 5) + " ABC01234  " + S("山田太郎") +
        "         " + S(title));
    raw("(12)   96/06/01 21:05  " + (ref ? sj::format_zero_padded(ref, 5) + S("へのコメント") : std::string()));
    raw("");
    for (const auto& b : body) raw(b);
    return *this;
  }
};

// Trail bytes 0x5C (ソ 835C, 表 955C), half-width katakana, NEC row 13
// (① 8740, ㍾ 878D), NEC-selected IBM (纊 ED40), IBM (ⅰ FA40), and two
// characters with no mapping: 85 40 (an unassigned pair) and FD.
inline const std::string kSpecial1 = S("表示") + " \x83\x5C\x95\x5C";
inline const std::string kSpecial2 = "\xB6\xC0\xB6\xC5";
inline const std::string kSpecial3 = "\x87\x40\x87\x8D \xED\x40 \xFA\x40";
inline const std::string kUnmapped = "bad:\x85\x40 and \xFD end";

// 1 <- 2 <- 3 (three levels), 4 alone, 5 a second reply to 1.
inline std::string small_log() {
  LogBytes b;
  b.raw("text before the first header");
  b.msg(1, 5, "最初", 0, {kSpecial1, kSpecial2});
  b.msg(2, 5, "返事", 1, {kSpecial3, kUnmapped});
  b.msg(3, 5, "孫", 2, {"<b>&amp;</b>"});
  b.msg(4, 5, "別", 0, {"x"});
  b.msg(5, 5, "二つ目の返事", 1, {"y"});
  return b.bytes;
}

inline std::string le16(int v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
inline std::string le32(std::int64_t v) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The mail store as bytes: ID.MIX (14-byte header, 24-byte records) and
// ID.TXT (the texts one after the other).
inline void write_store(const test::TempDir& dir, const std::string& id, const std::vector<std::pair<int, std::string>>& mails) {
  std::string mix = le16(0) + le32(0) + le16(0) + le16(0) + le32(static_cast<std::int64_t>(mails.size()));
  std::string txt;
  for (const auto& [kind, text] : mails) {
    mix += le32(0) + le16(0) + le16(kind) + le32(static_cast<std::int64_t>(txt.size())) +
           le32(static_cast<std::int64_t>(text.size())) + std::string(8, ' ');
    txt += text;
  }
  dir.write("MAIL/" + id + ".MIX", mix);
  dir.write("MAIL/" + id + ".TXT", txt);
}

}  // namespace qovrim::test
