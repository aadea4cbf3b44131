#include <algorithm>
#include <limits>
#include <vector>

#include "lzh/encode/parsers.h"

namespace qovrim::lzh::enc {
namespace {

// Candidates kept per position: the longest few, shorter lengths being
// covered by them.
constexpr std::size_t kMaxCandidates = 12;

class OptimalParser {
 public:
  OptimalParser(const EncodeTuning& t, int dictionary_bits, MatchFinder& mf)
      : nice_(static_cast<std::size_t>(std::clamp(t.nice_length, kMinMatch, kMaxMatch))),
        skip_length_(static_cast<std::size_t>(t.lazy_length)),
        mf_(mf) {
    prices_.np = dictionary_bits + 1;
    prices_.set_defaults();
  }

  void collect_matches(std::size_t bs, std::size_t n);
  void shortest_path(std::size_t bs, std::size_t n);
  void reprice() { prices_.set_from_counts(cfreq_, pfreq_); }
  void emit(std::size_t bs, BlockWriter& bw) const;

 private:
  void count_choice(std::size_t bs);

  std::size_t nice_;
  std::size_t skip_length_;
  MatchFinder& mf_;
  Prices prices_;
  std::uint32_t cfreq_[kNC] = {};
  std::uint32_t pfreq_[kMaxNP] = {};
  std::vector<Match> matches_;
  std::vector<std::uint32_t> mstart_;
  std::vector<std::uint32_t> cost_;
  std::vector<Match> from_;
  std::vector<Match> choice_;
};

// Match candidates for every position of [bs, bs + n); a match is cut at
// the block's end. Inside a match of skip_length_ or more, positions are
// only hashed and offered the rest of that match.
void OptimalParser::collect_matches(std::size_t bs, std::size_t n) {
  matches_.clear();
  mstart_.assign(n + 1, 0);
  std::size_t skip_until = 0;
  Match running{0, 0};
  for (std::size_t i = 0; i < n; ++i) {
    mstart_[i] = static_cast<std::uint32_t>(matches_.size());
    const std::size_t p = bs + i;
    const std::size_t maxlen = std::min<std::size_t>(kMaxMatch, n - i);
    if (i < skip_until) {
      mf_.insert_upto(p + 1);
      const std::size_t rest = running.len - (i - (skip_until - running.len));
      if (rest >= kMinMatch) matches_.push_back({static_cast<std::uint16_t>(std::min(rest, maxlen)), running.dist});
      continue;
    }
    std::uint32_t dist = 0;
    const std::size_t before = matches_.size();
    const std::size_t len = mf_.find<true>(p, maxlen, dist, &matches_);
    if (matches_.size() - before > kMaxCandidates) {
      matches_.erase(matches_.begin() + static_cast<std::ptrdiff_t>(before),
                     matches_.end() - static_cast<std::ptrdiff_t>(kMaxCandidates));
    }
    if (len >= skip_length_) {
      running = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)};
      skip_until = i + len;
    }
  }
  mstart_[n] = static_cast<std::uint32_t>(matches_.size());
}

// Cheapest parse of [bs, bs + n) under the current prices; leaves the
// chosen codes (literal: len 0) in choice_ in order, and their counts in
// cfreq_ and pfreq_.
void OptimalParser::shortest_path(std::size_t bs, std::size_t n) {
  constexpr std::uint32_t kInf = std::numeric_limits<std::uint32_t>::max();
  cost_.assign(n + 1, kInf);
  from_.resize(n + 1);
  cost_[0] = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint32_t base = cost_[i];
    const std::uint32_t lit = base + prices_.c[mf_.at(bs + i)];
    if (lit < cost_[i + 1]) {
      cost_[i + 1] = lit;
      from_[i + 1] = {0, 0};
    }
    std::size_t prev_len = kMinMatch - 1;
    for (std::uint32_t k = mstart_[i]; k < mstart_[i + 1]; ++k) {
      const Match m = matches_[k];
      const std::uint32_t dp = base + prices_.p[bit_length(m.dist)];
      std::size_t l = m.len >= nice_ ? m.len : prev_len + 1;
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
  count_choice(bs);
}

void OptimalParser::count_choice(std::size_t bs) {
  std::fill(std::begin(cfreq_), std::end(cfreq_), 0u);
  std::fill(std::begin(pfreq_), std::end(pfreq_), 0u);
  std::size_t at = bs;
  for (const Match& m : choice_) {
    if (m.len == 0) {
      ++cfreq_[mf_.at(at)];
      ++at;
    } else {
      ++cfreq_[256 + m.len - kMinMatch];
      ++pfreq_[bit_length(m.dist)];
      at += m.len;
    }
  }
}

void OptimalParser::emit(std::size_t bs, BlockWriter& bw) const {
  std::size_t at = bs;
  for (const Match& m : choice_) {
    if (m.len == 0) {
      bw.put_literal(mf_.at(at));
      ++at;
    } else {
      bw.put_match(m.len, m.dist);
      at += m.len;
    }
  }
}

}  // namespace

bool parse_optimal(const EncodeTuning& t, int dictionary_bits, MatchFinder& mf, BlockWriter& bw) {
  OptimalParser op(t, dictionary_bits, mf);
  const auto block = static_cast<std::size_t>(t.block_bytes);
  std::size_t pos = 0;
  bool first = true;
  for (;;) {
    if (!mf.fill(pos, block + kLookahead)) return false;
    if (pos >= mf.filled()) break;
    const std::size_t n = std::min(block, mf.filled() - pos);
    op.collect_matches(pos, n);
    // Prices come from the previous block's codes; the first block refines
    // rough guesses over a few passes instead.
    const int passes = first ? 3 : 1;
    for (int pass = 0; pass < passes; ++pass) {
      op.shortest_path(pos, n);
      if (pass + 1 < passes) op.reprice();
    }
    first = false;
    op.emit(pos, bw);
    // The block's own lengths price the next block's first pass.
    op.reprice();
    if (!bw.send_block()) return false;
    pos += n;
  }
  return true;
}

}  // namespace qovrim::lzh::enc
