// The -lh5-, -lh6- and -lh7- compressor (LZSS with static Huffman blocks),
// the compress half of the library; it builds without the decoders.
#pragma once

#include <cstdint>
#include <string>

#include "lzh/stream.h"

namespace qovrim::lzh {

struct EncodeResult {
  bool ok = false;
  std::uint64_t original = 0;  // bytes read from the source
  std::uint64_t packed = 0;    // bytes written to the sink
  std::string error;           // why it failed (UTF-8)
};

// Compresses the whole source. dictionary_bits: 13 for -lh5-, 15 for -lh6-,
// 16 for -lh7-. Output is deterministic for the same input and settings.
// `stop_after`, when not 0, ends the run with ok = false as soon as the
// packed size would exceed it (the container then stores the member as
// -lh0- instead).
EncodeResult encode_lh(int dictionary_bits, ByteSource& in, ByteSink& out, std::uint64_t stop_after = 0);

}  // namespace qovrim::lzh
