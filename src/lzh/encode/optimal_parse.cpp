#include <algorithm>
#include <limits>
#include <vector>

#include "lzh/encode/optimal_parse.h"

namespace qovrim::lzh::enc {
namespace {

// Candidates kept per position: the longest few, shorter lengths being
// covered by them.
constexpr std::size_t kMaxCandidates = 12;

// What search_at_ says of a position.
constexpr std::uint8_t kMatchEnd = 1;     // a long match ends here: search it
constexpr std::uint8_t kInsideMatch = 2;  // not searched, only the running match's rest offered

}  // namespace

// Match candidates for every position of [bs, bs + n); a match is cut at
// the block's end. Inside a match of skip_length_ or more, positions are
// only hashed and offered the rest of that match, unless a long match
// found before ends there (a path may arrive there) or the nearest repeat
// reaches past the running match (a run that starts inside it, a short
// period): those positions are searched.
void OptimalParser::collect_matches(MatchFinder& mf, std::size_t bs, std::size_t n) {
  matches_.clear();
  mstart_.assign(n + 1, 0);
  search_at_.assign(n + 1, 0);
  std::size_t skip_until = 0;
  std::size_t beyond = 0;  // how far the running match goes on past skip_until
  Match running{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    mstart_[i] = static_cast<std::uint32_t>(matches_.size());
    const std::size_t p = bs + i;
    const std::size_t maxlen = std::min<std::size_t>(kMaxMatch, n - i);
    std::size_t rest = 0;
    if (i < skip_until) {
      std::uint32_t d = 0;
      rest = std::min(skip_until - i + beyond, maxlen);
      const std::size_t near = mf.probe(p, maxlen, d);
      if (near <= rest && search_at_[i] == 0) {
        mf.insert_upto(p + 1);
        // As long and nearer, the nearest repeat takes the running match's place.
        if (near == rest && d < running.dist) running.dist = static_cast<std::uint16_t>(d);
        if (rest >= kMinMatch) matches_.push_back({static_cast<std::uint16_t>(rest), running.dist});
        search_at_[i] = kInsideMatch;
        continue;
      }
    }
    std::uint32_t dist = 0;
    const std::size_t before = matches_.size();
    std::size_t len = maxlen == kMaxMatch && mf.inner(p) ? mf.find_inner<true>(p, dist, &matches_, 0, kMinMatch)
                                                          : mf.find<true>(p, maxlen, dist, &matches_);
    if (matches_.size() - before > kMaxCandidates) {
      matches_.erase(matches_.begin() + static_cast<std::ptrdiff_t>(before),
                     matches_.end() - static_cast<std::ptrdiff_t>(kMaxCandidates));
    }
    // The running match stays on offer when it is the longest, and so does
    // the distance of the last long match (a period longer than the chains
    // reach, whose nearest repeats are the shorter runs inside it).
    if (rest >= kMinMatch && rest > len) matches_.push_back({static_cast<std::uint16_t>(rest), running.dist});
    std::size_t rep = mf.match_at(p, running.dist, maxlen);
    if (rep >= kMinMatch && rep > std::max(len, rest)) {
      matches_.push_back({static_cast<std::uint16_t>(rep), running.dist});
      len = rep;
      dist = running.dist;
    }
    if (len >= skip_length_) {
      search_at_[i + len] = kMatchEnd;
      if (i + len > skip_until) {
        running = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)};
        skip_until = i + len;
        // A match cut at the longest length goes on: inside it, the rest
        // offered is then the longest length too.
        beyond = len == maxlen ? mf.match_at(p + len, dist, std::min<std::size_t>(kMaxMatch, n - skip_until)) : 0;
      }
    }
  }
  mstart_[n] = static_cast<std::uint32_t>(matches_.size());
}

