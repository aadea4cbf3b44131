/*
 * Turns mails in CP932 into messages of an mbox file. Two readers, one for the mail store and one
 * for an archive, fill a MailItem for each mail and pass it to the writer. The writer finds the
 * parties and the date in the mail's text, builds the header lines, converts the body and picks a
 * transfer encoding that can carry it. Counts and problems collect in the writer's report, so
 * several stores and archives can go through one writer. A failed write ends the reading.
 */
#include "export/mbox.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "export/log_export.h"
#include "export/member.h"
#include "mail/mail_rules.h"
#include "mail/mail_store.h"
#include "text/cp932.h"
#include "text/utf8_decoder.h"

namespace qovrim::exporter {

namespace {

// The top-level domain "invalid" is reserved and never resolves, so a reply to an exported mail
// cannot reach a stranger.
constexpr const char* kDomain = "nifterm.invalid";
// Mail headers need the English names whatever the locale, so they come from these tables. The
// index is 0 for Sunday.
constexpr const char* kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int y, int m, int d) {
  // The year is counted from March, which puts the leap day at its end. 1970-01-01 becomes the
  // year 1969 with day 306: era 4 and yoe 369 give doe 135080, and 584388 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * static_cast<unsigned>(m + (m > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(d) - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

int weekday(const MailDate& d) {
  std::int64_t days = days_from_civil(d.year, d.month, d.day);
  // The remainder is between -6 and 6; adding 11 (4 for Thursday and 7 to stay positive) also
  // serves dates before 1970. Day 0 gives 4, Thursday; day -1 gives 3, Wednesday.
  return static_cast<int>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
}

// Adds the nine hours by hand and then reads the result as UTC, so the time zone of the machine
// has no influence. 0 gives 1970-01-01 09:00.
MailDate from_unix_japan(std::int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds + 9 * 3600);
  std::tm tm{};
  gmtime_r(&t, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
}

// Checks the length before reading, so at may lie past the end. *v changes only on success.
bool two_digits(std::string_view s, std::size_t at, int* v) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  *v = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return true;
}

std::string base64(std::string_view s) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < s.size(); i += 3) {
    unsigned v = (static_cast<unsigned char>(s[i]) << 16) | (static_cast<unsigned char>(s[i + 1]) << 8) |
                 static_cast<unsigned char>(s[i + 2]);
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += t[(v >> 6) & 63];
    out += t[v & 63];
  }
  // One or two bytes are left over and are filled up with zero bits: "A" gives "QQ==", "AB" gives
  // "QUI=".
  if (i < s.size()) {
    unsigned v = static_cast<unsigned char>(s[i]) << 16;
    if (i + 1 < s.size()) v |= static_cast<unsigned char>(s[i + 1]) << 8;
    out += t[v >> 18];
    out += t[(v >> 12) & 63];
    out += i + 1 < s.size() ? t[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Quoted-printable (RFC 2045) of UTF-8 text with LF line ends.
std::string quoted_printable(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  std::size_t col = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\n') {
      out += '\n';
      col = 0;
      continue;
    }
    // A blank or tab at the end of a line is written as "=20" or "=09", since trailing white space
    // may be lost on the way and a decoder drops it.
    bool at_line_end = i + 1 == s.size() || s[i + 1] == '\n';
    std::string piece;
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end)) {
      piece = static_cast<char>(c);
    } else {
      piece = {'=', hex[c >> 4], hex[c & 15]};
    }
    // Leaves room for the "=" of the soft line break, so no line exceeds 76 characters. A piece
    // such as "=E3" moves to the next line whole, as an escape must not be split.
    if (col + piece.size() > 75) {
      out += "=\n";
      col = 0;
    }
    out += piece;
    col += piece.size();
  }
  return out;
}

// FNV-1a in 64 bits; the multiplication is meant to wrap around. The buffer holds 16 digits and
// the closing NUL. It serves to tell mails apart, not to protect them.
std::string hex64(std::string_view s) {
  std::uint64_t h = 14695981039346656037ull;
  for (unsigned char c : s) h = (h ^ c) * 1099511628211ull;
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

// An ID fit for an address: three letters and five digits as the service
// gives them (characters 4 to 8 digits), else nothing.
std::string usable_id(const std::string& id) {
  // The length is checked first, so the loop can read eight characters. "ABC12345" passes;
  // "ABC1234" and "AB123456" do not. Letters keep their case.
  if (id.size() != 8) return {};
  for (std::size_t i = 0; i < 8; ++i) {
    char c = id[i];
    bool ok = i < 3 ? ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) : (c >= '0' && c <= '9');
    if (!ok) return {};
  }
  return id;
}

