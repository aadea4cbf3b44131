/*
 * Supplies what the sample logs and mails are built from: seeded random streams, a buffered file
 * writer, a calendar clock, little-endian output and made-up Japanese text in CP932. Text starts
 * as a form from the stock, has its placeholders filled, is joined into paragraphs and is then
 * wrapped by bytes. File output collects in a buffer, and close() must be called to write the last
 * part and learn of a failure. A seed repeats its text only while the word lists and the order of
 * the random draws stay unchanged.
 */
#include "sample/gen_common.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "fs/fs.h"
#include "text/cp932.h"

namespace qovrim::sample::detail {

std::uint64_t mix_seed(std::uint64_t seed, std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325ull;  // FNV-1a over the name
  for (unsigned char c : name) {
    h ^= c;
    h *= 0x100000001B3ull;
  }
  // The product is taken before the XOR, so the seed is spread over 64 bits and then combined with
  // the name's hash. One seed thus gives every name its own repeatable start value.
  Rng r(seed * 0x9E3779B97F4A7C15ull ^ h);
  return r.next();
}

// ---------------------------------------------------------------- files

FileSink::~FileSink() {
  // Closes without flushing: bytes still in buffer_ are dropped when close() was not called.
  if (file_) std::fclose(file_);
}

fs::Error FileSink::open(const std::string& path_cp932) {
  path_ = path_cp932;
  auto native = fs::to_native(path_cp932);
  if (!native) return {fs::ErrorKind::Other, "cannot name the file on this system: " + sj::to_utf8_lossy(path_cp932)};
  file_ = std::fopen(native->c_str(), "wb");
  if (!file_) return fs::error_from(std::error_code(errno, std::generic_category()), path_cp932);
  buffer_.reserve(1 << 20);
  return {};
}

void FileSink::put(std::string_view bytes) {
  buffer_.append(bytes);
  // The buffer goes to the file once it holds 1 MiB (1,048,576 bytes), so small puts do not each
  // cost a write.
  if (buffer_.size() >= (1u << 20)) flush();
}

void FileSink::flush() {
  if (!file_ || buffer_.empty()) return;
  // Only the first failure is recorded, because a later one would hide the cause. The buffer is
  // cleared even then, so a long run on a full disk does not keep growing in memory; the error
  // surfaces in close().
  if (std::fwrite(buffer_.data(), 1, buffer_.size(), file_) != buffer_.size() && !failed_) {
    failed_ = true;
    errno_ = errno;
  }
  buffer_.clear();
}

fs::Error FileSink::close() {
  if (!file_) return {fs::ErrorKind::Other, "no file open: " + sj::to_utf8_lossy(path_)};
  flush();
  // fclose can fail too, as the C library may still hold bytes to write. An earlier write error
  // keeps precedence.
  if (std::fclose(file_) != 0 && !failed_) {
    failed_ = true;
    errno_ = errno;
  }
  int saved = errno_;
  // Cleared even after a failure, since the handle is gone once fclose has run; the destructor
  // must not close it again.
  file_ = nullptr;
  // A failure that left errno at 0 is reported as EIO, because error code 0 would read as success.
  if (failed_) return fs::error_from(std::error_code(saved ? saved : EIO, std::generic_category()), path_);
  return {};
}

fs::Error write_file(const std::string& path_cp932, std::string_view bytes) {
  FileSink f;
  if (fs::Error e = f.open(path_cp932)) return e;
  f.raw(bytes);
  return f.close();
}

// ---------------------------------------------------------------- dates

int days_in_month(int year, int month) {
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Century years are leap years only when 400 divides them: February has 28 days in 1900 and 29
  // in 2000. The month must be 1 to 12, as it indexes the table.
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
  return days[month - 1];
}

// Carries minutes into hours, days, months and years; it moves forward only, as nothing borrows
// for a negative amount. 23:50 on 31 December 1996 plus 20 gives minute 70, then hour 24 and
// minute 10, then day 32 and hour 0, and the loop turns that into 1 January 1997.
void Stamp::advance_minutes(int minutes) {
  minute += minutes;
  hour += minute / 60;
  minute %= 60;
  day += hour / 24;
  hour %= 24;
  while (day > days_in_month(year, month)) {
    // The old month's length must come off before the month is advanced.
    day -= days_in_month(year, month);
    if (++month > 12) {
      month = 1;
      ++year;
    }
  }
}

static std::string two(int n) {
  char b[8];
  // The remainder cuts a year to its last two digits: 1996 gives "96", 2005 gives "05".
  std::snprintf(b, sizeof b, "%02d", n % 100);
  return b;
}

std::string Stamp::date_yy() const { return two(year) + "/" + two(month) + "/" + two(day); }
std::string Stamp::time_hm() const { return two(hour) + ":" + two(minute); }
std::string Stamp::mmdd() const { return two(month) + "/" + two(day); }

int Stamp::weekday() const {
  // Sakamoto's method.
  static const int t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int y = month < 3 ? year - 1 : year;
  // 0 is Sunday, matching the order in weekday_name. For 1 May 1996 the sum is 1996 + 499 - 19 + 4
  // + 0 + 1 = 2481, which leaves 3, a Wednesday. January and February count with the year before,
  // so that a leap day affects only the dates after it.
  return (y + y / 4 - y / 100 + y / 400 + t[month - 1] + day) % 7;
}

std::string weekday_name(int weekday) {
  static const char* names[] = {"日", "月", "火", "水", "木", "金", "土"};
  return sj::sjis(names[weekday % 7]);
}

// ---------------------------------------------------------------- text helpers

std::string pad_bytes(std::string_view s, std::size_t width) { return sj::fixed(s, width); }

std::string zero_padded(std::uint64_t n, int width) {
  std::string d = std::to_string(n);
  // A number wider than the field is kept whole: 7 in width 3 gives "007", 12345 stays "12345".
  if (static_cast<int>(d.size()) < width) d.insert(0, static_cast<std::size_t>(width) - d.size(), '0');
  return d;
}

void put_le16(std::string& out, std::int16_t v) {
  auto u = static_cast<std::uint16_t>(v);
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

void put_le32(std::string& out, std::int32_t v) {
  // Shifting the unsigned value gives the two's complement bytes of a negative number; 258 is
  // written as 02 01 00 00.
  auto u = static_cast<std::uint32_t>(v);
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
}

static bool closing_mark(std::string_view c) {
  static const std::string marks[] = {sj::sjis("。"), sj::sjis("、"), sj::sjis("）"), sj::sjis("」"),
                                      sj::sjis("！"), sj::sjis("？")};
  for (const auto& m : marks)
    if (c == m) return true;
  return false;
}

// Cuts text into lines of at most width bytes, stepping by whole characters so that a double-byte
// one is never split. The width must be at least 2, or a double-byte character would fit on no
// line and the outer loop would not advance. Empty text gives no lines.
std::vector<std::string> wrap(std::string_view text, std::size_t width) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t start = i, used = 0;
    while (i < text.size()) {
      std::size_t n = sj::char_bytes(text, i);
      if (used + n > width) break;
      used += n;
      i += n;
    }
    // A line never starts with a closing mark: it stays on the line before.
    while (i < text.size() && sj::char_bytes(text, i) == 2 && closing_mark(text.substr(i, 2))) i += 2;
    out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// ---------------------------------------------------------------- phrase stock
//
// Words are written in UTF-8 here and converted once. The stock mixes
// double-byte text, half-width katakana and ASCII, and holds many characters
// whose second byte is 0x5C (ソ 表 能 十 予 構 貼 暴 申 噂 ―), which trip up
// code that looks for a backslash byte by byte.

namespace {

using List = std::vector<std::string>;

List convert(std::initializer_list<const char*> words) {
  List out;
  for (const char* w : words) out.push_back(sj::sjis(w));
  return out;
}

struct Stock {
  List openings, closings, adjectives, verbs, general;
  List topic_nouns[5];
  List templates;  // {A} noun, {B} noun, {V} verb (te-form), {J} adjective
  List title_forms;
};

const Stock& stock() {
  // Built once, on first use, and only read afterwards. Adding, removing or reordering words can
  // change the text that existing seeds produce.
  static const Stock s = [] {
    Stock k;
    k.openings = convert({"こんばんは。", "こんにちは。", "はじめまして。", "どうもです。", "お久しぶりです。",
                          "ＲＥＳありがとうございます。", "ﾚｽ遅れてすみません。", "横から失礼します。",
                          "いつも楽しく読ませていただいてます。", "申し訳ありません、また質問です。",
                          "ども(^^)", "ROMしてましたが初めて書き込みます。"});
    k.closings = convert({"よろしくお願いします。", "ではでは。", "以上、ご参考まで。", "それでは～。",
                          "また書き込みます。", "皆さんはどう思われますか？", "失礼しました。",
                          "ではまた(^^)/~~", "どなたかご存知の方、教えてください。", "十分気をつけてください。"});
    k.adjectives = convert({"便利", "簡単", "大変", "微妙", "最高", "ｲﾏｲﾁ", "快適", "面倒", "意外と安価",
                            "かなり高性能", "十分", "ＯＫ", "予想以上", "構わない程度"});
    k.verbs = convert({"使って", "試して", "買って", "作って", "設定して", "インストールして", "表示して",
                       "読んで", "調べて", "貼り付けて", "予約して", "ダウンロードして", "ｾｯﾄｱｯﾌﾟして"});
    k.general = convert({"掲示板", "フォーラム", "会議室", "ＳＹＳＯＰ", "メッセージ", "ログ", "電子メール",
                         "ＲＯＭ", "ホームパーティ", "パティオ", "オフ会", "週末", "予定", "噂", "機能",
                         "表示", "申し込み", "アンケート", "ﾊﾟｿｺﾝ通信", "ﾓﾃﾞﾑ", "14400bps"});
    k.topic_nouns[0] = k.general;
    k.topic_nouns[1] = convert({"ＲＰＧ", "シミュレーション", "ｱｸｼｮﾝｹﾞｰﾑ", "セーブデータ", "ラスボス",
                                "攻略本", "スーパーファミコン", "プレイステーション", "セガサターン",
                                "裏技", "隠しキャラ", "レベル上げ", "ソフト", "対戦", "ＢＧＭ", "暴走族ステージ",
                                "ｼﾅﾘｵ", "表ボス", "能力値", "十字キー"});
    k.topic_nouns[2] = convert({"Windows95", "MS-DOS 6.2", "PC-9821", "CONFIG.SYS", "AUTOEXEC.BAT",
                                "表計算ソフト", "ワープロ", "一太郎", "メモリ", "ハードディスク", "ﾌﾛｯﾋﾟｰ",
                                "ドライバ", "ＳＣＳＩボード", "フリーソフト", "シェアウェア", "ﾌﾟﾛｸﾞﾗﾑ",
                                "LHA", "機能拡張", "ソースコード", "ＣＰＵ", "640KB", "EMS"});
    k.topic_nouns[3] = convert({"肉じゃが", "カレー", "ハンバーグ", "お弁当", "圧力鍋", "電子レンジ",
                                "だし汁", "お味噌汁", "天ぷら", "ｽﾊﾟｹﾞｯﾃｨ", "ケーキ", "レシピ", "十穀米",
                                "ソース", "表面", "予熱", "隠し味", "お鍋"});
    k.topic_nouns[4] = convert({"北海道", "京都", "沖縄", "温泉", "民宿", "新幹線", "夜行バス",
                                "時刻表", "ﾚﾝﾀｶｰ", "お土産", "露天風呂", "ツアー", "予約", "紅葉", "ローカル線"});
    k.templates = convert({
        "{A}の{B}について質問です。",
        "{A}を{V}みたら、思ったより{J}でした。",
        "{A}は{B}より{J}だと思います。",
        "私も{A}が{J}だと感じています。",
        "{A}の{B}がうまく表示されないのですが、どうすればいいでしょうか？",
        "先日{A}を{V}みました。",
        "{A}と{B}の組み合わせは{J}ですね。",
        "以前{A}を{V}いたのですが、最近は{B}ばかりです。",
        "{A}なら、{B}を{V}おくと{J}ですよ。",
        "ところで、{A}の件はどうなりましたか？",
        "噂では{A}の新しい{B}が出るそうです。",
        "{A}については、ＦＡＱにも載っています。",
        "ウチでは{A}で{B}を{V}います。",
        "{A}を{V}から、もう三年になります。",
        "ｿﾌﾄ屋さんで{A}を見かけましたが、{J}でした。",
        "{A}の能力を十分に引き出すには{B}が必要です。",
        "その{A}、ぜひ{V}ください！",
        "{A}は予算的に{J}かも。",
    });
    k.title_forms = convert({"{A}について", "{A}の{B}", "Re:{A}", "{A}を{V}みた", "【質問】{A}",
                             "{A}と{B}", "{A}はどう？", "ｵｽｽﾒの{A}", "＃{A}の話",
                             "{A}の表示", "祝・{A}"});
    return k;
  }();
  return s;
}

std::string fill(Rng& rng, const std::string& form, int topic) {
  const Stock& k = stock();
  const List& nouns = k.topic_nouns[topic % 5];
  std::string out;
  for (std::size_t i = 0; i < form.size();) {
    // A placeholder is "{", one letter and "}", three bytes in all. Other text is copied by whole
    // characters, because the second byte of a double-byte character can equal "{" and must not be
    // tested as one. Inserted words go to out and are not scanned again.
    if (form[i] == '{' && i + 2 < form.size() && form[i + 2] == '}') {
      switch (form[i + 1]) {
        case 'A': out += rng.pick(nouns); break;
        // About three in ten of these nouns come from the general list, which mixes everyday words
        // into a topic.
        case 'B': out += rng.percent(70) ? rng.pick(nouns) : rng.pick(k.general); break;
        case 'V': out += rng.pick(k.verbs); break;
        case 'J': out += rng.pick(k.adjectives); break;
        // An unknown letter yields nothing, and its placeholder is still skipped.
        default: break;
      }
      i += 3;
    } else {
      std::size_t n = sj::char_bytes(form, i);
      out.append(form, i, n);
      i += n;
    }
  }
  return out;
}

}  // namespace

// The cast shared by logs and mails, converted once. Callers pick by position, so reordering
// changes who writes in a seeded sample. The mail code also finds people by ID and by handle, so
// both should stay unique.
const std::vector<Person>& people() {
  static const std::vector<Person> p = [] {
    struct Raw { const char* id; const char* handle; const char* name; };
    static const Raw raw[] = {
        {"HGB03127", "ぽんた", "山田 太郎"},       {"PXA01566", "ソフィア", "鈴木 花子"},
        {"MHD00432", "ﾊﾟｿｺﾝ少年", "佐藤 一郎"},    {"KFC02211", "髙橋", "髙橋 健一"},
        {"GCB04105", "のら猫", "田中 美紀"},       {"QZL01903", "Mr.Bean", "渡辺 誠"},
        {"JDE06620", "十兵衛", "山﨑 十郎"},        {"TAV00058", "表ちゃん", "伊藤 表子"},
        {"NBX02970", "ﾎﾟﾁ", "中村 浩"},            {"VEP03384", "能天気", "小林 能"},
        {"RAK05012", "ＳＡＴＯＲＵ", "加藤 悟"},   {"WMF01267", "予備校生", "吉田 健"},
        {"SYG00911", "ＳＹＳＯＰ", "松本 博"},     {"LCQ07703", "みかん①", "井上 みか"},
    };
    std::vector<Person> out;
    for (const Raw& r : raw) out.push_back({sj::sjis(r.id), sj::sjis(r.handle), sj::sjis(r.name)});
    return out;
  }();
  return p;
}

std::string title_for(Rng& rng, int topic) {
  std::string t = fill(rng, rng.pick(stock().title_forms), topic);
  // Cuts the title to 40 bytes; the blanks that pad a shorter one are trimmed off again.
  return sj::rtrim(sj::fixed(t, 40));
}

std::string sentence(Rng& rng, int topic) { return fill(rng, rng.pick(stock().templates), topic); }

std::vector<std::string> paragraph(Rng& rng, int topic, int sentences, std::size_t width) {
  const Stock& k = stock();
  // Phrases are joined without a separator, as they bring their own punctuation, and wrapped
  // together, so a line may break within a sentence.
  std::string text;
  if (rng.percent(40)) text += rng.pick(k.openings);
  for (int i = 0; i < sentences; ++i) text += sentence(rng, topic);
  if (rng.percent(40)) text += rng.pick(k.closings);
  return wrap(text, width);
}

}  // namespace qovrim::sample::detail
