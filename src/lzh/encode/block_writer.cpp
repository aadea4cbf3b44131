#include "lzh/encode/block_writer.h"

#include <algorithm>
#include <cstring>

#include "lzh/encode/enc_huffman.h"

namespace qovrim::lzh::enc {
namespace {

// Counts bits instead of writing them: the size of a block's trees.
struct BitCounter {
  std::uint64_t n = 0;
  void put(int k, std::uint32_t) { n += static_cast<std::uint64_t>(k); }
};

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

template <typename W>
void write_pt_len(W& out, const std::uint8_t* len, int n, int nbit, int special) {
  while (n > 0 && len[n - 1] == 0) --n;
  out.put(nbit, static_cast<std::uint32_t>(n));
  int i = 0;
  while (i < n) {
    const int k = len[i++];
    if (k <= 6)
      out.put(3, static_cast<std::uint32_t>(k));
    else
      out.put(k - 3, (1u << (k - 3)) - 2);
    if (i == special) {
      while (i < 6 && len[i] == 0) ++i;
      out.put(2, static_cast<std::uint32_t>(i - 3));
    }
  }
}

// A block's trees: their lengths and codes, as the block header sends them.
struct Trees {
  std::uint8_t clen[kNC];
  std::uint16_t ccode[kNC];
  std::uint8_t plen[kMaxNP];
  std::uint16_t pcode[kMaxNP];
  int pused = 0;
  int psingle = 0;

  Trees(const std::uint32_t* cfreq, const std::uint32_t* pfreq, int np) {
    int csingle = 0;
    if (tree_lengths(cfreq, kNC, clen, csingle) <= 1) {
      // One symbol in the whole block (a member of one to three equal
      // bytes): libarchive refuses the named-symbol form there, so send a
      // two-symbol tree with an unused partner instead.
      clen[csingle] = 1;
      clen[csingle == 0 ? 1 : 0] = 1;
    }
    enc_canonical_codes(clen, kNC, ccode);
    pused = tree_lengths(pfreq, np, plen, psingle);
    enc_canonical_codes(plen, np, pcode);
  }

