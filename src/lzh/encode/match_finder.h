// The compressor's match finder over one stretch of the input and the
// window before it, both held by the caller and only read here. Matches
// come from a table of the latest position per 3-byte hash and from chains
// over a 4-byte hash, which stay short on text where two-byte characters
// make three-byte repeats common.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "lzh/encode/lh_common.h"

namespace qovrim::lzh::enc {

struct FinderSettings {
  int dictionary_bits = 13;
  int max_chain = 1;      // chain candidates tried per search
  int nice_length = 3;    // a match this long ends the search
};

class MatchFinder {
 public:
  explicit MatchFinder(const FinderSettings& s);

  // Starts over on data[0, end), nothing hashed yet. The caller keeps the
  // data, and 16 readable bytes past its end, while the finder is in use.
  void reset(const std::uint8_t* data, std::size_t end);

  std::uint8_t at(std::size_t p) const { return data_[p]; }
  std::size_t end() const { return end_; }

  // Hashes every position before p that has not been hashed yet (the
  // positions inside the match just coded, mostly).
  void insert_upto(std::size_t p) {
    if (hashed_ < p) {
      // The positions inside a match, which all have four bytes of data
      // but near the end, are hashed here, not in a call.
      if (p + 3 <= end_) {
        hash_full(hashed_, p);
        hashed_ = p;
      } else {
        insert_range(p);
      }
    }
  }

  // True when p lies a whole window into the data and a longest match
  // fits before its end: find_inner(p, ...) then finds what find(p,
  // kMaxMatch, ...) finds, without testing either bound.
  bool inner(std::size_t p) const { return p - wsize_ < inner_span_; }

  // find() at an inner position with the longest length as the limit,
  // inlined into the parsers, which call it at nearly every position.
  template <bool kAll>
  [[gnu::always_inline]] std::size_t find_inner(std::size_t p, std::uint32_t& dist, std::vector<Match>* out,
                                                int chain, std::size_t at_least);

  // Searches for the longest match at p of at most maxlen bytes (then
  // hashes p); 0 when there is none of at_least bytes. `dist` gets its
  // distance - 1. With kAll, every match longer than the previous best is
  // appended to out (lengths increasing). `chain`, when not 0, replaces the
  // configured chain depth.
  template <bool kAll>
  std::size_t find(std::size_t p, std::size_t maxlen, std::uint32_t& dist, std::vector<Match>* out = nullptr,
                   int chain = 0, std::size_t at_least = kMinMatch);

  // Length of the match at p with distance dist + 1, at most maxlen (0
  // when it lies outside the window). Hashes nothing.
  std::size_t match_at(std::size_t p, std::uint32_t dist, std::size_t maxlen) const {
    const std::size_t d = std::size_t{dist} + 1;
    if (d > p || d >= wsize_ || p + maxlen > end_) return 0;
    return match_length(p - d, p, maxlen);
  }

  // Only the 3-byte table's candidate at p: the nearest earlier position
  // whose three bytes hash alike, which in a run or a short period is the
  // match one period back. 0 when it does not match. p itself is not
  // hashed: find(p) or insert_upto(p + 1) follows.
  std::size_t probe(std::size_t p, std::size_t maxlen, std::uint32_t& dist) {
    insert_upto(p);
    std::size_t best = 0;
    if (maxlen >= kMinMatch && p + kMinMatch <= end_) {
      const std::size_t d3 = (p - head3_[hash3_of(word(p))]) & 0xFFFFu;
      const std::size_t c = p - d3;
      if (d3 != 0 && d3 <= p && d3 < wsize_ && match_length(c, p, 3) == 3) {
        best = match_length(c, p, maxlen);
        dist = static_cast<std::uint32_t>(d3 - 1);
      }
    }
    return best;
  }

 private:
  static constexpr std::uint32_t kHashMul = 2654435761u;
  static constexpr int kHash3Bits = 16;
  // No position: far enough below zero to fail every window limit.
  static constexpr std::int32_t kNoPos = std::numeric_limits<std::int32_t>::min() / 2;
  static constexpr std::uint16_t kNoLink = 0xFFFF;

