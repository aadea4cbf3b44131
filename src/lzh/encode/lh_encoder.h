// The -lh5-, -lh6- and -lh7- compressor (LZSS with static Huffman blocks),
// the compress half of the library; it builds without the decoders.
#pragma once

#include <cstdint>

#include "lzh/format/error.h"
#include "lzh/format/stream.h"

namespace qovrim::lzh {

// What a compression read and wrote, also when it failed: error is
// System when the source or the sink failed, TooLarge when the packed size
// would pass the limit, Unsupported for a dictionary size no method has.
struct EncodeResult {
  std::uint64_t original = 0;  // bytes read from the source
  std::uint64_t packed = 0;    // bytes written to the sink
  Error error;
  bool ok() const { return error.ok(); }
};

// Compresses the whole source. dictionary_bits: 13 for -lh5-, 15 for -lh6-,
// 16 for -lh7-. `stop_after`, when not 0, ends the run with a TooLarge error as
// soon as the packed size would exceed it (the container then stores the
// member as -lh0- instead). The input is parsed in stretches of
// kStretchBytes, each with the window before it, on up to `threads`
// threads at once; the output is the same bytes for every thread count.
EncodeResult encode_lh(int dictionary_bits, ByteSource& in, ByteSink& out, std::uint64_t stop_after = 0,
                       int threads = 1);

// Input bytes per stretch: a member no longer than this is parsed on one
// thread.
inline constexpr std::size_t kStretchBytes = std::size_t{512} << 10;

// Threads a compression uses by default: the machine's cores, at most 8.
int default_encode_threads();

// How hard the match finder works. encode_lh picks these per method; the
// benchmark programs pass their own to compare settings.
struct EncodeTuning {
  int max_chain = 0;      // hash-chain candidates tried per position
  int nice_length = 0;    // a match this long ends the search
  int lazy_length = 0;    // lazy: matches shorter than this are re-tried one byte
                          // on; cost-based: inside a match this long no search
  bool optimal = false;   // cost-based parsing of each block instead of lazy
  int block_bytes = 0;    // input bytes per Huffman block (codes <= 65535)
  int read_ahead = 0;     // input read at once past the window, rounded up
                          // to whole stretches (0: a stretch per thread);
                          // it changes memory and speed, never the output
  int threads = 1;        // stretches parsed at the same time
};
EncodeTuning default_tuning(int dictionary_bits);
EncodeResult encode_lh_tuned(int dictionary_bits, const EncodeTuning& tuning, ByteSource& in, ByteSink& out,
                             std::uint64_t stop_after = 0);

}  // namespace qovrim::lzh
