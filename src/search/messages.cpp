#include "search/messages.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "mail/mail_rules.h"
#include "search/fold.h"
#include "text/cp932.h"
#include "viewer/line_reader.h"
#include "viewer/log_index.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qovrim::search {

namespace {

std::string iso_date(std::string_view yymmdd) {
  auto d = sj::parse_date(yymmdd);
  if (!d) return {};
  if (d->year < 0 || d->year > 9999) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d->year, d->month, d->day);
    return buf;
  }
  // YYYY-MM-DD (month and day are 1..12 and 1..31).
  char out[10] = {static_cast<char>('0' + d->year / 1000),       static_cast<char>('0' + d->year / 100 % 10),
                  static_cast<char>('0' + d->year / 10 % 10),    static_cast<char>('0' + d->year % 10),
                  '-',
                  static_cast<char>('0' + d->month / 10),        static_cast<char>('0' + d->month % 10),
                  '-',
                  static_cast<char>('0' + d->day / 10),          static_cast<char>('0' + d->day % 10)};
  return std::string(out, sizeof out);
}

bool is_time(std::string_view t) {
  return t.size() == 5 && t[2] == ':' && std::isdigit(static_cast<unsigned char>(t[0])) &&
         std::isdigit(static_cast<unsigned char>(t[1])) && std::isdigit(static_cast<unsigned char>(t[3])) &&
         std::isdigit(static_cast<unsigned char>(t[4]));
}

// The next blank-separated field of s from i on (CP932 aware: a trail byte
// is never a blank, and blanks are single bytes).
std::string_view field(std::string_view s, std::size_t& i) {
  while (i < s.size() && s[i] == ' ') ++i;
  std::size_t start = i;
  while (i < s.size() && s[i] != ' ') i += sj::char_bytes(s, i);
  return s.substr(start, i - start);
}

// True when no byte of s is above 0x7F (eight looked at a time).
bool is_ascii(std::string_view s) {
  std::uint64_t high = 0;
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, s.data() + i, 8);
    high |= eight;
  }
  for (; i < s.size(); ++i) high |= static_cast<unsigned char>(s[i]);
  return (high & 0x8080808080808080ull) == 0;
}

// A field as UTF-8 into `out`. Most fields (numbers, IDs, times) are
// ASCII, which CP932 and UTF-8 write alike: those are copied without the
// converter.
void set_utf8(std::string& out, std::string_view cp932) {
  if (is_ascii(cp932))
    out.assign(cp932);
  else
    to_unicode(cp932, out);
}

// s without the blanks at its end (a blank is never a trail byte) or at
// both ends.
std::string_view rtrimmed(std::string_view s) {
  std::size_t e = s.size();
  while (e > 0 && s[e - 1] == ' ') --e;
  return s.substr(0, e);
}
std::string_view trimmed(std::string_view s) {
  s = rtrimmed(s);
  std::size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  return s.substr(b);
}

// sj::mid (characters `start`.. of s, `n` of them, 1-based), by bytes
// where no double-byte character can stand before the end of that span:
// a date line starts with single-byte characters.
std::string_view mid_of(std::string_view s, std::size_t start, std::size_t n, std::string& spare) {
  const std::size_t span = std::min(s.size(), start - 1 + n);
  if (!is_ascii(s.substr(0, span)))
    for (std::size_t i = 0; i < span; ++i)
      if (sj::is_lead(s[i])) {
        spare = sj::mid(s, start, n);
        return spare;
      }
  if (start - 1 >= s.size()) return {};
  return s.substr(start - 1, n);
}

// The lines of a text (a message after its header lines) joined by "\n"
// (CP932), without the line ends at its start and the line ends and
// blanks at its end.
std::string body_of(std::string_view msg) {
  std::size_t i = 0;
  while (i < msg.size() && (msg[i] == '\r' || msg[i] == '\n')) ++i;
  // Line ends and blanks at the end are left out before the copy: CR and
  // LF become LF, so what ends the text in LF and blanks ends the bytes in
  // CR, LF and blanks.
  std::size_t e = msg.size();
  while (e > i && (msg[e - 1] == '\n' || msg[e - 1] == ' ' || msg[e - 1] == '\r')) --e;
  // CR LF and a lone CR become LF: sixteen bytes are copied at a time,
  // each store running up to the first CR among them (an LF after a CR
  // is never the last byte: it would have been left out with the CR).
  // The string has room for a whole last store past the text's end.
  std::string text(e - i + 15, '\0');
  const char* p = msg.data() + i;
  const char* const end = msg.data() + e;
  char* o = text.data();
#if defined(__SSE2__)
  const __m128i cr = _mm_set1_epi8('\r');
  while (end - p >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), v);
    const auto at = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, cr)));
    if (at == 0) {
      p += 16;
      o += 16;
      continue;
    }
    const int k = std::countr_zero(at);
    p += k + 1;
    o += k;
    if (*p != '\n') *o++ = '\n';  // a lone CR; a CR LF's LF is copied next
  }
#endif
  while (p < end) {
    const char c = *p++;
    if (c != '\r') {
      *o++ = c;
      continue;
    }
    *o++ = '\n';
    if (*p == '\n') ++p;
  }
  text.resize(static_cast<std::size_t>(o - text.data()));
  return text;
}

