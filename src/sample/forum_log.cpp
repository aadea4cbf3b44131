// Forum and HP board logs as NifTerm captures them.

#include "sample/forum_log.h"

#include <algorithm>
#include <deque>

#include "sample/gen_common.h"
#include "sample/sample.h"
#include "text/cp932.h"

namespace qovrim::sample {

using namespace detail;

namespace {

// Every forum message written here is at least this many bytes (header
// line with an ID, a 16-byte handle and a title; date line; blank line; one
// sentence; blank line; signature line), which bounds the message count of a
// log of a given size and so the width of its numbers.
constexpr std::uint64_t kMinForumMessageBytes = 140;

int digits(std::uint64_t n) {
  int d = 1;
  while (n >= 10) {
    n /= 10;
    ++d;
  }
  return d;
}

std::uint64_t max_for_width(int width) {
  std::uint64_t m = 1;
  for (int i = 0; i < width; ++i) m *= 10;
  return m - 1;
}

// Keeps the lines of one message pending until the next header shows how
// long it is; reports each finished message.
class Indexer {
 public:
  Indexer(Sink& out, const MessageSink& report) : out_(out), report_(report) {}
  void begin(std::string number, std::string reference) {
    finish_before(out_.lines() + 1);
    cur_.number = std::move(number);
    cur_.reference = std::move(reference);
    cur_.offset = out_.bytes();
    cur_.top_line = static_cast<std::uint32_t>(out_.lines() + 1);
    open_ = true;
  }
  void end() { finish_before(out_.lines() + 1); }

 private:
  void finish_before(std::uint64_t line) {
    if (!open_) return;
    cur_.lines = static_cast<std::uint32_t>(line - cur_.top_line);
    if (report_) report_(cur_);
    open_ = false;
  }
  Sink& out_;
  const MessageSink& report_;
  MessageInfo cur_;
  bool open_ = false;
};

struct Recent {
  std::uint64_t number;
  std::string title;
  std::size_t person;
};

std::string strip_re(const std::string& title) {
  if (title.rfind("Re:", 0) == 0) return title.substr(3);
  return title;
}

void write_body(Rng& rng, Sink& out, int topic, bool long_message, bool decoy, int width,
                const Person& who, LogInfo& info, bool hp) {
  std::vector<std::string> lines;
  int paragraphs = long_message ? rng.range(12, 30) : rng.range(1, 3);
  for (int p = 0; p < paragraphs; ++p) {
    if (p > 0) lines.emplace_back();
    auto para = paragraph(rng, topic, rng.range(1, 4));
    lines.insert(lines.end(), para.begin(), para.end());
  }
  if (decoy) {
    // Lines that a careless header test takes for a header. They sit inside
    // the text, never on its last line, so the line after one of them is
    // always ordinary text.
    std::size_t at = lines.size() > 1 ? rng.below(static_cast<std::uint32_t>(lines.size() - 1)) : 0;
    std::string d;
    if (hp) {
      d = zero_padded(rng.range(100, 999), 3) + sj::sjis(" [注] 本日の予定は変更になりました。");
    } else if (rng.percent(50)) {
      // Operands are drawn one statement at a time: the order in which a
      // compiler evaluates function arguments is not fixed.
      int a = rng.range(1, 999);
      int b = rng.range(1000, 9999);
      d = zero_padded(static_cast<std::uint64_t>(a), 3) + "/" + zero_padded(static_cast<std::uint64_t>(b), 4) +
          sj::sjis(" の件は解決しました。");
    } else {
      int a = rng.range(1, 9999);
      int b = rng.range(1, 9999);
      d = zero_padded(static_cast<std::uint64_t>(a), width) + "/" + zero_padded(static_cast<std::uint64_t>(b), width) +
          sj::sjis(" という番号の発言ですが、");
    }
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), d);
    ++info.decoys;
  }
  for (const auto& l : lines) out.line(l);
  out.line("");
  out.line(std::string(40, ' ') + who.id + " " + who.name);
}

void leading(Sink& out, Rng& rng, int room, bool hp) {
  if (hp) {
    out.line(sj::sjis("ＨＰ ボード  未読メッセージを読みます"));
  } else {
    out.line(sj::sjis("＝＝＝ 会議室 ") + zero_padded(static_cast<std::uint64_t>(room), 2) +
             sj::sjis(" ｢") + title_for(rng, 0) + sj::sjis("｣ ＝＝＝"));
    out.line(sj::sjis("未読メッセージを表示します。"));
  }
  out.line("");
}

