// The whole sample log folder.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "fs/fs.h"
#include "sample/forum_log.h"
#include "sample/gen_common.h"
#include "sample/sample.h"
#include "text/cp932.h"

namespace qovrim::sample {

using namespace detail;

namespace {

// Writes the whole sample log folder to disk from one fixed plan table and a seed. plans() holds
// the forums with their logs and room lists; TreeWriter walks it to write the logs and their index
// files, then adds the other folders, the raw logs and the mail stores, and sets file times last.
// sample_forums() reads the same table, so its answer matches what gets written. The first failure
// is kept in error_ and ends the run. The order of random draws decides the bytes, so moving a
// draw changes the tree. parse_size() stands apart and turns size texts into bytes.
enum class Board { Forum, Hp, Patio };

struct LogPlan {
  // Typed as UTF-8 in the table and converted at the end of plans(), so readers of the finished
  // table get CP932.
  std::string name;   // CP932
  // Becomes the room of the date lines and is not read from the file name; HP logs do not use it.
  int room = 1;
  bool index = true;  // NifTerm's index files exist for it
  std::uint32_t messages = 0;  // 0 = a count drawn from the seed
};

struct ForumPlan {
  std::string name;
  Board board = Board::Forum;
  // Handed to generate_forum_log(); the HP generator takes no topic, so the value has no effect
  // there.
  int topic = 0;
  std::vector<LogPlan> logs;              // in the order the survey lists them
  std::vector<std::string> roomlist;      // lines of ROOMLIST.DAT (UTF-8 here)
  std::vector<std::string> oldrlist;      // lines of OLDRLIST.DAT (UTF-8 here)
};

// Two digits keep byte order equal to room order up to 99: ROOM02.TXT sorts before ROOM10.TXT.
std::string room_name(int room) { return "ROOM" + zero_padded(static_cast<std::uint64_t>(room), 2) + ".TXT"; }

// Built once, on first use, and then shared unchanged. The forums must stay in ascending byte
// order of their names, because sample_forums() promises that order and does not sort. Renaming a
// forum or log also changes its contents, since log() seeds from both names.
const std::vector<ForumPlan>& plans() {
  static const std::vector<ForumPlan> p = [] {
    std::vector<ForumPlan> v;
    {
      ForumPlan f{"FCOOK", Board::Forum, 3, {}, {}, {}};
      // Room 4 gets index = false, so log() writes ROOM04.TXT without .IDX and .OIX files.
      for (int r = 1; r <= 4; ++r) f.logs.push_back({room_name(r), r, r != 4, 0});
      f.logs.push_back({"OR000007.TXT", 7, true, 0});
      f.roomlist = {" 1 総合案内・ごあいさつ", " 2 今日の晩ごはん", " 3 お菓子とパン作り",
                    " 4 ソース・調味料の研究"};
      // Room 7 belongs to OR000007.TXT, while room 10 is listed without a log in the folder.
      f.oldrlist = {"  7 旧・十割そば打ち会議室", " 10 旧・ワインと地酒"};
      v.push_back(std::move(f));
    }
    {
      ForumPlan f{"FGAME", Board::Forum, 1, {}, {}, {}};
      static const char* names[] = {"総合案内", "雑談", "ＲＰＧ", "シミュレーション", "アクション",
                                    "パズル", "スポーツ", "シューティング", "格闘", "レトロゲーム",
                                    "攻略情報", "裏技・隠し技", "ゲーム音楽", "ボードゲーム", "ＴＲＰＧ",
                                    "ｹﾞｰﾑ制作", "新作情報", "中古ソフト", "パソコンゲーム", "ネット対戦",
                                    "ゲーム機本体", "周辺機器", "攻略本", "イベント", "ＳＹＳＯＰ室"};
      // names needs one entry per room, since names[r - 1] is read up to r = 25. The format pads
      // to two columns: room 3 gives " 3 " and room 12 gives "12 ".
      for (int r = 1; r <= 25; ++r) {
        f.logs.push_back({room_name(r), r, true, 0});
        char b[8];
        std::snprintf(b, sizeof b, "%2d ", r);
        f.roomlist.push_back(std::string(b) + names[r - 1]);
      }
      v.push_back(std::move(f));
    }
    {
      ForumPlan f{"FPCUG", Board::Forum, 2, {}, {}, {}};
      for (int r : {1, 2, 3, 5, 12}) f.logs.push_back({room_name(r), r, true, 0});
      f.logs[0].messages = 505;  // more than the reader's page of 500 messages
      f.logs.push_back({"OR000045.TXT", 45, true, 0});
      f.logs.push_back({"OR000123.TXT", 123, true, 0});
      f.roomlist = {" 1 ようこそＰＣユーザーグループへ", " 2 ハードウェア全般", " 3 ソフトウェア・表計算",
                    " 5 通信ソフト・モデム", "12 プログラミング（Ｃ／ＢＡＳＩＣ）"};
      // "045" belongs to OR000045.TXT in spite of the shorter zero padding, and room 9 has no log
      // here.
      f.oldrlist = {"045 旧ﾌﾘｰｿﾌﾄ情報", "123 旧・Windows95 β 会議室", "  9 旧・ＭＩＤＩ会議室"};
      v.push_back(std::move(f));
    }
    {
      ForumPlan f{"FTRAVEL", Board::Forum, 4, {}, {}, {}};
      f.roomlist = {" 1 旅の総合案内", " 2 国内旅行", " 3 温泉めぐり"};
      v.push_back(std::move(f));
    }
    {
      ForumPlan f{"HP", Board::Hp, 0, {}, {}, {}};
      f.logs = {{"HPT00123.TXT", 0, true, 0}, {"HPT00456.TXT", 0, true, 0}, {"ホーム会議室01.TXT", 0, true, 0}};
      v.push_back(std::move(f));
    }
    {
      ForumPlan f{"PATIO", Board::Patio, 0, {}, {}, {}};
      f.logs = {{"PAT00045.TXT", 1, true, 0}, {"ROOM01.TXT", 1, true, 0}, {"パティオ会議01.TXT", 1, true, 0}};
      f.roomlist = {" 1 パティオ「のんびり茶房」"};
      v.push_back(std::move(f));
    }
    // CP932 names; the lists stay UTF-8 until written.
    for (auto& f : v)
      for (auto& l : f.logs) l.name = sj::sjis(l.name);
    return v;
  }();
  return p;
}

// Each line, the last included, ends with CR LF. An empty list would give an empty text, so
// forums() tests the list first and writes no file for it.
std::string crlf_text(const std::vector<std::string>& utf8_lines) {
  std::string out;
  for (const auto& l : utf8_lines) out += sj::sjis(l) + "\r\n";
  return out;
}

std::string base_of(const std::string& name) { return name.substr(0, name.size() - 4); }

class TreeWriter {
 public:
  // The options are held by reference and must outlive the writer.
  TreeWriter(std::string root, const SampleOptions& o) : root_(std::move(root)), o_(o) {}

