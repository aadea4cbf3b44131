#include "lzh/encode/block_writer.h"

#include <algorithm>
#include <cstring>

#include "lzh/encode/enc_huffman.h"

namespace qovrim::lzh::enc {
namespace {

// Code lengths of a tree as the block sends them: 0 for every symbol when
// only one is used (it is then named, not coded).
int tree_lengths(const std::uint32_t* freq, int n, std::uint8_t* len, int& single) {
  const int used = enc_code_lengths(freq, n, kMaxCodeBits, len);
  single = 0;
  if (used <= 1) {
    for (int i = 0; i < n; ++i)
      if (freq[i] != 0) single = i;
    std::fill(len, len + n, std::uint8_t{0});
  }
  return used;
}

// Visits the run-length form of the C lengths: f(t_symbol, extra_bits, extra_value).
template <typename F>
void walk_c_len(const std::uint8_t* clen, F&& f) {
  int n = kNC;
  while (n > 0 && clen[n - 1] == 0) --n;
  int i = 0;
  while (i < n) {
    const int k = clen[i++];
    if (k != 0) {
      f(k + 2, 0, 0);
      continue;
    }
    int count = 1;
    while (i < n && clen[i] == 0) {
      ++i;
      ++count;
    }
    if (count <= 2) {
      for (int j = 0; j < count; ++j) f(0, 0, 0);
    } else if (count <= 18) {
      f(1, 4, count - 3);
    } else if (count == 19) {
      f(0, 0, 0);
      f(1, 4, 15);
    } else {
      f(2, kCBit, count - 20);
    }
  }
}

}  // namespace

void Prices::set_defaults() {
  for (int i = 0; i < 256; ++i) c[i] = kPriceUnit * 8;
  for (int i = 256; i < kNC; ++i) c[i] = kPriceUnit * (6 + std::min(10, (i - 256) / 4));
  for (int i = 0; i < np; ++i) p[i] = kPriceUnit * (4 + (i > 1 ? i - 1 : 0));
  avg_byte = kPriceUnit * 4;
}

void Prices::set_from_lengths(const std::uint8_t* clen, const std::uint8_t* plen) {
  for (int i = 0; i < kNC; ++i) c[i] = kPriceUnit * (clen[i] != 0 ? clen[i] : 14u);
  for (int i = 0; i < np; ++i) p[i] = kPriceUnit * ((plen[i] != 0 ? plen[i] : 8u) + (i > 1 ? i - 1 : 0));
}

void Prices::set_from_counts(const std::uint32_t* cfreq, const std::uint32_t* pfreq) {
  std::uint8_t clen[kNC];
  std::uint8_t plen[kMaxNP];
  enc_code_lengths(cfreq, kNC, kMaxCodeBits, clen);
  enc_code_lengths(pfreq, np, kMaxCodeBits, plen);
  set_from_lengths(clen, plen);
}

BlockWriter::BlockWriter(int dictionary_bits, ByteSink& sink, std::uint64_t stop_after)
    : np_(dictionary_bits + 1), pbit_(dictionary_bits <= 13 ? 4 : 5), bits_(sink, stop_after) {
  csym_.resize(kMaxBlockCodes);
  pval_.resize(kMaxBlockCodes);
}

void BlockWriter::write_pt_len(const std::uint8_t* len, int n, int nbit, int special) {
  while (n > 0 && len[n - 1] == 0) --n;
  bits_.put(nbit, static_cast<std::uint32_t>(n));
  int i = 0;
  while (i < n) {
    const int k = len[i++];
    if (k <= 6)
      bits_.put(3, static_cast<std::uint32_t>(k));
    else
      bits_.put(k - 3, (1u << (k - 3)) - 2);
    if (i == special) {
      while (i < 6 && len[i] == 0) ++i;
      bits_.put(2, static_cast<std::uint32_t>(i - 3));
    }
  }
}

// The code-length tree, then the literal/length lengths coded with it.
void BlockWriter::write_c_tree(const std::uint8_t* clen, int cused, int csingle) {
  if (cused <= 1) {
    bits_.put(kTBit, 0);
    bits_.put(kTBit, 0);
    bits_.put(kCBit, 0);
    bits_.put(kCBit, static_cast<std::uint32_t>(csingle));
    return;
  }
  std::uint32_t tfreq[kNT] = {};
  walk_c_len(clen, [&](int s, int, int) { ++tfreq[s]; });
  std::uint8_t tlen[kNT];
  std::uint16_t tcode[kNT];
  int tsingle = 0;
  const int tused = tree_lengths(tfreq, kNT, tlen, tsingle);
  enc_canonical_codes(tlen, kNT, tcode);
  if (tused > 1) {
    write_pt_len(tlen, kNT, kTBit, 3);
  } else {
    bits_.put(kTBit, 0);
    bits_.put(kTBit, static_cast<std::uint32_t>(tsingle));
  }
  int n = kNC;
  while (n > 0 && clen[n - 1] == 0) --n;
  bits_.put(kCBit, static_cast<std::uint32_t>(n));
  walk_c_len(clen, [&](int s, int nb, int v) {
    bits_.put(tlen[s], tcode[s]);
    if (nb != 0) bits_.put(nb, static_cast<std::uint32_t>(v));
  });
}

void BlockWriter::write_p_tree(std::uint8_t* plen, std::uint16_t* pcode) {
  int psingle = 0;
  const int pused = tree_lengths(pfreq_, np_, plen, psingle);
  enc_canonical_codes(plen, np_, pcode);
  if (pused > 1) {
    write_pt_len(plen, np_, pbit_, -1);
  } else {
    bits_.put(pbit_, 0);
    bits_.put(pbit_, static_cast<std::uint32_t>(psingle));
  }
}

void BlockWriter::write_codes(const std::uint8_t* clen, const std::uint16_t* ccode, const std::uint8_t* plen,
                              const std::uint16_t* pcode) {
  BitWriter::Cursor w = bits_.open();
  for (int i = 0; i < ncodes_; ++i) {
    const unsigned c = csym_[static_cast<std::size_t>(i)];
    if (c < 256) {
      w.put(clen[c], ccode[c]);
    } else {
      // The length code and the position's bit count go out together.
      const unsigned p = pval_[static_cast<std::size_t>(i)];
      const int nb = bit_length(p);
      w.put(clen[c] + plen[nb], (std::uint32_t{ccode[c]} << plen[nb]) | pcode[nb]);
      if (nb > 1) w.put(nb - 1, p & ((1u << (nb - 1)) - 1));
    }
  }
  bits_.close(w);
}

// The block's bits per byte, from its counts.
void BlockWriter::measure(const std::uint8_t* clen, const std::uint8_t* plen) {
  std::uint64_t block_bits = 0, block_bytes = 0;
  for (int c = 0; c < kNC; ++c) {
    block_bits += std::uint64_t{cfreq_[c]} * clen[c];
    block_bytes += std::uint64_t{cfreq_[c]} * static_cast<unsigned>(c < 256 ? 1 : c - 253);
  }
  for (int k = 0; k < np_; ++k)
    block_bits += std::uint64_t{pfreq_[k]} * (plen[k] + static_cast<unsigned>(k > 1 ? k - 1 : 0));
  avg_byte_ = static_cast<std::uint32_t>(kPriceUnit * block_bits / std::max<std::uint64_t>(1, block_bytes));
}

bool BlockWriter::send_block() {
  if (ncodes_ == 0) return true;
  std::uint8_t clen[kNC];
  std::uint16_t ccode[kNC];
  int csingle = 0;
  int cused = tree_lengths(cfreq_, kNC, clen, csingle);
  if (cused == 1) {
    // One symbol in the whole block (a member of one to three equal
    // bytes): libarchive refuses the named-symbol form there, so send a
    // two-symbol tree with an unused partner instead.
    clen[csingle] = 1;
    clen[csingle == 0 ? 1 : 0] = 1;
    cused = 2;
  }
  enc_canonical_codes(clen, kNC, ccode);

  // Worst case: a 16-bit length code, a 16-bit position code and 15 bits
  // of position per code, plus the trees.
  bits_.reserve(static_cast<std::size_t>(ncodes_) * 6 + 4096);
  bits_.put(16, static_cast<std::uint32_t>(ncodes_));
  write_c_tree(clen, cused, csingle);
  std::uint8_t plen[kMaxNP];
  std::uint16_t pcode[kMaxNP];
  write_p_tree(plen, pcode);

  std::memcpy(last_clen_, clen, sizeof clen);
  std::memcpy(last_plen_, plen, static_cast<std::size_t>(np_));
  write_codes(clen, ccode, plen, pcode);
  measure(clen, plen);
  ncodes_ = 0;
  std::fill(std::begin(cfreq_), std::end(cfreq_), 0u);
  std::fill(std::begin(pfreq_), std::end(pfreq_), 0u);
  return bits_.flush(false);
}

}  // namespace qovrim::lzh::enc
