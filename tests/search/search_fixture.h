// A small log folder written byte by byte for the search tests: a forum log
// with 0x5C trail bytes, half-width katakana, full-width letters, a word
// wrapped over a line end and a last message without a line end; an HP
// board; a save folder named by the saved table with an archive made by
// jlha; a mail store. Texts are given in UTF-8 and written as CP932.
#pragma once

#include <string>
#include <vector>

#include "support/testing.h"
#include "text/cp932.h"

namespace qovrim::test {

inline std::string crlf(const std::vector<std::string>& utf8_lines, bool last_line_end = true) {
  std::string out;
  for (std::size_t i = 0; i < utf8_lines.size(); ++i) {
    out += sj::sjis(utf8_lines[i]);
    if (i + 1 < utf8_lines.size() || last_line_end) out += "\r\n";
  }
  return out;
}

inline std::string shq(const std::string& s) { return "'" + s + "'"; }

// Makes (or adds to) an archive with jlha from files already in `folder`.
inline bool jlha_add(const std::string& folder, const std::string& archive, const std::string& files) {
  return run("cd " + shq(folder) + " && jlha a2q " + shq(archive) + " " + files + " >/dev/null 2>&1") == 0;
}

// The forum log of FORUM1. Bytes of note: 表 95 5C, 能 94 5C, ソ 83 5C;
// ｶﾞｯｺｳ B6 DE AF BA B3 (half-width); the last message has no line end.
inline std::string forum_log() {
  std::string s = crlf({"＝＝＝ 会議室 01 ＝＝＝", "", "00001/00003 ABC01234  山田太郎         東京の話",
                        "(01)   96/06/01 21:05  ", "", "表示の能力について。ソフトの話です。",
                        "ＡＢＣ Ｄｅｆ と C:\\TEMP の件", ""});
  s += crlf({"00002/00003 XYZ05678  鈴木         Re:東京の話", "(01)   96/06/02 08:30  00001へのコメント", ""});
  s += "\xB6\xDE\xAF\xBA\xB3 \xC3\xDE\xBD\r\n";  // ｶﾞｯｺｳ ﾃﾞｽ
  s += crlf({"東", "京都へ行きました。abc def", ""});
  s += crlf({"00003/00003 ABC01234  山田太郎         最後", "(01)   96/07/15 23:59  ", "", "最後の話です"},
            false);
  return s;
}

inline std::string hp_log() {
  return crlf({"ＨＰ ボード", "", "001 XYZ00001  花子 [96/05/10 21:05]", "題名：掲示板", "", "大阪と東京",
               "002 XYZ00002  太郎 [96/05/11 10:00]", "題名：ガッコウ", "", "表計算ソフト"});
}

// A forum log for the archive members.
inline std::string member_log(int n, const std::string& word) {
  std::string num = sj::format_zero_padded(n, 5);
  return crlf({num + "/" + num + " QQQ00001  次郎         " + word + "の件", "(02)   97/01/0" + std::to_string(n) + " 12:00  ",
               "", word + "について書きます。", "zeta"});
}

struct LogFolder {
  TempDir dir{"qovrim-search-"};
  std::string logdir() const { return dir.path(); }
  std::string save() const { return dir.file("SAVE"); }
  LogFolder() {
    dir.write("FORUM1/ROOM01.TXT", forum_log());
    dir.write("FORUM1/ROOMLIST.DAT", "01 test\r\n");
    dir.write("HP/BOARD.TXT", hp_log());
    dir.write("SAVE/in/ROOM02.TXT", member_log(1, "大阪"));
    jlha_add(dir.file("SAVE/in"), save() + "/FORUM1.LZH", "ROOM02.TXT");
    std::string page = "FORUM1;" + save() + "; 1;ROOM01.TXT; 1;FORUM1;";
    for (int i = 0; i < 9; ++i) page += "; 1;;";
    dir.write("QOVRIM.DT1", " 1 \r\n 1 \r\n" + page + "\r\n");
    // A mail store of one received mail.
    std::string text = sj::sjis("ABC01234 山田 件名：会議の予定\r\n96/06/03 東京駅で会いましょう\r\n");
    std::string mix(14, '\0');
    mix[10] = 1;
    std::string rec(24, '\0');
    rec[12] = static_cast<char>(text.size());
    dir.write("MAIL/ABC01234.MIX", mix + rec);
    dir.write("MAIL/ABC01234.TXT", text);
  }
};

}  // namespace qovrim::test
