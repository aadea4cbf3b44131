// Text listings of an archive (CP932 text, lines ended by a line feed).
//
// The member line of the short listing, by character (a double-byte
// character counting as one):
//   1-2    blanks
//   3-14   member path, blank-padded (cut at 12; the whole path ends the line)
//   16-28  original size, right-aligned
//   30-35  ratio of packed to original size ("******" for empty members)
//   37-41  method
//   43-59  date and time "YYYY-MM-DD  hh:mm" (local time; blanks when none)
//   61-64  CRC-16, four hex digits
//   66-    member path in full
#pragma once

#include <string>

#include "lzh/archive/archive.h"

namespace qovrim::lzh {

// A member path for showing: control characters as "^X" ("^?" for 0x7F), a
// lead byte without its trail byte as "?".
std::string display_path(const std::string& cp932);

std::string listing_line(const Member& m);
// One line per member, nothing else.
std::string short_listing(const ArchiveReader& reader);
// The short listing for a reader at a terminal: a heading over the columns
// and a rule, the member lines, a rule and a total line (the member count
// in the name column, the sizes added up and their ratio).
std::string framed_listing(const ArchiveReader& reader);
// With a heading, the header level, OS, packed size and a total line.
std::string verbose_listing(const ArchiveReader& reader);

}  // namespace qovrim::lzh
