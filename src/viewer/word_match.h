// Finding a CP932 text in the lines of a message joined without separators,
// in one pass over the bytes: a hit starts on the first byte of a character
// of its line (the trail byte of a double-byte character never begins one)
// and may run on across the join of two lines. Time is linear in the bytes
// fed; memory is a few entries per byte of the text searched for.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "text/positions.h"

namespace qovrim::viewer {

class WordMatcher {
 public:
  // An empty word is never found.
  explicit WordMatcher(std::string word);

  // Feeds the next line. True once a hit is complete (in this line or an
  // earlier one); after a hit further lines are not looked at.
  bool feed(std::string_view line);
  bool found() const { return found_; }
  // Where the first hit starts: its line, as the number of lines fed
  // before it since the last reset, and the byte offset inside it.
  LineCount hit_line() const { return LineCount(static_cast<LineCount::rep>(hit_line_)); }
  ByteOffset hit_offset() const { return ByteOffset(hit_offset_); }

  // Forgets what was fed: the next line is line 0 of a new text.
  void reset();

 private:
  struct Place {
    bool starts_char = false;
    std::size_t line = 0;
    std::size_t offset = 0;
  };

  std::string word_;
  std::vector<std::size_t> fallback_;  // longest proper border of each prefix of the word
  std::vector<Place> recent_;          // where each of the last word.size() bytes stands
  std::size_t fed_ = 0;                // bytes fed since the reset
  std::size_t matched_ = 0;            // bytes of the word matched so far
  std::size_t lines_ = 0;
  bool found_ = false;
  std::size_t hit_line_ = 0;
  std::size_t hit_offset_ = 0;
};

}  // namespace qovrim::viewer