void fill_forum(Record& r, const viewer::MessageSpan& m) {
  // Header as the title list shows it: number, ID, handle, title.
  std::size_t i = m.number.size();
  const std::string_view header = m.header;
  set_utf8(r.id, field(header, i));
  set_utf8(r.handle, field(header, i));
  while (i < header.size() && header[i] == ' ') ++i;
  set_utf8(r.title, rtrimmed(header.substr(i)));
  // Date line: "(room)   yy/mm/dd hh:mm  ...".
  const std::string_view second = m.second;
  std::size_t close = second.find(')');
  if (close != std::string::npos) set_utf8(r.room, second.substr(1, close - 1));
  std::string spare;
  r.date = iso_date(mid_of(second, 8, 8, spare));
  std::string_view t = mid_of(second, 17, 5, spare);
  if (is_time(t)) r.time = t;
}

void fill_hp(Record& r, const viewer::MessageSpan& m) {
  // "nnn ID  handle [yy/mm/dd hh:mm]" and a title line "題名：...".
  // The bracket as a character: a trail byte (ー is 81 5B) is no bracket.
  const std::string_view header = m.header;
  std::size_t bracket = std::string::npos;
  for (std::size_t k = 0; k < header.size(); k += sj::char_bytes(header, k))
    if (header[k] == '[') {
      bracket = k;
      break;
    }
  const std::string_view names = header.substr(3, bracket == std::string::npos ? std::string::npos : bracket - 3);
  std::size_t i = 0;
  set_utf8(r.id, field(names, i));
  while (i < names.size() && names[i] == ' ') ++i;
  set_utf8(r.handle, rtrimmed(names.substr(i)));
  if (bracket != std::string::npos) {
    std::size_t j = bracket + 1;
    std::string_view d = field(header, j);
    r.date = iso_date(d);
    std::string_view t = header.substr(j + (j < header.size() ? 1 : 0), 5);
    if (is_time(t)) r.time = t;
  }
  static const std::string mark = sj::sjis("題名：");
  std::string_view title = m.second;
  if (title.starts_with(mark)) title.remove_prefix(mark.size());
  set_utf8(r.title, trimmed(title));
}

int split_as(std::string_view bytes, int logkind, const std::function<void(Record&)>& each, BodyForms forms) {
  viewer::LineReader reader;
  reader.open_bytes(bytes);
  std::int64_t ordinal = 0;
  std::int64_t page_pos = 1;
  // One record for every message: a caller that takes its strings (moves
  // them away) leaves them empty, one that copies them leaves their room.
  Record r;
  auto st = viewer::scan_messages(reader, logkind, [&](const viewer::MessageSpan& m) {
    if (ordinal > 0 && ordinal % viewer::MAXMES == 0) page_pos = static_cast<std::int64_t>(to_file_pos(m.offset).get());
    ++ordinal;
    r.offset = static_cast<std::int64_t>(m.offset.get());
    r.length = static_cast<std::int64_t>(m.bytes.get());
    r.page_pos = page_pos;
    r.logkind = logkind;
    r.room.clear();
    r.date.clear();
    r.time.clear();
    r.body.clear();
    set_utf8(r.number, m.number);
    set_utf8(r.reference, trimmed(m.reference));
    if (logkind == viewer::KIND_FORUM)
      fill_forum(r, m);
    else
      fill_hp(r, m);
    r.raw = body_of(bytes.substr(m.offset.get() + m.head.get(), (m.bytes - m.head).get()));
    if (forms == BodyForms::Both) r.body = to_unicode(r.raw);
    each(r);
    return true;
  });
  return st == viewer::LogReader::Status::Ok ? logkind : -1;
}

}  // namespace

int split_log(std::string_view bytes, int logkind, const std::function<void(Record&)>& each, BodyForms forms) {
  if (logkind >= 0) return split_as(bytes, logkind, each, forms);
  int k = split_as(bytes, viewer::KIND_FORUM, each, forms);
  if (k >= 0) return k;
  return split_as(bytes, viewer::KIND_HP, each, forms);
}

Record plain_record(std::string_view bytes, BodyForms forms) {
  Record r;
  r.logkind = viewer::KIND_PLAIN;
  r.length = static_cast<std::int64_t>(bytes.size());
  std::size_t eol = bytes.find_first_of("\r\n");
  r.title = to_unicode(sj::trim(bytes.substr(0, eol)));
  for (std::size_t i = 2; i + 6 <= bytes.size(); ++i) {
    if (bytes[i] != '/' || bytes[i + 3] != '/') continue;
    if (i >= 2) {
      std::string d(bytes.substr(i - 2, 8));
      if (sj::is_date(d)) {
        r.date = iso_date(d);
        break;
      }
    }
  }
  mail::DateIdSearch sender = mail::search_date_id(bytes, true, true, false);
  if (!sender.ask_id) r.id = to_unicode(sender.id);
  r.raw = body_of(bytes);
  if (forms == BodyForms::Both) r.body = to_unicode(r.raw);
  return r;
}

}  // namespace qovrim::search