std::uint64_t seed_of(std::uint32_t seed, std::string_view what, std::uint64_t a, std::uint64_t b) {
  return mix_seed(seed, std::string(what) + "/" + std::to_string(a) + "/" + std::to_string(b));
}

}  // namespace

namespace {

// The width of the message numbers: the option's, else enough digits for
// the last number the log can reach (at least five).
int number_width(const ForumLogOptions& o, std::uint64_t first) {
  if (o.number_width > 0) return o.number_width;
  std::uint64_t bound = o.target_bytes > 0 ? first + o.target_bytes / kMinForumMessageBytes + 1 : first + o.messages;
  return std::max(5, digits(bound));
}

// The log's clock on its first day, at a random hour.
Stamp start_clock(int year, int month, int day, Rng& rng) {
  Stamp clock;
  clock.year = year;
  clock.month = std::clamp(month, 1, 12);
  clock.day = std::clamp(day, 1, days_in_month(clock.year, clock.month));
  clock.hour = rng.range(8, 22);
  return clock;
}

// The message a reply comments on and the reply's title. Now and then the
// parent was captured in an earlier log; else it is one of the recent
// messages, mostly one of the last five. Nobody replies to himself: the
// next person writes instead.
std::uint64_t choose_parent(Rng& rng, std::uint64_t first, int topic, const std::deque<Recent>& recent,
                            std::size_t people_count, std::size_t& person, std::string& title) {
  std::uint64_t ref = 0;
  if (first > 1 && rng.percent(8)) {
    ref = first - 1 - rng.below(static_cast<std::uint32_t>(std::min<std::uint64_t>(first - 1, 200)));
    title = "Re:" + title_for(rng, topic);
  } else {
    std::size_t back = rng.percent(65) ? rng.below(static_cast<std::uint32_t>(std::min<std::size_t>(recent.size(), 5)))
                                       : rng.below(static_cast<std::uint32_t>(recent.size()));
    const Recent& parent = recent[recent.size() - 1 - back];
    ref = parent.number;
    title = "Re:" + strip_re(parent.title);
    if (person == parent.person) person = (person + 1) % people_count;
  }
  title = sj::rtrim(sj::fixed(title, 40));
  return ref;
}

}  // namespace

void generate_forum_log(const ForumLogOptions& o, Sink& out, LogInfo& info, const MessageSink& report,
                        int topic) {
  Rng rng(seed_of(o.seed, "forum", static_cast<std::uint64_t>(o.room), o.first_number));
  const std::uint64_t first = std::max<std::uint32_t>(o.first_number, 1);
  const int width = number_width(o, first);
  const std::uint64_t max_number = max_for_width(width);
  const std::uint64_t last = o.target_bytes > 0 ? 0 : first + o.messages - 1;
  if (topic < 0) topic = static_cast<int>(rng.below(5));

  Stamp clock = start_clock(o.year, o.month, o.day, rng);
  clock.minute = rng.range(0, 59);

  if (o.leading_text) leading(out, rng, o.room, false);

  Indexer indexer(out, report);
  std::deque<Recent> recent;  // a bounded window of earlier messages to comment on
  const auto& folk = people();
  const std::string comment = sj::sjis("へのコメント");
  // The date line shows the room in two columns, so that the date stands at
  // column 8 where the reader looks for it.
  const std::string room = zero_padded(static_cast<std::uint64_t>(std::max(o.room, 0) % 100), 2);

  for (std::uint64_t i = 0;; ++i) {
    if (o.target_bytes > 0 ? out.bytes() >= o.target_bytes : i >= o.messages) break;
    const std::uint64_t number = first + i;
    if (number > max_number || !out.ok()) break;

    std::uint64_t ref = 0;
    std::string title;
    std::size_t person = rng.below(static_cast<std::uint32_t>(folk.size()));
    if (i > 0 && rng.percent(o.reply_percent)) {
      ref = choose_parent(rng, first, topic, recent, folk.size(), person, title);
      ++info.replies;
    } else {
      title = title_for(rng, topic);
    }
    const bool long_message = rng.percent(o.long_percent);
    if (long_message && ref == 0) title = sj::rtrim(sj::fixed(title + sj::sjis("（長文です）"), 40));
    const Person& who = folk[person];
    clock.advance_minutes(rng.percent(20) ? rng.range(120, 1440) : rng.range(1, 90));

    std::string num = zero_padded(number, width);
    indexer.begin(num, ref ? zero_padded(ref, width) : num);
    out.line(num + "/" + zero_padded(last ? last : number, width) + " " + pad_bytes(who.id, 8) + "  " +
             pad_bytes(who.handle, 16) + " " + title);
    std::string date = "(" + room + ")   " + clock.date_yy() + " " + clock.time_hm() + "  ";
    if (ref) date += zero_padded(ref, width) + comment;
    out.line(date);
    out.line("");
    if (ref && rng.percent(50)) {
      for (const auto& q : wrap(sentence(rng, topic), 68)) out.line(sj::sjis("＞") + q);
      out.line("");
    }
    const bool decoy = rng.percent(o.decoy_percent);
    write_body(rng, out, topic, long_message, decoy, width, who, info, false);
    ++info.messages;

    recent.push_back({number, title, person});
    if (recent.size() > 256) recent.pop_front();
  }
  indexer.end();
  info.bytes = out.bytes();
}