  fs::Error run() {
    if (!make(root_)) return error_;
    std::uint64_t log_budget = 0;
    // A size of 160 KB or less leaves the budget at 0, which gives the same logs as the default
    // tree. Otherwise 1 MB (1048576) leaves 884736 after the fixed part, and 884736 / 100 * 97 =
    // 858159 bytes for the logs. Dividing first keeps the product from overflowing.
    if (o_.size_bytes > 0) {
      // Everything but the forum logs takes roughly this much.
      constexpr std::uint64_t kFixed = 160 * 1024;
      // The index files add about 16 bytes to every 550-byte message.
      log_budget = o_.size_bytes > kFixed ? (o_.size_bytes - kFixed) / 100 * 97 : 0;
    }
    // not_forums() has to come before mail(), because it creates the MAIL folder that the stores
    // are written into.
    if (!forums(log_budget) || !not_forums() || !raw_logs() || !mail()) return error_;
    // Stamping comes after all writing, since a later write would set the modification time anew.
    if (o_.set_times) stamp_times();
    return {};
  }

 private:
  // The steps return false after the first failure, which error_ keeps.
  bool fail(const std::string& message) {
    error_ = {fs::ErrorKind::Other, message};
    return false;
  }
  // An fs::Error that tests true is a failure. It is moved into error_, so callers can simply
  // return false.
  bool ok(fs::Error e) {
    if (!e) return true;
    error_ = std::move(e);
    return false;
  }