  void insert_range(std::size_t p);
  void insert(std::size_t p);
  // Hashes [q, to), every position of which has four bytes of data.
  void hash_full(std::size_t q, std::size_t to) {
    const std::uint8_t* const b = data_;
    std::uint16_t* const h3 = head3_.data();
    std::int32_t* const h4 = head_.data();
    std::uint16_t* const prev = prev_.data();
    const std::size_t mask = wsize_ - 1;
    const int shift = 32 - hbits_;
    for (; q < to; ++q) {
      std::uint32_t w;
      std::memcpy(&w, b + q, 4);
      w = le32(w);
      h3[((w & 0xFFFFFFu) * kHashMul) >> (32 - kHash3Bits)] = static_cast<std::uint16_t>(q);
      const std::uint32_t h = (w * kHashMul) >> shift;
      prev[q & mask] = link(q, h4[h]);
      h4[h] = static_cast<std::int32_t>(q);
    }
  }
  // Hashes p, which has four bytes of data.
  void insert_one(std::size_t p) {
    const std::uint32_t w = word(p);
    head3_[hash3_of(w)] = static_cast<std::uint16_t>(p);
    const std::uint32_t h = hash4_of(w);
    prev_[p & (wsize_ - 1)] = link(p, head_[h]);
    head_[h] = static_cast<std::int32_t>(p);
  }
  // Tries the 3-byte table's candidate for p; updates best and dist.
  template <bool kAll>
  bool try_nearest(std::size_t p, std::size_t maxlen, std::size_t nice, std::size_t& best, std::uint32_t& dist,
                   std::vector<Match>* out);

  // The four bytes at p in little-endian order (the buffer has slack past
  // the data); both hashes come from this one load.
  std::uint32_t word(std::size_t p) const {
    std::uint32_t v;
    std::memcpy(&v, data_ + p, 4);
    return le32(v);
  }
  static std::uint32_t hash3_of(std::uint32_t w) { return ((w & 0xFFFFFFu) * kHashMul) >> (32 - kHash3Bits); }
  std::uint32_t hash4_of(std::uint32_t w) const { return (w * kHashMul) >> (32 - hbits_); }

  // The chain link from p back to `older` (a position before p, or kNoPos).
  // Distances of a window or more end a chain however long they are, so
  // they all become kNoLink.
  static std::uint16_t link(std::size_t p, std::int32_t older) {
    const auto d = static_cast<std::uint64_t>(static_cast<std::int64_t>(p) - older);
    return static_cast<std::uint16_t>(d < kNoLink ? d : kNoLink);
  }

  std::size_t match_length(std::size_t a, std::size_t b, std::size_t maxlen) const {
    std::size_t n = 0;
    const std::uint8_t* x = data_ + a;
    const std::uint8_t* y = data_ + b;
    while (n < maxlen) {
      std::uint64_t u, v;
      std::memcpy(&u, x + n, 8);
      std::memcpy(&v, y + n, 8);
      const std::uint64_t d = u ^ v;
      if (d != 0) {
        n += static_cast<std::size_t>(__builtin_ctzll(d)) >> 3;
        return std::min(n, maxlen);
      }
      n += 8;
    }
    return maxlen;
  }

  int max_chain_;
  std::size_t nice_;
  std::size_t wsize_;
  const std::uint8_t* data_ = nullptr;
  std::size_t end_ = 0;
  int hbits_ = 15;
  std::vector<std::int32_t> head_;
  std::vector<std::uint16_t> head3_;
  // Per position (modulo the window): how far back the previous position
  // of its chain lies, kNoLink when that is a window or more (or none).
  std::vector<std::uint16_t> prev_;
  std::size_t hashed_ = 0;
  // inner(p) holds for p in [wsize_, wsize_ + inner_span_).
  std::size_t inner_span_ = 0;
};

template <bool kAll>
inline bool MatchFinder::try_nearest(std::size_t p, std::size_t maxlen, std::size_t nice, std::size_t& best,
                                     std::uint32_t& dist, std::vector<Match>* out) {
  const std::uint32_t w = word(p);
  const std::uint32_t h3 = hash3_of(w);
  // The table keeps the low 16 bits of a position: the candidate is the
  // nearest position with those bits, and its bytes decide.
  const std::size_t d3 = (p - head3_[h3]) & 0xFFFFu;
  head3_[h3] = static_cast<std::uint16_t>(p);
  hashed_ = p + 1;
  if (d3 == 0 || d3 > p || d3 >= wsize_) return false;
  const std::size_t c = p - d3;
  if (((word(c) ^ w) & 0xFFFFFFu) != 0) return false;
  best = match_length(c, p, maxlen);
  dist = static_cast<std::uint32_t>(p - c - 1);
  if constexpr (kAll) out->push_back({static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(dist)});
  return best >= nice;
}

template <bool kAll>
inline std::size_t MatchFinder::find(std::size_t p, std::size_t maxlen, std::uint32_t& dist, std::vector<Match>* out,
                                     int chain, std::size_t at_least) {
  insert_upto(p);
  if (maxlen < kMinMatch || p + kMinMatch > end_) return 0;
  const std::int64_t limit = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(wsize_) + 1;
  const std::size_t nice = std::min(nice_, maxlen);
  // Only matches of at_least bytes count: candidates are first tested at
  // that length, and the 3-byte table cannot give one of four or more
  // that the chains do not hold too.
  const std::size_t need = std::max<std::size_t>(at_least, kMinMatch);
  std::size_t best = std::min(need, maxlen + 1) - 1;
  const std::uint32_t w = word(p);
  if (at_least <= kMinMatch) {
    if (try_nearest<kAll>(p, maxlen, nice, best, dist, out)) return best;
  } else {
    head3_[hash3_of(w)] = static_cast<std::uint16_t>(p);
    hashed_ = p + 1;
  }
  if (p + 4 > end_) return best >= need ? best : 0;
  const std::uint32_t h = hash4_of(w);
  std::int64_t cand = head_[h];
  prev_[p & (wsize_ - 1)] = link(p, head_[h]);
  head_[h] = static_cast<std::int32_t>(p);
  if (chain == 0) chain = max_chain_;
  // An empty chain ends in kNoPos, which lies before every limit.
  const std::uint8_t* const base = data_;
  const std::uint8_t* const cur = base + p;
  const std::uint16_t* const prev = prev_.data();
  const std::size_t mask = wsize_ - 1;
  std::uint16_t want;
  std::memcpy(&want, cur + best - 1, 2);
  // A candidate's two bytes ending at the current best length are at
  // tail + the candidate.
  const std::uint8_t* tail = base + best - 1;
  while (cand >= limit && chain-- > 0) {
    const auto c = static_cast<std::size_t>(cand);
    cand = cand - prev[c & mask];
    // Those two bytes must match for a longer match; most candidates fail
    // here.
    std::uint16_t a;
    std::memcpy(&a, tail + c, 2);
    if (a != want) continue;
    const std::size_t len = match_length(c, p, maxlen);
    if (len > best) {
      best = len;
      dist = static_cast<std::uint32_t>(p - c - 1);
      if constexpr (kAll) out->push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)});
      if (len >= nice) break;
      std::memcpy(&want, cur + best - 1, 2);
      tail = base + best - 1;
    }
  }
  return best >= need ? best : 0;
}