void generate_hp_log(const HpLogOptions& o, Sink& out, LogInfo& info, const MessageSink& report) {
  Rng rng(seed_of(o.seed, "hp", o.messages, o.target_bytes));
  Stamp clock = start_clock(o.year, o.month, o.day, rng);
  const int topic = static_cast<int>(rng.below(5));
  if (o.leading_text) leading(out, rng, 0, true);
  Indexer indexer(out, report);
  const auto& folk = people();
  const std::string title_mark = sj::sjis("題名：");
  for (std::uint64_t i = 0;; ++i) {
    if (o.target_bytes > 0 ? out.bytes() >= o.target_bytes : i >= o.messages) break;
    if (i >= 999 || !out.ok()) break;
    std::string num = zero_padded(i + 1, 3);
    const Person& who = rng.pick(folk);
    clock.advance_minutes(rng.range(5, 900));
    indexer.begin(num, num);
    out.line(num + " " + pad_bytes(who.id, 8) + "  " + pad_bytes(who.handle, 16) + " [" + clock.date_yy() + " " +
             clock.time_hm() + "]");
    out.line(title_mark + title_for(rng, topic));
    out.line("");
    const bool long_message = rng.percent(3);
    const bool decoy = rng.percent(10);
    write_body(rng, out, topic, long_message, decoy, 3, who, info, true);
    ++info.messages;
  }
  indexer.end();
  info.bytes = out.bytes();
}

// ---------------------------------------------------------------- public entry points

namespace {

MessageSink collector(LogInfo* info, bool want_index) {
  if (!info || !want_index) return {};
  return [info](const MessageInfo& m) { info->index.push_back(m); };
}

// The LogInfo a generator fills: the caller's, else `scratch`; cleared.
LogInfo& fresh_info(LogInfo* info, LogInfo& scratch) {
  LogInfo& li = info ? *info : scratch;
  li = LogInfo{};
  return li;
}

// A log generated into a string.
template <class Generate>
std::string generated_text(LogInfo* info, bool want_index, Generate generate) {
  std::string text;
  StringSink out(text);
  LogInfo scratch;
  LogInfo& li = fresh_info(info, scratch);
  generate(out, li, collector(&li, want_index));
  return text;
}

}  // namespace

std::string forum_log(const ForumLogOptions& options, LogInfo* info, bool want_index) {
  return generated_text(info, want_index, [&](Sink& out, LogInfo& li, const MessageSink& report) {
    generate_forum_log(options, out, li, report);
  });
}

fs::Error write_forum_log(const std::string& path_cp932, const ForumLogOptions& options, LogInfo* info,
                          bool want_index) {
  FileSink out;
  if (fs::Error e = out.open(path_cp932)) return e;
  LogInfo scratch;
  LogInfo& li = fresh_info(info, scratch);
  generate_forum_log(options, out, li, collector(&li, want_index));
  return out.close();
}

std::string hp_log(const HpLogOptions& options, LogInfo* info, bool want_index) {
  return generated_text(info, want_index, [&](Sink& out, LogInfo& li, const MessageSink& report) {
    generate_hp_log(options, out, li, report);
  });
}

}  // namespace qovrim::sample