// The first word of the form three letters and five digits on the line
// that holds the mail's full date (the line "差出人 : ID ..." or
// "宛先 : ID ..."), for a mail whose ID is not at the usual place.
std::string id_on_date_line(std::string_view text, const std::string& date) {
  // An empty date would be found at position 0, so it is turned into "not found" here.
  std::size_t at = date.empty() ? std::string_view::npos : text.find(date);
  if (at == std::string_view::npos) return {};
  std::size_t begin = text.rfind('\n', at);
  begin = begin == std::string_view::npos ? 0 : begin + 1;
  auto alnum = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  // Only words that end before the date are tried. Stepping by whole characters keeps the search
  // from starting at the second byte of a double-byte one.
  for (std::size_t i = begin; i + 8 <= at; i += sj::char_bytes(text, i)) {
    // The eight characters must stand alone: "XABC12345" or "ABC123456" yields nothing, not a part
    // of the longer word.
    if (i > begin && alnum(text[i - 1])) continue;
    if (i + 8 < text.size() && alnum(text[i + 8])) continue;
    std::string id = usable_id(std::string(text.substr(i, 8)));
    if (!id.empty()) return id;
  }
  return {};
}

std::string address(const std::string& display_utf8, const std::string& id, std::size_t used) {
  // Without an ID the address still needs a local part, so "unknown" is used. With neither a
  // handle nor an ID the bare address is returned.
  std::string addr = "<" + (id.empty() ? std::string("unknown") : id) + "@" + kDomain + ">";
  // Without a handle the ID itself is the name shown.
  const std::string& shown = display_utf8.empty() ? id : display_utf8;
  if (shown.empty()) return addr;
  return encode_header_words(shown, used) + " " + addr;
}

}  // namespace

std::optional<MailDate> mail_date(std::string_view text) {
  mail::DateIdSearch s = mail::search_date_id(text, false, true, false);
  // Nothing is returned when the date is in doubt; the writer then uses the fallback time and
  // marks the mail as undated.
  if (s.ask_date != mail::DateQuestion::None || s.date.size() != 8) return std::nullopt;
  auto parsed = sj::parse_date(s.date);
  if (!parsed) return std::nullopt;
  MailDate d{parsed->year, parsed->month, parsed->day, 0, 0};
  // The time written after the date: " hh:mm".
  std::size_t at = std::string_view::npos;
  // The search result holds the date but not its position, so it is looked up again. A match that
  // starts inside a double-byte character is passed over.
  for (std::size_t i = text.find(s.date); i != std::string_view::npos; i = text.find(s.date, i + 1)) {
    if (sj::is_char_boundary(text, ByteOffset{i})) {
      at = i;
      break;
    }
  }
  int h = 0, m = 0;
  if (at != std::string_view::npos) {
    std::size_t t = at + s.date.size();
    while (t < text.size() && text[t] == ' ') ++t;
    // The conditions run from left to right, so the minutes are read only behind a ":". Hour and
    // minute are set together or not at all: "25:10" or "12:5" leaves the time at 00:00.
    if (two_digits(text, t, &h) && t + 2 < text.size() && text[t + 2] == ':' && two_digits(text, t + 3, &m) && h < 24 &&
        m < 60) {
      d.hour = h;
      d.minute = m;
    }
  }
  return d;
}

std::string rfc5322_date(const MailDate& d) {
  char buf[64];
  // The month index is (month + 11) % 12: January gives 0, December 11. The zone is fixed at
  // +0900, in line with the fallback times, which are converted to Japan time; the seconds are not
  // known and stay 00.
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:00 +0900", kWeekdays[weekday(d)], d.day,
                kMonths[(d.month + 11) % 12], d.year, d.hour, d.minute);
  return buf;
}