  bool make(const std::string& folder) {
    auto native = fs::to_native(folder);
    std::error_code ec;
    if (!native) return fail("cannot name the folder on this system: " + sj::to_utf8_lossy(folder));
    // Missing parents are created as well, and a folder that already exists is not an error.
    std::filesystem::create_directories(*native, ec);
    if (ec) return ok(fs::error_from(ec, folder));
    return true;
  }

  bool file(const std::string& path, std::string_view bytes) {
    written_.push_back(path);
    return ok(write_file(path, bytes));
  }
  // A file whose time is fixed (a raw log ends on the day it is named after).
  bool file_at(const std::string& path, std::string_view bytes, std::chrono::sys_seconds when) {
    // Kept apart from written_, so that stamp_times() gives this file the time passed in and not
    // one derived from the seed.
    fixed_times_.emplace_back(path, when);
    return ok(write_file(path, bytes));
  }

  bool forums(std::uint64_t budget) {
    // Spread the size over the forum logs by a weight drawn from the seed.
    Rng rng(mix_seed(o_.seed, "weights"));
    std::vector<std::vector<int>> weights;
    std::uint64_t total = 0;
    for (const auto& f : plans()) {
      // A forum without logs, such as FTRAVEL, still gets an empty row, so that weights[fi] stays
      // in step with plans()[fi].
      weights.emplace_back();
      for (std::size_t i = 0; i < f.logs.size(); ++i) {
        // HP logs get weight 0 and draw nothing, since log() does not apply a target size to them.
        int w = f.board == Board::Hp ? 0 : rng.range(1, 4);
        weights.back().push_back(w);
        total += static_cast<std::uint64_t>(w);
      }
    }
    for (std::size_t fi = 0; fi < plans().size(); ++fi) {
      const ForumPlan& f = plans()[fi];
      std::string folder = fs::join(root_, f.name);
      if (!make(folder)) return false;
      if (!f.roomlist.empty() && !file(fs::join(folder, "ROOMLIST.DAT"), crlf_text(f.roomlist))) return false;
      if (!f.oldrlist.empty() && !file(fs::join(folder, "OLDRLIST.DAT"), crlf_text(f.oldrlist))) return false;
      for (std::size_t li = 0; li < f.logs.size(); ++li) {
        std::uint64_t target = 0;
        // With a budget of 858159 and a total weight of 100, a log of weight 4 aims at 34326
        // bytes. The floor of 2000 keeps a small budget from giving a target of 0, which would
        // mean "use the message count".
        if (budget > 0 && total > 0)
          target = std::max<std::uint64_t>(budget * static_cast<std::uint64_t>(weights[fi][li]) / total, 2000);
        if (!log(f, f.logs[li], folder, target)) return false;
      }
    }
    return true;
  }

