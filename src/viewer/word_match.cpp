#include "viewer/word_match.h"

#include "text/cp932.h"

namespace qovrim::viewer {

WordMatcher::WordMatcher(std::string word) : word_(std::move(word)) {
  const std::size_t n = word_.size();
  fallback_.assign(n, 0);
  for (std::size_t i = 1, k = 0; i < n; ++i) {
    while (k > 0 && word_[i] != word_[k]) k = fallback_[k - 1];
    if (word_[i] == word_[k]) ++k;
    fallback_[i] = k;
  }
  recent_.resize(n);
}

void WordMatcher::reset() {
  fed_ = 0;
  matched_ = 0;
  lines_ = 0;
  found_ = false;
  hit_line_ = 0;
  hit_offset_ = 0;
}

bool WordMatcher::feed(std::string_view line) {
  if (found_) return true;
  const std::size_t n = word_.size();
  if (n == 0) return false;
  // Characters are counted from the start of each line, as the line stands
  // in the file: a lead byte at the end of a line takes nothing of the next.
  std::size_t next_char = 0;
  for (std::size_t o = 0; o < line.size(); ++o) {
    bool starts = o == next_char;
    if (starts) next_char = o + sj::char_bytes(line, o);
    recent_[fed_ % n] = Place{starts, lines_, o};
    ++fed_;
    const char c = line[o];
    while (matched_ > 0 && word_[matched_] != c) matched_ = fallback_[matched_ - 1];
    if (word_[matched_] == c) ++matched_;
    if (matched_ == n) {
      const Place& first = recent_[(fed_ - n) % n];
      if (first.starts_char) {
        found_ = true;
        hit_line_ = first.line;
        hit_offset_ = first.offset;
        ++lines_;
        return true;
      }
      // Begins on a trail byte: not a hit; a later, overlapping one may be.
      matched_ = fallback_[n - 1];
    }
  }
  ++lines_;
  return false;
}

}  // namespace qovrim::viewer
