// The -lh6-/-lh7- parser: the cheapest parse of each block of the input, a
// shortest path over the match candidates of every position, priced by the
// previous block's code lengths (a stretch's first block refines rough
// guesses over a second pass).
#pragma once

#include <vector>

#include "lzh/encode/block_writer.h"
#include "lzh/encode/codes.h"
#include "lzh/encode/lh_encoder.h"
#include "lzh/encode/match_finder.h"

namespace qovrim::lzh::enc {

class OptimalParser {
 public:
  OptimalParser(const EncodeTuning& t, int dictionary_bits);

  // Parses [begin, mf.end()) of the data the finder was reset to, the
  // positions before begin being hashed first; the codes go to `out`, a
  // block per t.block_bytes of input.
  void parse(MatchFinder& mf, std::size_t begin, CodeBuffer& out);

 private:
  void collect_matches(MatchFinder& mf, std::size_t bs, std::size_t n);
  void shortest_path(const MatchFinder& mf, std::size_t bs, std::size_t n);
  void count_choice(const MatchFinder& mf, std::size_t bs);
  void emit(const MatchFinder& mf, std::size_t bs, CodeBuffer& out) const;

  std::size_t nice_;
  std::size_t skip_length_;
  std::size_t block_;
  int np_;
  Prices prices_;
  std::uint32_t cfreq_[kNC] = {};
  std::uint32_t pfreq_[kMaxNP] = {};
  std::vector<Match> matches_;
  std::vector<std::uint32_t> mstart_;
  std::vector<std::uint8_t> search_at_;  // per position: searched, or where a long match ends, or inside one
  std::vector<std::uint32_t> cost_;
  std::vector<Match> from_;
  std::vector<Match> choice_;
};

}  // namespace qovrim::lzh::enc
