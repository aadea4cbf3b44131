// The terminal's mail store: ID.MIX (a 14-byte header and 24-byte records,
// little-endian) and ID.TXT (the mail texts, CR LF lines).

#include <algorithm>

#include "fs/fs.h"
#include "sample/gen_common.h"
#include "sample/sample.h"
#include "text/cp932.h"

namespace qovrim::sample {

using namespace detail;

namespace {

// Blank-pads (or cuts) to n characters.
std::string pad_chars(const std::string& s, std::size_t n) {
  // Counts characters, not bytes: a handle of three double-byte characters gets 13 blanks for a
  // width of 16 and takes 19 bytes.
  std::string out = sj::left(s, n);
  std::size_t len = sj::length(out);
  if (len < n) out.append(n - len, ' ');
  return out;
}

Stamp stamp_of(const MailSpec& m) {
  Stamp s;
  s.year = m.year;
  s.month = std::clamp(m.month, 1, 12);
  // The month is clamped first because it sets the last valid day: 31 February 1996 becomes the
  // 29th.
  s.day = std::clamp(m.day, 1, days_in_month(s.year, s.month));
  s.hour = std::clamp(m.hour, 0, 23);
  s.minute = std::clamp(m.minute, 0, 59);
  return s;
}

}  // namespace

std::string mail_text(const MailSpec& m, std::uint32_t seed) {
  if (!m.text.empty()) return m.text;
  Stamp when = stamp_of(m);
  // The stream depends on the seed and the mail's own kind, ID, time and title, not on its place
  // in the list. Inserting or moving mails therefore leaves the other generated texts unchanged.
  Rng rng(mix_seed(seed, "mail/" + std::to_string(m.kind) + "/" + m.id + "/" + when.date_yy() + " " +
                             when.time_hm() + "/" + m.title));
  const int topic = static_cast<int>(rng.below(5));
  const auto& folk = people();
  const Person& other = rng.pick(folk);
  std::string handle = m.handle.empty() ? other.handle : m.handle;
  std::string title = m.title.empty() ? title_for(rng, topic) : m.title;

  Stamp shown = when;
  // Moves only the date in the first line one day on, so 05/31 shows as 06/01; the second line and
  // the record keep the real date.
  if (m.kind == KIND_RECEIVED && m.first_date_differs) shown.advance_minutes(24 * 60);
  std::vector<std::string> lines;
  lines.push_back(pad_chars(handle, 16) + " " + shown.mmdd() + "(" + weekday_name(shown.weekday()) + ") " + title);
  if (m.kind == KIND_RECEIVED) {
    // The sender ID starts 20 characters before the first "/" of the date.
    std::string from = sj::sjis("差出人 : ") + sj::fixed(m.id, 8);
    // The 8 characters of the ID, 10 of this label with its blanks and 2 of the year make up those
    // 20, so changing one width breaks the distance.
    if (m.full_date) from += sj::sjis("   発信日時 : ") + when.date_yy() + " " + when.time_hm();
    lines.push_back(from);
  } else {
    std::string to = other.id;  // the recipient: the person of that handle when there is one
    // When nobody has that handle, the randomly picked person's ID stays.
    for (const Person& p : folk)
      if (p.handle == handle) to = p.id;
    lines.push_back(sj::sjis("宛先   : ") + to + sj::sjis("   送信日時 : ") + when.date_yy() + " " +
                    when.time_hm());
  }
  lines.emplace_back();
  if (!m.body.empty()) {
    // A given body is taken as it is, with no signature added.
    lines.insert(lines.end(), m.body.begin(), m.body.end());
  } else {
    int paragraphs = rng.range(1, 3);
    for (int p = 0; p < paragraphs; ++p) {
      if (p > 0) lines.emplace_back();
      auto para = paragraph(rng, topic, rng.range(1, 4), 68);
      lines.insert(lines.end(), para.begin(), para.end());
    }
    lines.emplace_back();
    std::string signature = other.name;
    // The sender's own name signs when the ID is known; otherwise the picked person's does.
    for (const Person& p : folk)
      if (p.id == m.id) signature = p.name;
    lines.push_back(m.kind == KIND_RECEIVED ? signature : sj::sjis("（送信者）") + m.id);
  }
  std::string text;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Line ends go between lines only; mail_store adds the one after the text, so TEXTLEN does not
    // count it.
    if (i > 0) text += "\r\n";
    text += lines[i];
  }
  return text;
}

