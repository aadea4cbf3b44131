/*
 * Allocates and clears the match finder's hash tables, and hashes the positions near the end of
 * the data for insert_upto, which handles the others inline.
 */
#include "lzh/encode/match_finder.h"

namespace qovrim::lzh::enc {

MatchFinder::MatchFinder(const FinderSettings& s)
    : max_chain_(std::max(1, s.max_chain)),
      nice_(static_cast<std::size_t>(std::clamp(s.nice_length, kMinMatch, kMaxMatch))),
      wsize_(std::size_t{1} << s.dictionary_bits),
      hbits_(s.dictionary_bits <= 13 ? 14 : 16) {
  head_.resize(std::size_t{1} << hbits_);
  head3_.resize(std::size_t{1} << kHash3Bits);
  prev_.resize(wsize_);
}

void MatchFinder::reset(const std::uint8_t* data, std::size_t end) {
  data_ = data;
  end_ = end;
  hashed_ = 0;
  const std::size_t longest = static_cast<std::size_t>(kMaxMatch);
  // Number of positions p from wsize_ on with p + kMaxMatch <= end_; at 0, inner() is false
  // everywhere.
  inner_span_ = end >= wsize_ + longest ? end - wsize_ - longest + 1 : 0;
  std::fill(head_.begin(), head_.end(), kNoPos);
  std::fill(head3_.begin(), head3_.end(), std::uint16_t{0});
  std::fill(prev_.begin(), prev_.end(), kNoLink);
}

void MatchFinder::insert(std::size_t p) {
  const std::uint32_t w = word(p);
  head3_[hash3_of(w)] = static_cast<std::uint16_t>(p);
  if (p + 4 <= end_) {
    const std::uint32_t h = hash4_of(w);
    // Read head_ before overwriting it, or p would link to itself at distance 0.
    prev_[p & (wsize_ - 1)] = link(p, head_[h]);
    head_[h] = static_cast<std::int32_t>(p);
  }
}

void MatchFinder::insert_range(std::size_t p) {
  const std::size_t end = std::min(p, end_ >= kMinMatch ? end_ - kMinMatch + 1 : 0);
  if (hashed_ < end) {
    // All but the last positions of the data have four bytes to hash.
    const std::size_t full = std::min(end, end_ >= 4 ? end_ - 3 : 0);
    std::size_t q = hashed_;
    if (q < full) {
      hash_full(q, full);
      q = full;
    }
    // With hashed_ 0 and both end_ and p 10, hash_full takes 0 to 6 and this loop only 7, which
    // has three bytes.
    for (; q < end; ++q) insert(q);
    hashed_ = q;
  }
  // Positions with under three bytes left count as hashed, though no table holds them.
  if (hashed_ < p) hashed_ = p;
}

}  // namespace qovrim::lzh::enc
