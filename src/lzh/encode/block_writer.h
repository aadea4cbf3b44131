// The compressor's blocks: codes gathered by a parser, sent as one static
// Huffman block (code-length tree, literal/length tree, position tree, then
// the codes). Also the prices, in bits, that the parsers weigh choices by.
#pragma once

#include <cstdint>
#include <vector>

#include "lzh/encode/bit_writer.h"
#include "lzh/encode/lh_common.h"

namespace qovrim::lzh::enc {

// What a code costs, in kPriceUnit steps of a bit.
struct Prices {
  int np = kMaxNP;
  std::uint32_t c[kNC] = {};     // literal or length symbol
  std::uint32_t p[kMaxNP] = {};  // position bit count with its extra bits
  std::uint32_t avg_byte = 0;    // price of an average byte in the last block

  // Rough guesses for a first block.
  void set_defaults();
  // From a block's code lengths; a symbol the lengths leave out costs what
  // a rare symbol would.
  void set_from_lengths(const std::uint8_t* clen, const std::uint8_t* plen);
  // From symbol counts, through the code lengths they would get.
  void set_from_counts(const std::uint32_t* cfreq, const std::uint32_t* pfreq);

  std::uint32_t match(std::size_t len, std::uint32_t dist) const {
    return c[256 + len - kMinMatch] + p[bit_length(dist)];
  }
};

class BlockWriter {
 public:
  BlockWriter(int dictionary_bits, ByteSink& sink, std::uint64_t stop_after);

  void put_literal(std::uint8_t b) {
    csym_[static_cast<std::size_t>(ncodes_)] = b;
    ++cfreq_[b];
    ++ncodes_;
  }

  void put_match(std::size_t len, std::uint32_t dist) {
    const auto c = static_cast<std::uint16_t>(256 + len - kMinMatch);
    csym_[static_cast<std::size_t>(ncodes_)] = c;
    pval_[static_cast<std::size_t>(ncodes_)] = static_cast<std::uint16_t>(dist);
    ++cfreq_[c];
    ++pfreq_[bit_length(dist)];
    ++ncodes_;
  }

  int ncodes() const { return ncodes_; }

  // Sends the gathered codes as one block (nothing when there are none)
  // and starts the next. False when the sink fails or the limit is passed.
  bool send_block();
  // Pads the last byte and hands everything to the sink.
  bool finish() { return bits_.finish(); }

  // The code lengths of the last block sent and its bits per byte.
  const std::uint8_t* last_clen() const { return last_clen_; }
  const std::uint8_t* last_plen() const { return last_plen_; }
  std::uint32_t last_avg_byte() const { return avg_byte_; }

  const BitWriter& bits() const { return bits_; }

 private:
  void write_pt_len(const std::uint8_t* len, int n, int nbit, int special);
  void write_c_tree(const std::uint8_t* clen, int cused, int csingle);
  void write_p_tree(std::uint8_t* plen, std::uint16_t* pcode);
  void write_codes(const std::uint8_t* clen, const std::uint16_t* ccode, const std::uint8_t* plen,
                   const std::uint16_t* pcode);
  void measure(const std::uint8_t* clen, const std::uint8_t* plen);

  int np_;
  int pbit_;
  BitWriter bits_;
  std::vector<std::uint16_t> csym_;
  std::vector<std::uint16_t> pval_;
  int ncodes_ = 0;
  std::uint32_t cfreq_[kNC] = {};
  std::uint32_t pfreq_[kMaxNP] = {};
  std::uint8_t last_clen_[kNC] = {};
  std::uint8_t last_plen_[kMaxNP] = {};
  std::uint32_t avg_byte_ = 0;
};

}  // namespace qovrim::lzh::enc