  bool log(const ForumPlan& f, const LogPlan& l, const std::string& folder, std::uint64_t target) {
    const std::string path = fs::join(folder, l.name);
    const std::string base = fs::join(folder, base_of(l.name));
    // Seeding by folder and log name keeps ROOM01.TXT of two forums different, and lets a log be
    // added without changing the draws of the others.
    Rng rng(mix_seed(o_.seed, f.name + "/" + l.name));
    written_.push_back(path);
    FileSink out;
    if (!ok(out.open(path))) return false;

    // NifTerm's own index files: per message the header's byte offset and
    // line count (.IDX/.HIX/.PIX), and its number with the number it
    // comments on (.OIX/.OPX).
    FileSink idx, oix;
    const char* idx_ext = f.board == Board::Hp ? ".HIX" : f.board == Board::Patio ? ".PIX" : ".IDX";
    // HP boards have no second index file; the null pointer guards each use of oix below.
    const char* oix_ext = f.board == Board::Hp ? nullptr : f.board == Board::Patio ? ".OPX" : ".OIX";
    if (l.index) {
      written_.push_back(base + idx_ext);
      if (!ok(idx.open(base + idx_ext))) return false;
      if (oix_ext) {
        written_.push_back(base + oix_ext);
        if (!ok(oix.open(base + oix_ext))) return false;
      }
    }
    // Stays empty for a log without index files, so the unopened sinks are not written to.
    MessageSink report;
    if (l.index) {
      report = [&](const MessageInfo& m) {
        std::string r;
        // One record is 8 bytes: a header at offset 550 with 12 lines gives 26 02 00 00 0C 00 00
        // 00. Line counts are capped at 32767 to fit a signed 16-bit field.
        put_le32(r, static_cast<std::int32_t>(m.offset));
        put_le16(r, static_cast<std::int16_t>(std::min<std::uint32_t>(m.lines, 32767)));
        put_le16(r, 0);
        idx.raw(r);
        if (oix_ext) {
          std::string o;
          put_le32(o, static_cast<std::int32_t>(std::stoul(m.number)));
          // A message that comments on nothing has its own number as reference: number 12 replying
          // to 7 writes 12, 7, and without a reply 12, 12.
          put_le32(o, static_cast<std::int32_t>(std::stoul(m.reference)));
          oix.raw(o);
        }
      };
    }

    LogInfo info;
    if (f.board == Board::Hp) {
      HpLogOptions h;
      h.seed = static_cast<std::uint32_t>(rng.next());
      h.messages = static_cast<std::uint32_t>(rng.range(12, 30));
      h.month = rng.range(3, 6);
      h.day = rng.range(1, 28);
      generate_hp_log(h, out, info, report);
    } else {
      ForumLogOptions fo;
      fo.seed = static_cast<std::uint32_t>(rng.next());
      fo.room = l.room;
      fo.first_number = rng.percent(40) ? 1 : static_cast<std::uint32_t>(rng.range(2, 3000));
      fo.messages = static_cast<std::uint32_t>(f.name == "FGAME" ? rng.range(4, 14) : rng.range(12, 36));
      // The drawn count is replaced only after the draw above, so the later draws do not shift
      // when a plan fixes the count. Long messages are switched off for such a log.
      if (l.messages > 0) {
        fo.messages = l.messages;
        fo.long_percent = 0;
      }
      // Above 0 the target takes over from the message count, even from a fixed one.
      fo.target_bytes = target;
      fo.month = rng.range(4, 6);
      fo.day = rng.range(1, 28);
      fo.leading_text = rng.percent(60);
      generate_forum_log(fo, out, info, report, f.topic);
    }
    // Closing is checked as well, because a write error may not show before then.
    if (!ok(out.close())) return false;
    if (l.index) {
      if (!ok(idx.close())) return false;
      if (oix_ext && !ok(oix.close())) return false;
    }
    return true;
  }