MailStore mail_store(const std::vector<MailSpec>& mails, std::uint32_t seed) {
  MailStore s;
  // Records are gathered apart because the header before them holds the final size of the text
  // file.
  std::string records;
  for (std::size_t k = 0; k < mails.size(); ++k) {
    const MailSpec& m = mails[k];
    std::string text = mail_text(m, seed);
    // Texts are kept one per stretch, separated by CR LF; a record whose
    // text directly follows the previous one carries TEXTPOS 0.
    bool follows = k > 0 && m.follows_previous;
    if (k > 0 && !follows) s.txt += "\r\n";
    // Taken after the separator and before the text. After a first text of 100 bytes, a separate
    // second one starts at 102; one that follows directly starts at 100 but is recorded as 0. The
    // first record also has 0, its true position.
    std::int32_t pos = follows ? 0 : static_cast<std::int32_t>(s.txt.size());
    s.txt += text;
    put_le32(records, 0);                                      // LEVEL
    put_le16(records, 0);                                      // not used
    put_le16(records, m.kind);                                 // KIND
    put_le32(records, pos);                                    // TEXTPOS
    put_le32(records, static_cast<std::int32_t>(text.size()));  // TEXTLEN
    records += sj::fixed(stamp_of(m).date_yy(), 8);            // 8 bytes of text, not used
    s.texts.push_back(std::move(text));
  }
  // Ends the last text and must come before the header, whose size field includes these two bytes.
  // Without mails the text stays empty.
  if (!s.txt.empty()) s.txt += "\r\n";
  put_le16(s.mix, 1);
  put_le32(s.mix, static_cast<std::int32_t>(s.txt.size()));
  put_le16(s.mix, 0);
  put_le16(s.mix, 0);
  put_le32(s.mix, static_cast<std::int32_t>(mails.size()));  // COUNT
  s.mix += records;
  return s;
}

std::vector<MailSpec> sample_mails(std::uint32_t seed, const std::string& owner_id, int count) {
  Rng rng(mix_seed(seed, "mails/" + owner_id));
  const auto& folk = people();
  // A few regular correspondents, so that per-sender archives hold several mails.
  std::vector<std::size_t> senders;
  // Draws until four different people other than the owner are found, so the cast must hold at
  // least that many.
  while (senders.size() < 4) {
    std::size_t p = rng.below(static_cast<std::uint32_t>(folk.size()));
    if (folk[p].id != owner_id && std::find(senders.begin(), senders.end(), p) == senders.end())
      senders.push_back(p);
  }
  Stamp clock;
  clock.year = 1996;
  clock.month = 5;
  clock.day = rng.range(1, 20);
  clock.hour = 20;
  std::vector<MailSpec> out;
  std::size_t last_sender = senders[0];
  for (int k = 0; k < count; ++k) {
    MailSpec m;
    bool same_day = k > 0 && rng.percent(25);
    // The clock only moves forward, which keeps the mails in order of time: up to an hour on, or
    // 10 hours to almost 3 days.
    clock.advance_minutes(same_day ? rng.range(1, 60) : rng.range(600, 4000));
    m.year = clock.year;
    m.month = clock.month;
    m.day = clock.day;
    m.hour = clock.hour;
    m.minute = clock.minute;
    // Tested first so that a list of three or more has exactly one hidden mail, in the middle:
    // index 1 of 3, index 5 of 10.
    if (count >= 3 && k == count / 2) {
      m.kind = KIND_HIDDEN;
      m.id = owner_id;
      m.handle = folk[senders[1]].handle;
    } else if (k % 3 == 2 || rng.percent(15)) {
      m.kind = KIND_SENT;
      m.id = owner_id;
      m.handle = folk[rng.pick(senders)].handle;
    } else {
      // Received mails come from the first three correspondents; the fourth appears only as a
      // recipient. A mail soon after the previous one repeats the latest sender.
      std::size_t p = same_day ? last_sender : senders[rng.below(3)];
      last_sender = p;
      m.kind = KIND_RECEIVED;
      m.id = folk[p].id;
      m.handle = folk[p].handle;
    }
    out.push_back(std::move(m));
  }
  return out;
}

fs::Error write_mail_store(const std::string& folder_cp932, const std::string& owner_id,
                           const std::vector<MailSpec>& mails, std::uint32_t seed) {
  MailStore s = mail_store(mails, seed);
  // When this file fails, the text file is not written. Both come from the same store, since the
  // records hold positions in that text.
  if (fs::Error e = write_file(fs::join(folder_cp932, owner_id + ".MIX"), s.mix)) return e;
  return write_file(fs::join(folder_cp932, owner_id + ".TXT"), s.txt);
}

}  // namespace qovrim::sample
