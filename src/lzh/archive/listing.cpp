/*
 * Turns the members of an opened archive into aligned text: one line each, or a framed or verbose
 * table with totals. Paths, method names and comments go through display_path before they are
 * padded, because columns are counted in characters and a control byte or half a double-byte
 * character would upset that count. The short and framed listings share listing_line, so a change
 * to its columns must be made in the framed heading and rule as well. No state is kept between
 * calls.
 */
#include "lzh/archive/listing.h"

#include <cstdio>
#include <ctime>

#include "lzh/decode/decoder.h"
#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

// 0x7F lies between the two ranges and is no trail byte, so a lead byte followed by it counts as
// broken.
bool is_trail(unsigned char c) { return (c >= 0x40 && c <= 0x7E) || (c >= 0x80 && c <= 0xFC); }

// Cuts and pads by characters, not bytes: a name of three double-byte characters padded to 12 gets
// 9 blanks and is 15 bytes long.
std::string pad_chars(const std::string& s, std::size_t width) {
  std::string cut = sj::left(s, width);
  std::size_t n = sj::length(cut);
  if (n < width) cut.append(width - n, ' ');
  return cut;
}

// Pads but does not cut: a longer text comes back whole and pushes what follows, so a caller with
// fixed columns must shorten it first.
std::string right(const std::string& s, std::size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The zero test also keeps the division defined. 512 packed of 2048 gives 25.0 and prints as "
// 25.0%", six characters; 999.96 would round to "1000.0%", seven, hence the limit just below 1000.
std::string ratio(const Member& m) {
  if (m.original == 0) return "******";
  char b[32];
  double r = 100.0 * static_cast<double>(m.packed) / static_cast<double>(m.original);
  // A member that grew tenfold or more would push the later columns.
  if (r >= 999.95) return "******";
  std::snprintf(b, sizeof b, "%5.1f%%", r);
  return right(b, 6);
}

// Gives 17 characters on every path (10 for the date, 2 blanks, 5 for the time), so a missing or
// unconvertible time leaves the later columns in place.
std::string stamp(const Member& m) {
  if (!m.mtime) return std::string(17, ' ');
  std::time_t t = static_cast<std::time_t>(*m.mtime);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::string(17, ' ');
  char b[40];
  std::snprintf(b, sizeof b, "%04d-%02d-%02d  %02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                tm.tm_min);
  return pad_chars(b, 17);
}

// The mask keeps the result at exactly four digits, which the verbose listing relies on when it
// takes the last two with substr(2).
std::string hex4(unsigned v) {
  char b[8];
  std::snprintf(b, sizeof b, "%04x", v & 0xFFFFu);
  return b;
}

std::string full_path(const Member& m) {
  std::string p = display_path(m.path());
  if (m.is_symlink) p += " -> " + display_path(m.link_target);
  return p;
}

}  // namespace

std::string display_path(const std::string& s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    // Both bytes are taken in one round; a trail byte such as 0x81 would otherwise be read as a
    // new lead byte in the next.
    if (sj::is_lead(c) && i + 1 < s.size() && is_trail(static_cast<unsigned char>(s[i + 1]))) {
      out += s[i];
      out += s[++i];
    } else if (sj::is_lead(c)) {
      // A lead byte without its trail byte would take the next byte of the
      // line (a blank of the columns, or a control character) as its own.
      out += '?';
    } else if (c < 0x20) {
      // Adding 0x40 gives the usual caret letter: a tab, 0x09, becomes 0x49 and shows as "^I".
      out += '^';
      out += static_cast<char>(c + 0x40);
    } else if (c == 0x7F) {
      out += "^?";
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string listing_line(const Member& m) {
  std::string p = full_path(m);
  // A declared size too long for its column is shown as stars, so that the
  // date and time stay at their places.
  std::string size = std::to_string(m.original);
  if (size.size() > 13) size = std::string(13, '*');
  std::string line = "  " + pad_chars(p, 12) + " " + right(size, 13) + " " + ratio(m) + " " +
                     pad_chars(display_path(m.method), 5) + " " + stamp(m) + " " + hex4(m.crc) + " " + p + "\n";
  return line;
}

std::string short_listing(const ArchiveReader& reader) {
  std::string out;
  for (const auto& m : reader.members()) out += listing_line(m);
  return out;
}

std::string framed_listing(const ArchiveReader& reader) {
  const std::string rule = "  " + std::string(12, '-') + " " + std::string(13, '-') + " " + std::string(6, '-') + " " +
                           std::string(5, '-') + " " + std::string(17, '-') + " " + std::string(4, '-') + "\n";
  std::string out = "  " + pad_chars("NAME", 12) + " " + right("SIZE", 13) + " " + right("RATIO", 6) + " " +
                    pad_chars("METHD", 5) + " " + pad_chars("DATE        TIME", 17) + " " + "CRC  PATH\n" + rule;
  // Serves as a carrier for the two sums, so that ratio() can be used for the total too; an
  // archive without members leaves original at 0 and shows stars.
  Member total;
  for (const auto& m : reader.members()) {
    out += listing_line(m);
    total.packed += m.packed;
    total.original += m.original;
  }
  const std::size_t n = reader.members().size();
  out += rule + "  " + pad_chars(std::to_string(n) + (n == 1 ? " file" : " files"), 12) + " " +
         right(std::to_string(total.original), 13) + " " + ratio(total) + "\n";
  return out;
}

// Unlike listing_line, this puts no limit on the digits of a size: a number wider than its column
// is shown in full and moves the rest of its line.
std::string verbose_listing(const ArchiveReader& reader) {
  std::string out = "      PACKED          SIZE  RATIO METHOD  CRC   DATE        TIME   LV OS  NAME\n";
  std::uint64_t packed = 0, original = 0;
  for (const auto& m : reader.members()) {
    packed += m.packed;
    original += m.original;
    // A printable OS byte stands for itself, another one becomes "^" and two hex digits (0x00
    // gives "^00"), which just fills the three-character column; "-" means the header names none.
    std::string os = m.has_os ? (m.os >= 0x21 && m.os < 0x7F ? std::string(1, m.os) : "^" + hex4(static_cast<unsigned char>(m.os)).substr(2)) : "-";
    // A method may be unknown or known without a decoder; both get the note, and the member is
    // listed all the same.
    const MethodInfo* info = find_method(m.method);
    std::string note = (info == nullptr || info->decode == nullptr) ? "  (method not supported)" : "";
    out += right(std::to_string(m.packed), 12) + " " + right(std::to_string(m.original), 13) + " " + ratio(m) + " " +
           pad_chars(display_path(m.method), 5) + "  " + hex4(m.crc) + "  " + stamp(m) + "  " +
           std::to_string(m.level) + " " + pad_chars(os, 3) + " " + full_path(m) + note + "\n";
    // A member's comment goes on a line of its own below it.
    if (!m.comment.empty()) out += std::string(12, ' ') + " comment: " + display_path(m.comment) + "\n";
  }
  Member total;
  total.packed = packed;
  total.original = original;
  out += right(std::to_string(packed), 12) + " " + right(std::to_string(original), 13) + " " + ratio(total) + "  " +
         std::to_string(reader.members().size()) + (reader.members().size() == 1 ? " member" : " members") + "\n";
  return out;
}

}  // namespace qovrim::lzh