  bool not_forums() {
    Rng rng(mix_seed(o_.seed, "others"));
    // Draws from the generator shared by the whole step, so the order of the calls below is part
    // of the output.
    auto text = [&](int topic, int paragraphs) {
      std::string t;
      for (int p = 0; p < paragraphs; ++p) {
        if (p > 0) t += "\r\n";
        for (const auto& l : paragraph(rng, topic, rng.range(2, 5))) t += l + "\r\n";
      }
      return t;
    };
    const std::string down = fs::join(root_, "DOWNLOAD"), up = fs::join(root_, "UPLOAD"),
                      bill = fs::join(root_, "BILL"), news = fs::join(root_, "NEW"),
                      clip = fs::join(root_, "CLIP"), old = fs::join(root_, "OLD.BAK");
    for (const auto& d : {down, up, bill, news, clip, old, fs::join(root_, "MAIL")})
      if (!make(d)) return false;
    std::string binary;
    for (int i = 0; i < 3000; ++i) binary.push_back(static_cast<char>(rng.below(256)));
    if (!file(fs::join(down, "FREESOFT.DOC"), sj::sjis("フリーソフト説明書\r\n\r\n") + text(2, 3)) ||
        !file(fs::join(down, "DATA0001.BIN"), binary))
      return false;
    // UPLOAD: messages prepared for sending (*.STX) and a file that is not one.
    for (const char* n : {"MSG00001.STX", "MSG00002.STX", "RES00003.STX"}) {
      // The title is drawn in a statement of its own. C++ does not fix which operand of + is
      // evaluated first, so drawing title and text in one expression could differ between
      // compilers.
      std::string head = sj::sjis("タイトル：") + title_for(rng, 2) + "\r\n";
      if (!file(fs::join(up, n), head + text(2, 2))) return false;
    }
    if (!file(fs::join(up, "UPLOAD.CFG"), "AUTO=1\r\nSEND=MSG*.STX\r\n")) return false;
    if (!file(fs::join(bill, "BILL9606.TXT"), sj::sjis("ご利用料金明細（９６年６月分）\r\n基本料金  1,000円\r\n"
                                                        "接続料金  3,450円\r\n合計      4,450円\r\n")))
      return false;
    if (!file(fs::join(news, "NEWS0615.TXT"), sj::sjis("新着情報\r\n") + text(0, 2))) return false;
    if (!file(fs::join(clip, "CLIP0001.TXT"), text(1, 1))) return false;
    // A folder whose name has a dot: a backup of a forum, never a forum itself.
    ForumLogOptions fo;
    fo.seed = o_.seed;
    fo.messages = 6;
    if (!file(fs::join(old, "ROOM01.TXT"), forum_log(fo)) ||
        !file(fs::join(old, "ROOMLIST.DAT"), crlf_text({" 1 旧ログ置き場"})))
      return false;
    // A plain file named like a forum.
    return file(fs::join(root_, "FNOTE"), sj::sjis("ＦＮＯＴＥ：フォーラムのメモ\r\n") + text(0, 1));
  }

  bool raw_logs() {
    Rng rng(mix_seed(o_.seed, "raw"));
    Stamp day;
    day.year = 1996;
    day.month = 6;
    day.day = 1;
    // The default 33 logs run from 960601.LOG to 960703.LOG. The limit of 300 reaches into 1997,
    // which is why the name takes its year from the moving day.
    const int count = std::clamp(o_.raw_logs, 0, 300);
    static const char* go[] = {"GO FGAME", "GO FPCUG", "GO FCOOK", "GO FTRAVEL", "GO HP", "GO PATIO"};
    for (int i = 0; i < count; ++i) {
      std::string name = zero_padded(static_cast<std::uint64_t>(day.year % 100), 2) +
                         zero_padded(static_cast<std::uint64_t>(day.month), 2) +
                         zero_padded(static_cast<std::uint64_t>(day.day), 2) + ".LOG";
      const Person& me = people()[0];
      std::string t = sj::sjis("NIFTY-Serve へようこそ\r\nﾕｰｻﾞｰID: ") + me.id + "\r\n" +
                      sj::sjis("パスワード: ********\r\n前回の接続は ") + day.date_yy() +
                      sj::sjis(" でした。\r\n\r\n");
      int visits = rng.range(1, 4);
      for (int v = 0; v < visits; ++v) {
        t += std::string(go[rng.below(6)]) + "\r\n";
        // Topic and length are drawn into variables first, as the evaluation order of function
        // arguments is not fixed; the connection time below is handled the same way.
        const int topic = rng.range(0, 4);
        const int sentences = rng.range(2, 6);
        for (const auto& l : paragraph(rng, topic, sentences)) t += l + "\r\n";
        t += "\r\n";
      }
      const int connect_minutes = rng.range(3, 59);
      const int connect_seconds = rng.range(0, 59);
      t += "OFF\r\n" + sj::sjis("ご利用ありがとうございました。接続時間 00:") +
           zero_padded(static_cast<std::uint64_t>(connect_minutes), 2) + ":" + zero_padded(static_cast<std::uint64_t>(connect_seconds), 2) +
           "\r\n";
      using namespace std::chrono;
      // A time from 23:00 to 23:59 on the day in the name, counted in UTC and so independent of
      // the host's time zone.
      const sys_seconds when = sys_days{year{day.year} / day.month / day.day} + hours{23} +
                               minutes{static_cast<int>(rng.below(60))};
      if (!file_at(fs::join(root_, name), t, when)) return false;
      day.advance_minutes(24 * 60);
    }
    // Not a raw log: its name does not begin with a number.
    std::string memo = sj::sjis("メモ\r\n");
    for (const auto& l : paragraph(rng, 0, 3)) memo += l + "\r\n";
    // Goes through file(), so it gets a time derived from the seed, unlike the dated logs.
    return file(fs::join(root_, "MEMO.LOG"), memo);
  }

