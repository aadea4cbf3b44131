#include <algorithm>

#include "lzh/encode/block_writer.h"
#include "lzh/encode/lazy_parse.h"

namespace qovrim::lzh::enc {
namespace {

// After a match this long the look one byte on searches less.
constexpr std::size_t kGoodLength = 8;

// A short match that costs more than its bytes as literals is dropped.
std::size_t drop_dear_match(const MatchFinder& mf, const Prices& pr, std::size_t pos, std::size_t len,
                            std::uint32_t dist) {
  if (len < kMinMatch || len > 4) return len;
  std::uint32_t lits = 0;
  for (std::size_t k = 0; k < len; ++k) lits += pr.c[mf.at(pos + k)];
  return lits <= pr.match(len, dist) ? 0 : len;
}

}  // namespace

void parse_lazy(const EncodeTuning& t, int dictionary_bits, MatchFinder& mf, std::size_t begin, CodeBuffer& out) {
  std::size_t len = 0;
  std::uint32_t dist = 0;
  bool have = false;  // len/dist already hold the match at pos
  Prices pr;
  pr.np = dictionary_bits + 1;
  pr.set_defaults();
  const int max_chain = std::max(1, t.max_chain);
  mf.insert_upto(begin);
  for (std::size_t pos = begin; pos < mf.end();) {
    const std::size_t avail = mf.end() - pos;
    const std::size_t maxlen = std::min<std::size_t>(kMaxMatch, avail);
    if (!have) len = mf.inner(pos) ? mf.find_inner<false>(pos, dist, nullptr, 0, kMinMatch) : mf.find<false>(pos, maxlen, dist);
    have = false;
    len = drop_dear_match(mf, pr, pos, len, dist);
    if (len < kMinMatch) {
      out.put_literal(mf.at(pos));
      ++pos;
    } else {
      if (len < static_cast<std::size_t>(t.lazy_length) && avail > 1) {
        std::uint32_t d2 = 0;
        // The look one byte on searches an eighth of the chain, and a
        // 64th after a good match: the deferral rarely pays (about one
        // match in twenty on logs), and its long walks cost more than the
        // few bytes they save (bench-8m.log: 44.051 -> 44.067 %, two
        // fifths fewer chain steps in these searches).
        const int chain = std::max(1, len >= kGoodLength ? max_chain / 64 : max_chain / 8);
        const std::size_t l2 =
            mf.inner(pos + 1) ? mf.find_inner<false>(pos + 1, d2, nullptr, chain, len)
                              : mf.find<false>(pos + 1, std::min<std::size_t>(kMaxMatch, avail - 1), d2, nullptr, chain, len);
        if (l2 >= len && l2 >= kMinMatch) {
          // Compare both choices over the same bytes: this match and then
          // bytes at the block's average price, or one literal and the
          // match one byte on.
          const std::uint32_t now = pr.match(len, dist) + static_cast<std::uint32_t>(l2 + 1 - len) * pr.avg_byte;
          const std::uint32_t later = pr.c[mf.at(pos)] + pr.match(l2, d2);
          if (later < now) {
            out.put_literal(mf.at(pos));
            ++pos;
            len = l2;
            dist = d2;
            have = true;
          }
        }
      }
      if (!have) {
        out.put_match(len, dist);
        pos += len;
      }
    }
    if (out.block_codes() == static_cast<std::uint32_t>(kMaxBlockCodes)) {
      const BlockCounts& b = out.end_block();
      pr.set_from_counts(b.c, b.p);
    }
  }
  out.end_block();
}

}  // namespace qovrim::lzh::enc
