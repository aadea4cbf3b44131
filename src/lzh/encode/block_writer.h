// The compressor's blocks: the codes the parsers chose, sent in input
// order as static Huffman blocks (code-length tree, literal/length tree,
// position tree, then the codes). A parsed block joins the one before it
// when that makes the two cheaper (long runs give blocks of few codes,
// whose trees would cost more than their codes). Also the prices, in
// bits, that the parsers weigh choices by.
#pragma once

#include <cstdint>
#include <vector>

#include "lzh/encode/bit_writer.h"
#include "lzh/encode/codes.h"
#include "lzh/encode/lh_common.h"

namespace qovrim::lzh::enc {

// What a code costs, in kPriceUnit steps of a bit.
struct Prices {
  int np = kMaxNP;
  std::uint32_t c[kNC] = {};     // literal or length symbol
  std::uint32_t p[kMaxNP] = {};  // position bit count with its extra bits
  std::uint32_t avg_byte = 0;    // price of an average byte in the last block

  // Rough guesses for a stretch's first block.
  void set_defaults();
  // From a block's code lengths; a symbol the lengths leave out costs what
  // a rare symbol would.
  void set_from_lengths(const std::uint8_t* clen, const std::uint8_t* plen);
  // From a block's symbol counts, through the code lengths they get; also
  // the block's average price of a byte.
  void set_from_counts(const std::uint32_t* cfreq, const std::uint32_t* pfreq);

  std::uint32_t match(std::size_t len, std::uint32_t dist) const {
    return c[256 + len - kMinMatch] + p[bit_length(dist)];
  }
};

class BlockWriter {
 public:
  BlockWriter(int dictionary_bits, ByteSink& sink, std::uint64_t stop_after);

  // Takes one parsed block of `codes`. False when the sink fails or the
  // limit is passed.
  bool add(const CodeBuffer& codes, const BlockCounts& block);
  // Sends what is pending, pads the last byte and hands everything to the
  // sink.
  bool finish();

  const BitWriter& bits() const { return bits_; }

 private:
  bool send_pending();
  std::uint64_t cost(const std::uint32_t* c, const std::uint32_t* p) const;
  void append(const CodeBuffer& codes, const BlockCounts& block);

  int np_;
  int pbit_;
  BitWriter bits_;
  // The block waiting to be sent: its codes, counts and size in bits.
  std::vector<std::uint16_t> csym_;
  std::vector<std::uint16_t> pval_;
  std::uint32_t ncodes_ = 0;
  std::uint32_t cfreq_[kNC] = {};
  std::uint32_t pfreq_[kMaxNP] = {};
  std::uint64_t pending_bits_ = 0;
};

}  // namespace qovrim::lzh::enc
