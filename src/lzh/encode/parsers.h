// The compressor's two parsers: each walks the input through the match
// finder and hands its codes to the block writer.
//
// -lh5- parses lazily: a match is deferred when the next byte starts a
// cheaper one, priced by the previous block's code lengths. -lh6- and -lh7-
// choose the cheapest parse of each block, a shortest path under the
// previous block's code lengths (the first block refines its prices over a
// few passes).
#pragma once

#include "lzh/encode/block_writer.h"
#include "lzh/encode/lh_encoder.h"
#include "lzh/encode/match_finder.h"

namespace qovrim::lzh::enc {

// Both return false when the source or the sink fails, or the size limit
// is passed; the last block is sent, the stream not yet finished.
bool parse_lazy(const EncodeTuning& t, MatchFinder& mf, BlockWriter& bw);
bool parse_optimal(const EncodeTuning& t, int dictionary_bits, MatchFinder& mf, BlockWriter& bw);

}  // namespace qovrim::lzh::enc