template <bool kAll>
inline std::size_t MatchFinder::find_inner(std::size_t p, std::uint32_t& dist, std::vector<Match>* out, int chain,
                                           std::size_t at_least) {
  insert_upto(p);
  // p >= wsize_: every window limit below lies at 1 or more, so that the
  // end of a chain (kNoPos) and a 3-byte distance of 0 or of a window
  // fail one test each; p + kMaxMatch <= end_: the longest length is the
  // limit, and p has four bytes.
  const std::uint8_t* const base = data_;
  const std::uint8_t* const cur = base + p;
  const std::size_t need = std::max<std::size_t>(at_least, kMinMatch);
  std::size_t best = need - 1;
  std::size_t bdist = 0;
  std::uint32_t w;
  std::memcpy(&w, cur, 4);
  w = le32(w);
  std::uint16_t* const h3p = head3_.data() + hash3_of(w);
  if (need == kMinMatch) {
    const std::size_t d3 = (p - *h3p) & 0xFFFFu;
    *h3p = static_cast<std::uint16_t>(p);
    if (d3 - 1 < wsize_ - 1) {
      std::uint32_t v;
      std::memcpy(&v, cur - d3, 4);
      if (((le32(v) ^ w) & 0xFFFFFFu) == 0) {
        best = match_length(p - d3, p, kMaxMatch);
        bdist = d3 - 1;
        if constexpr (kAll) out->push_back({static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(bdist)});
        if (best >= nice_) {
          hashed_ = p + 1;
          dist = static_cast<std::uint32_t>(bdist);
          return best;
        }
      }
    }
  } else {
    *h3p = static_cast<std::uint16_t>(p);
  }
  hashed_ = p + 1;
  if (chain <= 0) chain = max_chain_;
  std::int32_t* const hp = head_.data() + hash4_of(w);
  std::int64_t cand = *hp;
  const std::size_t mask = wsize_ - 1;
  std::uint16_t* const prev = prev_.data();
  prev[p & mask] = link(p, static_cast<std::int32_t>(cand));
  *hp = static_cast<std::int32_t>(p);
  const std::int64_t limit = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(wsize_) + 1;
  std::uint16_t want;
  std::memcpy(&want, cur + best - 1, 2);
  const std::uint8_t* tail = base + best - 1;
  auto left = static_cast<unsigned>(chain);
  while (cand >= limit) {
    const auto c = static_cast<std::size_t>(cand);
    cand = cand - prev[c & mask];
    std::uint16_t a;
    std::memcpy(&a, tail + c, 2);
    if (a == want) [[unlikely]] {
      const std::size_t len = match_length(c, p, kMaxMatch);
      if (len > best) {
        best = len;
        bdist = p - c - 1;
        if constexpr (kAll) out->push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(bdist)});
        if (len >= nice_) break;
        std::memcpy(&want, cur + best - 1, 2);
        tail = base + best - 1;
      }
    }
    if (--left == 0) break;
  }
  if (best < need) return 0;
  dist = static_cast<std::uint32_t>(bdist);
  return best;
}

}  // namespace qovrim::lzh::enc
