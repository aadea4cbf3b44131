// The -lh5-/-lh6-/-lh7- compressor: the window and match finder
// (match_finder), the blocks (block_writer, bit_writer) and the two parsers
// (lazy_parse, optimal_parse) meet here.
//
// Stream layout (the one LHA 2.x and LHa for UNIX write), bits most
// significant first. Each block:
//   16 bits       number of codes in the block (1..65535)
//   T tree        lengths of the code-length tree (NT = 19 symbols, 5-bit count)
//   C tree        lengths of the literal/length tree (NC = 510, 9-bit count),
//                 coded with the T tree (0: one zero, 1: 3..18 zeros,
//                 2: 20.. zeros, k+2: length k)
//   P tree        lengths of the position tree (dictionary bits + 1 symbols)
//   codes         a literal byte (C < 256), or a match: C - 253 bytes long,
//                 then the bit count of (distance - 1) from the P tree and its
//                 lower bits.
// A tree with one symbol is sent as a zero count followed by that symbol; its
// codes then take no bits. (The literal/length tree is the exception: a block
// of one repeated literal gets a two-symbol tree, which every peer reads.)
#include "lzh/encode/lh_encoder.h"

#include <algorithm>

#include "lzh/encode/parsers.h"

namespace qovrim::lzh {
namespace {

EncodeTuning clamped(EncodeTuning t) {
  t.max_chain = std::max(1, t.max_chain);
  t.nice_length = std::clamp(t.nice_length, enc::kMinMatch, enc::kMaxMatch);
  t.block_bytes = std::clamp(t.block_bytes, 1024, enc::kMaxBlockCodes);
  return t;
}

enc::FinderSettings finder_settings(int dictionary_bits, const EncodeTuning& t) {
  enc::FinderSettings s;
  s.dictionary_bits = dictionary_bits;
  s.max_chain = t.max_chain;
  s.nice_length = t.nice_length;
  // Enough read ahead for a block and a full match, plus room to keep up
  // to one more window when the window slides by whole windows.
  const std::size_t wsize = std::size_t{1} << dictionary_bits;
  const std::size_t need = (t.optimal ? static_cast<std::size_t>(t.block_bytes) : 0) + enc::kLookahead + 16;
  const std::size_t ahead = t.read_ahead > 0 ? static_cast<std::size_t>(t.read_ahead) : std::size_t{1} << 20;
  s.ahead = std::max(ahead, wsize + need);
  return s;
}

}  // namespace

EncodeTuning default_tuning(int dictionary_bits) {
  EncodeTuning t;
  if (dictionary_bits <= 13) {
    t.max_chain = 256;
    t.nice_length = 64;
    t.lazy_length = 256;
    t.optimal = false;
    t.block_bytes = enc::kMaxBlockCodes;
  } else {
    t.max_chain = 64;
    t.nice_length = 128;
    t.lazy_length = 32;
    t.optimal = true;
    t.block_bytes = enc::kMaxBlockCodes;
  }
  return t;
}

EncodeResult encode_lh_tuned(int dictionary_bits, const EncodeTuning& tuning, ByteSource& in, ByteSink& out,
                             std::uint64_t stop_after) {
  EncodeResult r;
  if (dictionary_bits != 13 && dictionary_bits != 15 && dictionary_bits != 16) {
    r.error = "unsupported dictionary size";
    return r;
  }
  const EncodeTuning t = clamped(tuning);
  enc::MatchFinder mf(finder_settings(dictionary_bits, t), in);
  enc::BlockWriter bw(dictionary_bits, out, stop_after);
  bool ok = t.optimal ? enc::parse_optimal(t, dictionary_bits, mf, bw) : enc::parse_lazy(t, mf, bw);
  if (ok) ok = bw.finish();
  r.original = mf.read_total();
  r.packed = bw.bits().written();
  if (!mf.error().empty()) {
    r.error = mf.error();
  } else if (bw.bits().sink_failed()) {
    r.error = "could not write the compressed data";
  } else if (bw.bits().over_limit()) {
    r.error = "the compressed data would be larger than the limit";
  } else {
    r.ok = ok;
  }
  return r;
}

EncodeResult encode_lh(int dictionary_bits, ByteSource& in, ByteSink& out, std::uint64_t stop_after) {
  return encode_lh_tuned(dictionary_bits, default_tuning(dictionary_bits), in, out, stop_after);
}

}  // namespace qovrim::lzh