// Cheapest parse of [bs, bs + n) under the current prices; leaves the
// chosen codes (literal: len 0) in choice_ in order, and their counts in
// cfreq_ and pfreq_.
void OptimalParser::shortest_path(const MatchFinder& mf, std::size_t bs, std::size_t n) {
  constexpr std::uint32_t kInf = std::numeric_limits<std::uint32_t>::max();
  cost_.assign(n + 1, kInf);
  from_.resize(n + 1);
  cost_[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t base = cost_[i];
    const std::uint32_t lit = base + prices_.c[mf.at(bs + i)];
    if (lit < cost_[i + 1]) {
      cost_[i + 1] = lit;
      from_[i + 1] = {0, 0};
    }
    // Inside a long match only its rest is on offer, at its whole length:
    // its shorter lengths end where the match from its start ends too.
    const bool whole = search_at_[i] == kInsideMatch;
    std::size_t prev_len = kMinMatch - 1;
    for (std::uint32_t k = mstart_[i]; k < mstart_[i + 1]; ++k) {
      const Match m = matches_[k];
      const std::uint32_t dp = base + prices_.p[bit_length(m.dist)];
      std::size_t l = m.len >= nice_ || whole ? m.len : prev_len + 1;
      for (; l <= m.len; ++l) {
        const std::uint32_t c = dp + prices_.c[256 + l - kMinMatch];
        if (c < cost_[i + l]) {
          cost_[i + l] = c;
          from_[i + l] = {static_cast<std::uint16_t>(l), m.dist};
        }
      }
      prev_len = m.len;
    }
  }
  // Walk back from the end, then count the chosen codes.
  choice_.clear();
  for (std::size_t i = n; i > 0;) {
    const Match m = from_[i];
    choice_.push_back(m);
    i -= m.len == 0 ? 1 : m.len;
  }
  std::reverse(choice_.begin(), choice_.end());
  count_choice(mf, bs);
}

void OptimalParser::count_choice(const MatchFinder& mf, std::size_t bs) {
  std::fill(std::begin(cfreq_), std::end(cfreq_), 0u);
  std::fill(std::begin(pfreq_), std::end(pfreq_), 0u);
  std::size_t at = bs;
  for (const Match& m : choice_) {
    if (m.len == 0) {
      ++cfreq_[mf.at(at)];
      ++at;
    } else {
      ++cfreq_[256 + m.len - kMinMatch];
      ++pfreq_[bit_length(m.dist)];
      at += m.len;
    }
  }
}

void OptimalParser::emit(const MatchFinder& mf, std::size_t bs, CodeBuffer& out) const {
  std::size_t at = bs;
  for (const Match& m : choice_) {
    if (m.len == 0) {
      out.put_literal(mf.at(at));
      ++at;
    } else {
      out.put_match(m.len, m.dist);
      at += m.len;
    }
  }
}

OptimalParser::OptimalParser(const EncodeTuning& t, int dictionary_bits)
    : nice_(static_cast<std::size_t>(std::clamp(t.nice_length, kMinMatch, kMaxMatch))),
      skip_length_(static_cast<std::size_t>(t.lazy_length)),
      block_(static_cast<std::size_t>(t.block_bytes)),
      np_(dictionary_bits + 1) {
  prices_.np = np_;
}

void OptimalParser::parse(MatchFinder& mf, std::size_t begin, CodeBuffer& out) {
  mf.insert_upto(begin);
  prices_.set_defaults();
  for (std::size_t pos = begin; pos < mf.end();) {
    const std::size_t n = std::min(block_, mf.end() - pos);
    collect_matches(mf, pos, n);
    // Prices come from the previous block's codes; the stretch's first
    // block refines rough guesses over a second pass instead.
    const int passes = pos == begin ? 2 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      shortest_path(mf, pos, n);
      if (pass + 1 < passes) prices_.set_from_counts(cfreq_, pfreq_);
    }
    emit(mf, pos, out);
    out.end_block();
    // The block's own lengths price the next block's first pass.
    prices_.set_from_counts(cfreq_, pfreq_);
    pos += n;
  }
}

}  // namespace qovrim::lzh::enc