  bool mail() {
    static const char* owners[] = {"ABC01234", "XYZ05678", "MNO00321"};
    static const int counts[] = {12, 8, 5};
    // At least one store is written even when 0 is asked for. The upper limit must not exceed the
    // length of owners and counts, which are read in parallel.
    const int n = std::clamp(o_.mail_owners, 1, 3);
    const std::string folder = fs::join(root_, "MAIL");
    for (int i = 0; i < n; ++i) {
      auto mails = sample_mails(o_.seed, owners[i], counts[i]);
      // write_mail_store() does not go through file(), so both paths are recorded here for
      // stamp_times().
      written_.push_back(fs::join(folder, std::string(owners[i]) + ".MIX"));
      written_.push_back(fs::join(folder, std::string(owners[i]) + ".TXT"));
      if (!ok(write_mail_store(folder, owners[i], mails, o_.seed))) return false;
    }
    return true;
  }

  // Modification times within the spring of 1996, drawn from the seed and
  // the file's place in the tree.
  void stamp_times() {
    using namespace std::chrono;
    const sys_seconds base = sys_days{year{1996} / 4 / 1};
    for (const auto& p : written_) {
      // The root is cut off so that the times do not depend on where the tree lies; min() keeps
      // substr() from throwing.
      std::string rel = p.substr(std::min(p.size(), root_.size()));
      auto native = fs::to_native(p);
      if (!native) continue;
      // The remainder spans 90 days, so times run from 1 April to the last second of 29 June 1996.
      auto offset = seconds{static_cast<long long>(mix_seed(o_.seed, rel) % (90ull * 86400))};
      std::error_code ec;
      // A time that cannot be set is ignored: the contents are already written, and the run still
      // succeeds.
      std::filesystem::last_write_time(*native, file_clock::from_sys(base + offset), ec);
    }
    for (const auto& [p, when] : fixed_times_) {
      auto native = fs::to_native(p);
      std::error_code ec;
      if (native) std::filesystem::last_write_time(*native, file_clock::from_sys(when), ec);
    }
  }

  std::string root_;
  const SampleOptions& o_;
  fs::Error error_;
  std::vector<std::string> written_;
  std::vector<std::pair<std::string, std::chrono::sys_seconds>> fixed_times_;
};

}  // namespace

fs::Error write_sample_tree(const std::string& folder_cp932, const SampleOptions& options) {
  TreeWriter w(folder_cp932, options);
  return w.run();
}

// Works from the plan table without touching the disk, so it can be called before or without
// writing a tree.
std::vector<SampleForum> sample_forums() {
  std::vector<SampleForum> out;
  for (const auto& f : plans()) {
    SampleForum s;
    s.name = f.name;
    for (const auto& l : f.logs) s.logs.push_back(l.name);
    s.has_roomlist = !f.roomlist.empty();
    s.has_oldrlist = !f.oldrlist.empty();
    out.push_back(std::move(s));
  }
  return out;
}

std::optional<std::uint64_t> parse_size(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t factor = 1;
  char last = text.back();
  switch (last) {
    case 'k': case 'K': factor = 1ull << 10; break;
    case 'm': case 'M': factor = 1ull << 20; break;
    case 'g': case 'G': factor = 1ull << 30; break;
    default: break;
  }
  // A factor other than 1 means the last character was a unit and has to go before the digits are
  // read.
  if (factor != 1) text.remove_suffix(1);
  // Rejects a bare unit such as "K". At most 15 digits keep n below 10^15, so the loop cannot
  // overflow.
  if (text.empty() || text.size() > 15) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Tests before multiplying, as the product could wrap: "17179869183G" still fits in 64 bits,
  // while "17179869184G" gives nullopt.
  if (n > (~0ull) / factor) return std::nullopt;
  return n * factor;
}

}  // namespace qovrim::sample