  // The code-length tree, then the literal/length lengths coded with it,
  // then the position tree.
  template <typename W>
  void write(W& out, int np, int pbit) const {
    std::uint32_t tfreq[kNT] = {};
    walk_c_len(clen, [&](int s, int, int) { ++tfreq[s]; });
    std::uint8_t tlen[kNT];
    std::uint16_t tcode[kNT];
    int tsingle = 0;
    const int tused = tree_lengths(tfreq, kNT, tlen, tsingle);
    enc_canonical_codes(tlen, kNT, tcode);
    if (tused > 1) {
      write_pt_len(out, tlen, kNT, kTBit, 3);
    } else {
      out.put(kTBit, 0);
      out.put(kTBit, static_cast<std::uint32_t>(tsingle));
    }
    int n = kNC;
    while (n > 0 && clen[n - 1] == 0) --n;
    out.put(kCBit, static_cast<std::uint32_t>(n));
    walk_c_len(clen, [&](int s, int nb, int v) {
      out.put(tlen[s], tcode[s]);
      if (nb != 0) out.put(nb, static_cast<std::uint32_t>(v));
    });
    if (pused > 1) {
      write_pt_len(out, plen, np, pbit, -1);
    } else {
      out.put(pbit, 0);
      out.put(pbit, static_cast<std::uint32_t>(psingle));
    }
  }
};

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
  std::uint8_t plen[kMaxNP] = {};
  enc_code_lengths(cfreq, kNC, kMaxCodeBits, clen);
  enc_code_lengths(pfreq, np, kMaxCodeBits, plen);
  set_from_lengths(clen, plen);
  std::uint64_t bits = 0, bytes = 0;
  for (int k = 0; k < kNC; ++k) {
    bits += std::uint64_t{cfreq[k]} * clen[k];
    bytes += std::uint64_t{cfreq[k]} * static_cast<unsigned>(k < 256 ? 1 : k - 253);
  }
  for (int k = 0; k < np; ++k) bits += std::uint64_t{pfreq[k]} * (plen[k] + static_cast<unsigned>(k > 1 ? k - 1 : 0));
  avg_byte = static_cast<std::uint32_t>(kPriceUnit * bits / std::max<std::uint64_t>(1, bytes));
}

BlockWriter::BlockWriter(int dictionary_bits, ByteSink& sink, std::uint64_t stop_after)
    : np_(dictionary_bits + 1), pbit_(dictionary_bits <= 13 ? 4 : 5), bits_(sink, stop_after) {
  csym_.resize(kMaxBlockCodes);
  pval_.resize(kMaxBlockCodes);
}

// Bits of a block with these counts: its header and its codes.
std::uint64_t BlockWriter::cost(const std::uint32_t* c, const std::uint32_t* p) const {
  const Trees t(c, p, np_);
  BitCounter header;
  t.write(header, np_, pbit_);
  std::uint64_t bits = 16 + header.n;
  for (int k = 0; k < kNC; ++k) bits += std::uint64_t{c[k]} * t.clen[k];
  for (int k = 0; k < np_; ++k) bits += std::uint64_t{p[k]} * (t.plen[k] + static_cast<unsigned>(k > 1 ? k - 1 : 0));
  return bits;
}

void BlockWriter::append(const CodeBuffer& codes, const BlockCounts& block) {
  std::memcpy(csym_.data() + ncodes_, codes.csym() + block.first, block.ncodes * sizeof(std::uint16_t));
  std::memcpy(pval_.data() + ncodes_, codes.pval() + block.first, block.ncodes * sizeof(std::uint16_t));
  ncodes_ += block.ncodes;
  for (int k = 0; k < kNC; ++k) cfreq_[k] += block.c[k];
  for (int k = 0; k < np_; ++k) pfreq_[k] += block.p[k];
}

bool BlockWriter::add(const CodeBuffer& codes, const BlockCounts& block) {
  if (ncodes_ != 0 && ncodes_ + block.ncodes <= static_cast<std::uint32_t>(kMaxBlockCodes)) {
    std::uint32_t c[kNC], p[kMaxNP] = {};
    for (int k = 0; k < kNC; ++k) c[k] = cfreq_[k] + block.c[k];
    for (int k = 0; k < np_; ++k) p[k] = pfreq_[k] + block.p[k];
    const std::uint64_t joined = cost(c, p);
    if (joined <= pending_bits_ + cost(block.c, block.p)) {
      append(codes, block);
      pending_bits_ = joined;
      return true;
    }
  }
  if (!send_pending()) return false;
  append(codes, block);
  pending_bits_ = cost(cfreq_, pfreq_);
  return true;
}

bool BlockWriter::send_pending() {
  if (ncodes_ == 0) return true;
  const Trees t(cfreq_, pfreq_, np_);
  // Worst case: a 16-bit length code, a 16-bit position code and 15 bits
  // of position per code, plus the trees.
  bits_.reserve(static_cast<std::size_t>(ncodes_) * 6 + 4096);
  bits_.put(16, ncodes_);
  t.write(bits_, np_, pbit_);
  BitWriter::Cursor w = bits_.open();
  for (std::uint32_t i = 0; i < ncodes_; ++i) {
    const unsigned c = csym_[i];
    if (c < 256) {
      w.put(t.clen[c], t.ccode[c]);
    } else {
      // The length code and the position's bit count go out together.
      const unsigned p = pval_[i];
      const int nb = bit_length(p);
      w.put(t.clen[c] + t.plen[nb], (std::uint32_t{t.ccode[c]} << t.plen[nb]) | t.pcode[nb]);
      if (nb > 1) w.put(nb - 1, p & ((1u << (nb - 1)) - 1));
    }
  }
  bits_.close(w);
  ncodes_ = 0;
  std::fill(std::begin(cfreq_), std::end(cfreq_), 0u);
  std::fill(std::begin(pfreq_), std::end(pfreq_), 0u);
  return bits_.flush(false);
}

bool BlockWriter::finish() { return send_pending() && bits_.finish(); }

}  // namespace qovrim::lzh::enc