// used is the number of columns the header name takes, such as 9 for "Subject: ". Together with
// the text it must fit in 76 for the text to stay unencoded.
std::string encode_header_words(std::string_view s, std::size_t used) {
  bool plain = true;
  for (unsigned char c : s)
    if (c < 0x20 || c >= 0x7F) plain = false;
  // Plain text that contains "=?" is encoded as well, because a mail reader could take it for an
  // encoded word.
  if (plain && s.find("=?") == std::string_view::npos && s.size() + used <= 76) return std::string(s);
  // Encoded words of at most 45 bytes of text (60 base64 characters), cut
  // between characters.
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t end = i;
    while (end < s.size()) {
      std::size_t n = 1;
      unsigned char c = static_cast<unsigned char>(s[end]);
      if (c >= 0xF0) n = 4;
      else if (c >= 0xE0) n = 3;
      else if (c >= 0xC0) n = 2;
      // The lead byte gives the length of the character, and one that would pass 45 bytes waits
      // for the next word. Fifteen kana of three bytes fill a word exactly; with its frame it is
      // 10 + 60 + 2 = 72 characters long.
      if (end + n - i > 45) break;
      end += n;
    }
    if (end == i) end = std::min(s.size(), i + 1);
    // A line that starts with a blank continues the header. Readers drop the white space between
    // two encoded words, so the text joins up without a gap.
    if (!out.empty()) out += "\n ";
    out += "=?UTF-8?B?" + base64(s.substr(i, end - i)) + "?=";
    i = end;
  }
  return out;
}

namespace {

// The mail's text as the body: UTF-8 with LF line ends, ending in one line
// end. Characters without a mapping are counted into the report.
std::string body_text(sj::Utf8Decoder& dec, std::string_view text, MboxReport& report) {
  std::vector<std::size_t> bad;
  std::string converted;
  // The positions are byte offsets in the CP932 text of the mail, not in the converted body. The
  // mail's number is right only because add() has already counted this mail.
  report.unmapped += dec.append(text, converted, &bad);
  for (std::size_t b : bad)
    if (report.places.size() < MAX_PLACES)
      report.places.push_back("mail " + std::to_string(report.mails) + ": byte " + std::to_string(b));
  std::string body;
  for (std::size_t i = 0; i < converted.size(); ++i) {
    char c = converted[i];
    // CR LF and a lone CR both become one LF: "a\r\nb" gives "a\nb\n" with the line end added
    // below. An empty text stays empty.
    if (c == '\r') {
      body += '\n';
      if (i + 1 < converted.size() && converted[i + 1] == '\n') ++i;
    } else {
      body += c;
    }
  }
  if (!body.empty() && body.back() != '\n') body += '\n';
  return body;
}

// A body that 8bit cannot carry: a line over 998 bytes or a NUL.
bool needs_quoted_printable(const std::string& body) {
  std::size_t col = 0;
  for (char c : body) {
    col = c == '\n' ? 0 : col + 1;
    // Mail allows 998 bytes in a line without its line end, so 998 still passes and 999 does not.
    if (col > 998 || c == '\0') return true;
  }
  return false;
}

// mboxrd: a line of ">"s followed by "From " gets one more ">".
std::string mboxrd_quoted(const std::string& body) {
  std::string quoted;
  quoted.reserve(body.size() + 16);
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('\n', start);
    if (end == std::string::npos) end = body.size();
    std::size_t k = start;
    while (k < end && body[k] == '>') ++k;
    // Quoting lines that already have a ">" as well makes it reversible: "From " becomes ">From "
    // and ">From " becomes ">>From ", and a reader takes one ">" off each. Unquoted, such a line
    // could be read as the start of a new message.
    if (body.compare(k, 5, "From ") == 0) quoted += '>';
    quoted.append(body, start, end - start);
    quoted += '\n';
    start = end + 1;
  }
  return quoted;
}

// The "From " line that opens a message in the mbox.
std::string separator_line(const std::string& from_id, const MailDate& date) {
  std::string sep_addr = (from_id.empty() ? std::string("unknown") : from_id) + "@" + kDomain;
  char when[64];
  std::snprintf(when, sizeof when, "%s %s %2d %02d:%02d:00 %04d", kWeekdays[weekday(date)],
                kMonths[(date.month + 11) % 12], date.day, date.hour, date.minute, date.year);
  return "From " + sep_addr + " " + when + "\n";
}

}  // namespace

