// The codes a parser chooses for one stretch of the input, cut into
// blocks of at most kMaxBlockCodes, with each block's symbol counts. The
// block writer codes them later, in input order.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "lzh/encode/lh_common.h"

namespace qovrim::lzh::enc {

struct BlockCounts {
  std::uint32_t first = 0;   // index of the block's first code
  std::uint32_t ncodes = 0;  // its number of codes
  std::uint32_t c[kNC] = {};
  std::uint32_t p[kMaxNP] = {};
};

class CodeBuffer {
 public:
  // Room for the codes of `bytes` input bytes (one code a byte at most).
  // The arrays are left uninitialised: a large allocation comes as pages
  // the system maps only when written, so a slot holds memory for the
  // codes its stretches really had (about a third of the bytes of text),
  // not for one code a byte.
  void start(std::size_t bytes) {
    if (room_ < bytes) {
      csym_.reset(new std::uint16_t[bytes]);
      pval_.reset(new std::uint16_t[bytes]);
      room_ = bytes;
    }
    n_ = 0;
    blocks_.clear();
    cur_ = BlockCounts{};
  }

  void put_literal(std::uint8_t b) {
    csym_[n_++] = b;
    ++cur_.c[b];
  }
  void put_match(std::size_t len, std::uint32_t dist) {
    const auto c = static_cast<std::uint16_t>(256 + len - kMinMatch);
    csym_[n_] = c;
    pval_[n_++] = static_cast<std::uint16_t>(dist);
    ++cur_.c[c];
    ++cur_.p[bit_length(dist)];
  }

  // Codes in the block being gathered.
  std::uint32_t block_codes() const { return static_cast<std::uint32_t>(n_) - cur_.first; }
  // Ends the block being gathered (when it has codes); its counts.
  const BlockCounts& end_block() {
    cur_.ncodes = block_codes();
    if (cur_.ncodes != 0) blocks_.push_back(cur_);
    const auto next = static_cast<std::uint32_t>(n_);
    cur_ = BlockCounts{};
    cur_.first = next;
    return blocks_.empty() ? cur_ : blocks_.back();
  }

  const std::vector<BlockCounts>& blocks() const { return blocks_; }
  const std::uint16_t* csym() const { return csym_.get(); }
  const std::uint16_t* pval() const { return pval_.get(); }

 private:
  std::unique_ptr<std::uint16_t[]> csym_;
  std::unique_ptr<std::uint16_t[]> pval_;  // distance - 1 of a match (set for matches only)
  std::size_t room_ = 0;
  std::size_t n_ = 0;
  std::vector<BlockCounts> blocks_;
  BlockCounts cur_;
};

}  // namespace qovrim::lzh::enc
