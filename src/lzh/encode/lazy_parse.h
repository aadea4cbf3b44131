// The -lh5- parser: greedy matches, each deferred by a byte when the next
// byte starts a cheaper one, priced by the previous block's code lengths
// (a stretch's first block by rough guesses).
#pragma once

#include "lzh/encode/codes.h"
#include "lzh/encode/lh_encoder.h"
#include "lzh/encode/match_finder.h"

namespace qovrim::lzh::enc {

// Parses [begin, mf.end()) of the data the finder was reset to, the
// positions before begin being hashed first; the codes go to `out` in
// blocks of at most kMaxBlockCodes.
void parse_lazy(const EncodeTuning& t, int dictionary_bits, MatchFinder& mf, std::size_t begin, CodeBuffer& out);

}  // namespace qovrim::lzh::enc