// Returns false only when a write fails. A missing ID or date does not stop a mail: it gets a
// substitute or the header is left out.
bool MboxWriter::add(const MailItem& mail) {
  ++report_.mails;
  const std::string& t = mail.text;
  // Sender and recipient: the ID found before the full date is the other
  // party's (the sender of a received mail, the recipient of a sent one).
  mail::DateIdSearch found = mail::search_date_id(t, true, true, false);
  // A sent mail skips the ID found by the search and goes straight to the line with the date. So
  // does a received mail whose ID is in doubt or not of the usual form.
  std::string other = found.ask_id || mail.sent ? std::string() : usable_id(found.id);
  if (other.empty()) other = id_on_date_line(t, mail::search_date_id(t, false, true, false).date);
  std::string owner = usable_id(mail.owner);
  sj::Utf8Decoder dec;
  // Drops the count of unmapped characters: handle and title come from the text, which is
  // converted again as the body and counted there.
  auto utf8 = [&](std::string_view cp932) {
    std::string s;
    dec.append(cp932, s);
    return s;
  };
  std::string handle = utf8(sj::trim(mail::entry_handle(t, false)));
  std::string title = utf8(mail::entry_title(t));

  // The owner of the store is the sender of a sent mail and the recipient of a received one.
  std::string from_id = mail.sent ? owner : other;
  std::string to_id = mail.sent ? other : owner;
  std::optional<MailDate> date = mail_date(t);
  bool undated = !date;
  if (undated) {
    date = from_unix_japan(mail.fallback_time);
    ++report_.undated;
  }
  std::string h = separator_line(from_id, *date);
  // The handle belongs to the other party, so it goes into From for a received mail and into To
  // for a sent one. The owner is shown by ID alone.
  h += "From: " + address(mail.sent ? std::string() : handle, from_id, 6) + "\n";
  if (!to_id.empty()) h += "To: " + address(mail.sent ? handle : std::string(), to_id, 4) + "\n";
  h += "Date: " + rfc5322_date(*date) + "\n";
  // Says where the substitute date comes from, so it cannot be mistaken for one written in the
  // mail.
  if (undated) h += "X-QOVRIM-Date: " + mail.fallback_note + "\n";
  h += "Subject: " + encode_header_words(title, 9) + "\n";
  // Made from the text, not from the time of the export, so the same mail gets the same Message-ID
  // each time. The "s" or "r" keeps a sent copy apart from a received one.
  h += "Message-ID: <" + hex64(t) + "." + (mail.sent ? "s" : "r") + "." +
       (from_id.empty() ? std::string("unknown") : from_id) + "@qovrim." + kDomain + ">\n";
  h += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\n";
  if (!mail.source.empty()) h += "X-QOVRIM-Source: " + encode_header_words(mail.source, 17) + "\n";

  // Converted before the header is finished, since the choice of transfer encoding depends on the
  // result.
  std::string body = body_text(dec, t, report_);
  if (needs_quoted_printable(body)) {
    h += "Content-Transfer-Encoding: quoted-printable\n";
    body = quoted_printable(body);
  } else {
    h += "Content-Transfer-Encoding: 8bit\n";
  }
  h += "\n";
  // Quoting comes after the transfer encoding, because the mbox reader looks at the lines as they
  // stand in the file. The empty line at the end separates the message from the next.
  return out_.write(h) && out_.write(mboxrd_quoted(body)) && out_.write("\n");
}

fs::Error add_mail_store(const std::string& logdir, const std::string& owner, MboxWriter& writer,
                         const MboxOptions& options) {
  // Mail by mail: the index record, then its text, so memory holds one mail
  // whatever the size of the store. Records are read in file order and a
  // TEXTPOS of 0 goes on where the previous text ended, as the terminal
  // writes the store.
  std::string mix = mail::index_path(logdir, owner), txt = mail::text_path(logdir, owner);
  auto fail = [](std::string m) { return fs::Error{fs::ErrorKind::Other, std::move(m)}; };
  auto mix_native = fs::to_native(mix), txt_native = fs::to_native(txt);
  if (!mix_native || !txt_native) return fail("file name cannot be represented on this system");
  std::ifstream ix(*mix_native, std::ios::binary), tx(*txt_native, std::ios::binary);
  if (!ix) return fail(MSG_INDEX_UNREADABLE + mix_native->string());
  if (!tx) return fail(MSG_TEXT_UNREADABLE + txt_native->string());
  unsigned char head[mail::MIXHEADER_SIZE];
  if (!ix.read(reinterpret_cast<char*>(head), sizeof head)) return fail(MSG_INDEX_BROKEN + mix_native->string());
  // A negative count is taken as an empty store.
  std::int64_t count = std::max<std::int64_t>(0, mail::decode_header(head).COUNT);
  tx.seekg(0, std::ios::end);
  const std::int64_t txt_size = static_cast<std::int64_t>(tx.tellg());
  std::int64_t fallback = 0;
  struct stat st {};
  // If the time of the file cannot be read, undated mails fall back to 0, the start of 1970.
  if (::stat(txt_native->c_str(), &st) == 0) fallback = static_cast<std::int64_t>(st.st_mtime);
  std::int64_t pos = 0;
  for (std::int64_t k = 1; k <= count; ++k) {
    if (options.cancelled && options.cancelled()) return fail(CANCELLED_MESSAGE);
    unsigned char rec[mail::MIXRECORD_SIZE];
    if (!ix.read(reinterpret_cast<char*>(rec), sizeof rec))
      return fail(MSG_INDEX_CUT + std::to_string(k) + MSG_NTH_MAIL);
    mail::MIXRECORD r = mail::decode_record(rec);
    // If a text of 100 bytes started at 200, pos is now 300, and a following record with TEXTPOS 0
    // is read from there. The first record with 0 starts at the beginning.
    if (r.TEXTPOS > 0) pos = r.TEXTPOS;
    // Checked before the buffer is sized, so a damaged length gives an error with the mail's
    // number and not a huge allocation.
    if (r.TEXTLEN < 0 || pos + r.TEXTLEN > txt_size)
      return fail(MSG_TEXT_SHORT + std::to_string(k) + MSG_NTH_MAIL);
    MailItem item;
    item.text.resize(static_cast<std::size_t>(r.TEXTLEN));
    // A stream with its fail bit set ignores seekg, so the flags are cleared first.
    tx.clear();
    tx.seekg(pos);
    if (!tx.read(item.text.data(), static_cast<std::streamsize>(item.text.size())))
      return fail(MSG_TEXT_UNREADABLE + txt_native->string());
    pos += r.TEXTLEN;
    item.sent = r.KIND != 0;
    item.owner = owner;
    item.fallback_time = fallback;
    item.fallback_note = "no date in the mail; time of the mail store file";
    item.source = sj::to_utf8_lossy(owner) + " mail " + std::to_string(k);
    if (!writer.add(item)) return fail(MSG_WRITE_FAILED);
    if (options.progress && k % 100 == 0) {
      options.progress->status(std::to_string(k) + MSG_MAIL_AT);
      options.progress->pump();
    }
  }
  return {};
}

fs::Error add_mail_archive(const std::string& archive, const std::string& owner, MboxWriter& writer,
                           const MboxOptions& options) {
  lzh::ArchiveReader reader;
  if (fs::Error e = open_archive(archive, reader)) return e;
  // Compared in upper case, so the name is recognised however the file system spells it. The name
  // alone decides whether the whole archive counts as sent or received.
  std::string base = sj::upper(fs::file_name(archive));
  bool sent = base.rfind(std::string(mail::SMAIL) + ".", 0) == 0;
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    const lzh::Member& m = reader.members()[i];
    if (m.is_folder || m.is_symlink) continue;
    if (options.cancelled && options.cancelled()) return fs::Error{fs::ErrorKind::Other, CANCELLED_MESSAGE};
    // New for each member, so the data of a member that failed halfway cannot end up in the next
    // mail.
    lzh::StringSink sink;
    // A damaged member is noted in the report and the others are still exported; only cancelling
    // or a failed write ends the loop.
    if (const lzh::Error e = reader.extract(i, &sink)) {
      writer.report().problems.push_back(sj::to_utf8_lossy(archive) + " " + sj::to_utf8_lossy(m.path()) + ": " + e.message);
      continue;
    }
    MailItem item;
    item.text = std::move(sink.data);
    // The organizer stores the text followed by one CR LF.
    if (item.text.size() >= 2 && item.text.compare(item.text.size() - 2, 2, "\r\n") == 0) item.text.resize(item.text.size() - 2);
    item.sent = sent;
    item.owner = owner;
    // A member without a time gives 0, which an undated mail shows as 1970-01-01 09:00.
    item.fallback_time = m.mtime.value_or(0);
    item.fallback_note = "no date in the mail; time of archive member " + sj::to_utf8_lossy(m.path());
    item.source = sj::to_utf8_lossy(fs::file_name(archive)) + " " + sj::to_utf8_lossy(m.path());
    if (!writer.add(item)) return fs::Error{fs::ErrorKind::Other, MSG_WRITE_FAILED};
    if (options.progress) options.progress->pump();
  }
  return {};
}

std::string describe_mbox(const MboxReport& r) {
  std::string s = std::to_string(r.mails) + " 通";
  if (r.undated) s += " (日付のないメール " + std::to_string(r.undated) + " 通は書庫またはファイルの時刻)";
  if (r.unmapped) {
    s += "; CP932 で変換できない文字が " + std::to_string(r.unmapped) + " 個あり、U+FFFD にしました: ";
    // A separator goes before every place but the first. The list is already limited, as the
    // writer stops adding places at MAX_PLACES.
    for (std::size_t i = 0; i < r.places.size(); ++i) s += (i ? ", " : "") + r.places[i];
  }
  return s;
}

}  // namespace qovrim::exporter
