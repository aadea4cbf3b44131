// The -lh5-/-lh6-/-lh7- compressor.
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
//
// Matches come from a table of recent 3-byte positions and 4-byte hash chains
// over a sliding window. -lh5- parses lazily (a match is deferred when the
// next byte starts a cheaper one, priced by the previous block's code
// lengths); -lh6- and -lh7- choose the cheapest parse of each block, a
// shortest path under the previous block's code lengths (the first block
// refines its prices over a few passes).
#include "lzh/encode/lh_encoder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <vector>

#include "lzh/encode/enc_huffman.h"

namespace qovrim::lzh {
namespace {

constexpr int kMaxMatch = 256;
constexpr int kMinMatch = 3;
constexpr int kNC = 256 + kMaxMatch - kMinMatch + 1;  // 510
constexpr int kNT = 19;
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxBlockCodes = 65535;
constexpr int kMaxNP = 17;
// Bytes that must be buffered past a position before it is coded (a full
// match plus the comparison slack of the next one).
constexpr std::size_t kLookahead = kMaxMatch + 8;
constexpr std::size_t kOutFlush = std::size_t{1} << 16;

inline int bit_length(unsigned v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// A loaded word in little-endian order, so that hashes (and with them the
// output) are the same on every machine.
inline std::uint32_t le32(std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

class BitWriter {
 public:
  BitWriter(ByteSink& sink, std::uint64_t stop_after) : sink_(sink), stop_after_(stop_after) {
    buf_.resize(kOutFlush + 4096);
  }

  // n <= 32 bits of v (the upper bits of v must be zero).
  void put(int n, std::uint32_t v) {
    acc_ = (acc_ << n) | v;
    nbits_ += n;
    if (nbits_ >= 32) {
      nbits_ -= 32;
      const auto w = static_cast<std::uint32_t>(acc_ >> nbits_);
      std::uint8_t* d = buf_.data() + used_;
      d[0] = static_cast<std::uint8_t>(w >> 24);
      d[1] = static_cast<std::uint8_t>(w >> 16);
      d[2] = static_cast<std::uint8_t>(w >> 8);
      d[3] = static_cast<std::uint8_t>(w);
      used_ += 4;
    }
  }

  // A copy of the writer's state in locals, for the long loop over a
  // block's codes: its byte stores cannot then alias the accumulator, which
  // stays in registers. Nothing else may write between open() and close().
  struct Cursor {
    std::uint64_t acc;
    int nbits;
    std::uint8_t* out;
    void put(int n, std::uint32_t v) {
      acc = (acc << n) | v;
      nbits += n;
      if (nbits >= 32) {
        nbits -= 32;
        const auto w = static_cast<std::uint32_t>(acc >> nbits);
        out[0] = static_cast<std::uint8_t>(w >> 24);
        out[1] = static_cast<std::uint8_t>(w >> 16);
        out[2] = static_cast<std::uint8_t>(w >> 8);
        out[3] = static_cast<std::uint8_t>(w);
        out += 4;
      }
    }
  };
  Cursor open() { return {acc_, nbits_, buf_.data() + used_}; }
  void close(const Cursor& c) {
    acc_ = c.acc;
    nbits_ = c.nbits;
    used_ = static_cast<std::size_t>(c.out - buf_.data());
  }

  // Makes room for `bytes` more output bytes; put() itself never checks.
  void reserve(std::size_t bytes) {
    if (used_ + bytes + 8 > buf_.size()) buf_.resize(used_ + bytes + 8);
  }

  // Bytes produced so far, including those not yet handed to the sink.
  std::uint64_t produced() const { return written_ + used_ + static_cast<unsigned>(nbits_ + 7) / 8; }

  // Hands buffered bytes to the sink once enough have gathered (or always,
  // with force). False when the limit is passed or the sink fails.
  bool flush(bool force) {
    if (stop_after_ != 0 && produced() > stop_after_) {
      over_limit_ = true;
      return false;
    }
    if (!force && used_ < kOutFlush) return true;
    if (used_ == 0) return true;
    if (!sink_.write(buf_.data(), used_)) {
      sink_failed_ = true;
      return false;
    }
    written_ += used_;
    used_ = 0;
    return true;
  }

  // Pads the last byte with zero bits and writes everything out.
  bool finish() {
    reserve(8);
    while (nbits_ >= 8) {
      nbits_ -= 8;
      buf_[used_++] = static_cast<std::uint8_t>(acc_ >> nbits_);
    }
    if (nbits_ > 0) {
      buf_[used_++] = static_cast<std::uint8_t>(acc_ << (8 - nbits_));
      nbits_ = 0;
    }
    return flush(true);
  }

  std::uint64_t written() const { return written_; }
  bool over_limit() const { return over_limit_; }
  bool sink_failed() const { return sink_failed_; }

 private:
  ByteSink& sink_;
  std::uint64_t stop_after_;
  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;
  std::uint64_t acc_ = 0;
  int nbits_ = 0;
  std::uint64_t written_ = 0;
  bool over_limit_ = false;
  bool sink_failed_ = false;
};

struct Match {
  std::uint16_t len;
  std::uint16_t dist;  // distance - 1 (the coded position value)
};

class Encoder {
 public:
  Encoder(int dicbit, const EncodeTuning& t, ByteSource& in, ByteSink& out, std::uint64_t stop_after)
      : t_(t),
        np_(dicbit + 1),
        pbit_(dicbit <= 13 ? 4 : 5),
        wsize_(std::size_t{1} << dicbit),
        in_(in),
        bits_(out, stop_after) {
    t_.max_chain = std::max(1, t_.max_chain);
    t_.nice_length = std::clamp(t_.nice_length, kMinMatch, kMaxMatch);
    t_.block_bytes = std::clamp(t_.block_bytes, 1024, kMaxBlockCodes);
    // The buffer holds the window, the data read ahead of it, and room to
    // keep up to one more window when it slides by whole windows.
    const std::size_t need = (t_.optimal ? static_cast<std::size_t>(t_.block_bytes) : 0) + kLookahead + 16;
    const std::size_t ahead = t_.read_ahead > 0 ? static_cast<std::size_t>(t_.read_ahead)
                                                : std::size_t{1} << 20;
    cap_ = wsize_ + std::max(ahead, wsize_ + need);
    buf_.assign(cap_ + 16, 0);
    hbits_ = dicbit <= 13 ? 14 : 16;
    head_.assign(std::size_t{1} << hbits_, kNoPos);
    head3_.assign(std::size_t{1} << kHash3Bits, 0);
    prev_.assign(wsize_, kNoLink);
    csym_.resize(kMaxBlockCodes);
    pval_.resize(kMaxBlockCodes);
  }

  EncodeResult run() {
    EncodeResult r;
    bool ok = t_.optimal ? run_optimal() : run_lazy();
    if (ok) ok = bits_.finish();
    r.original = read_total_;
    r.packed = bits_.written();
    if (!error_.empty()) {
      r.error = error_;
    } else if (bits_.sink_failed()) {
      r.error = "could not write the compressed data";
    } else if (bits_.over_limit()) {
      r.error = "the compressed data would be larger than the limit";
    } else {
      r.ok = ok;
    }
    return r;
  }

 private:
  // ---- window ---------------------------------------------------------

  // Makes `need` bytes past pos available (fewer only at the end of the
  // input), sliding the window so that at least wsize_ bytes before pos stay.
  bool fill(std::size_t& pos, std::size_t need) {
    if (eof_ || filled_ - pos >= need) [[likely]]
      return true;
    return refill(pos, need);
  }

  [[gnu::noinline]] bool refill(std::size_t& pos, std::size_t need) {
    if (pos + need > cap_) slide(pos);
    while (filled_ < cap_) {
      const std::size_t n = in_.read(buf_.data() + filled_, cap_ - filled_);
      if (n == 0) {
        if (in_.failed()) {
          error_ = "could not read the data to compress";
          return false;
        }
        eof_ = true;
        break;
      }
      filled_ += n;
      read_total_ += n;
    }
    // Zero the comparison slack so that reads past the data stay defined.
    std::memset(buf_.data() + filled_, 0, buf_.size() - filled_ > 16 ? 16 : buf_.size() - filled_);
    return true;
  }

  // Moves the buffer down by a whole number of windows (so that the chain
  // ring, indexed by position modulo the window, keeps its places) while
  // keeping at least a window of history before pos.
  void slide(std::size_t& pos) {
    const std::size_t shift = pos > wsize_ ? (pos - wsize_) / wsize_ * wsize_ : 0;
    if (shift == 0) return;
    std::memmove(buf_.data(), buf_.data() + shift, filled_ - shift);
    filled_ -= shift;
    pos -= shift;
    hashed_ -= shift;
    const auto s = static_cast<std::int32_t>(shift);
    for (auto& v : head_) v = v >= s ? v - s : kNoPos;
    for (auto& v : head3_) v = static_cast<std::uint16_t>(v - shift);
  }

  // ---- match finder ---------------------------------------------------

  // Three-byte matches come from a table of the latest position per hash;
  // longer ones from chains over a four-byte hash, which stay short on text
  // where two-byte characters make three-byte repeats common.
  static constexpr std::uint32_t kHashMul = 2654435761u;

  // The four bytes at p in little-endian order (the buffer has slack past
  // the data); both hashes come from this one load.
  std::uint32_t word(std::size_t p) const {
    std::uint32_t v;
    std::memcpy(&v, buf_.data() + p, 4);
    return le32(v);
  }
  static std::uint32_t hash3_of(std::uint32_t w) { return ((w & 0xFFFFFFu) * kHashMul) >> (32 - kHash3Bits); }
  std::uint32_t hash4_of(std::uint32_t w) const { return (w * kHashMul) >> (32 - hbits_); }

  // The chain link from p back to `older` (a position before p, or kNoPos).
  // Distances of a window or more end a chain however long they are, so
  // they all become kNoLink; the links, being relative, survive a slide.
  static std::uint16_t link(std::size_t p, std::int32_t older) {
    const auto d = static_cast<std::uint64_t>(static_cast<std::int64_t>(p) - older);
    return static_cast<std::uint16_t>(d < kNoLink ? d : kNoLink);
  }

  void insert(std::size_t p) {
    const std::uint32_t w = word(p);
    head3_[hash3_of(w)] = static_cast<std::uint16_t>(p);
    if (p + 4 <= filled_) {
      const std::uint32_t h = hash4_of(w);
      prev_[p & (wsize_ - 1)] = link(p, head_[h]);
      head_[h] = static_cast<std::int32_t>(p);
    }
  }

  // Hashes every position before p that has not been hashed yet (the
  // positions inside the match just coded, mostly).
  void insert_upto(std::size_t p) {
    if (hashed_ < p) insert_range(p);
  }

  void insert_range(std::size_t p) {
    const std::size_t end = std::min(p, filled_ >= kMinMatch ? filled_ - kMinMatch + 1 : 0);
    if (hashed_ < end) {
      // All but the last positions of the data have four bytes to hash.
      const std::size_t full = std::min(end, filled_ >= 4 ? filled_ - 3 : 0);
      const std::uint8_t* const b = buf_.data();
      std::uint16_t* const h3 = head3_.data();
      std::int32_t* const h4 = head_.data();
      std::uint16_t* const prev = prev_.data();
      const std::size_t mask = wsize_ - 1;
      const int shift = 32 - hbits_;
      std::size_t q = hashed_;
      for (; q < full; ++q) {
        std::uint32_t w;
        std::memcpy(&w, b + q, 4);
        w = le32(w);
        h3[((w & 0xFFFFFFu) * kHashMul) >> (32 - kHash3Bits)] = static_cast<std::uint16_t>(q);
        const std::uint32_t h = (w * kHashMul) >> shift;
        prev[q & mask] = link(q, h4[h]);
        h4[h] = static_cast<std::int32_t>(q);
      }
      for (; q < end; ++q) insert(q);
      hashed_ = q;
    }
    if (hashed_ < p) hashed_ = p;
  }

  std::size_t match_length(std::size_t a, std::size_t b, std::size_t maxlen) const {
    std::size_t n = 0;
    const std::uint8_t* x = buf_.data() + a;
    const std::uint8_t* y = buf_.data() + b;
    while (n < maxlen) {
      std::uint64_t u, v;
      std::memcpy(&u, x + n, 8);
      std::memcpy(&v, y + n, 8);
      const std::uint64_t d = u ^ v;
      if (d != 0) {
        n += static_cast<std::size_t>(__builtin_ctzll(d)) >> 3;
        return std::min(n, maxlen);
      }
      n += 8;
    }
    return maxlen;
  }

  // Searches the chain for p (then hashes p). With `all`, every match longer
  // than the previous best is appended to out (lengths increasing);
  // otherwise only the longest is returned.
  template <bool kAll>
  std::size_t find(std::size_t p, std::size_t maxlen, std::uint32_t& dist, std::vector<Match>* out = nullptr,
                   int chain = 0, std::size_t at_least = kMinMatch) {
    insert_upto(p);
    if (maxlen < kMinMatch || p + kMinMatch > filled_) return 0;
    const std::int64_t limit = static_cast<std::int64_t>(p) - static_cast<std::int64_t>(wsize_) + 1;
    const std::size_t nice = std::min<std::size_t>(static_cast<std::size_t>(t_.nice_length), maxlen);
    // Only matches of at_least bytes count: candidates are first tested at
    // that length, and the 3-byte table cannot give one of four or more
    // that the chains do not hold too.
    const std::size_t need = std::max<std::size_t>(at_least, kMinMatch);
    std::size_t best = std::min(need, maxlen + 1) - 1;
    const std::uint8_t* cur = buf_.data() + p;
    const std::uint32_t w = word(p);
    const std::uint32_t h3 = hash3_of(w);
    // The table keeps the low 16 bits of a position: the candidate is the
    // nearest position with those bits, and its bytes decide.
    const std::size_t d3 = (p - head3_[h3]) & 0xFFFFu;
    head3_[h3] = static_cast<std::uint16_t>(p);
    hashed_ = p + 1;
    if (at_least <= kMinMatch && d3 != 0 && d3 <= p && d3 < wsize_) {
      const std::size_t c = p - d3;
      if (buf_[c] == cur[0] && buf_[c + 1] == cur[1] && buf_[c + 2] == cur[2]) {
        best = match_length(c, p, maxlen);
        dist = static_cast<std::uint32_t>(p - c - 1);
        if constexpr (kAll) out->push_back({static_cast<std::uint16_t>(best), static_cast<std::uint16_t>(dist)});
        if (best >= nice) return best;
      }
    }
    if (p + 4 > filled_) return best >= need ? best : 0;
    const std::uint32_t h = hash4_of(w);
    std::int64_t cand = head_[h];
    prev_[p & (wsize_ - 1)] = link(p, head_[h]);
    head_[h] = static_cast<std::int32_t>(p);
    if (chain == 0) chain = t_.max_chain;
    // An empty chain ends in kNoPos, which lies before every limit.
    const std::uint8_t* const base = buf_.data();
    const std::uint16_t* const prev = prev_.data();
    const std::size_t mask = wsize_ - 1;
    std::uint16_t want;
    std::memcpy(&want, cur + best - 1, 2);
    while (cand >= limit && chain-- > 0) {
      const auto c = static_cast<std::size_t>(cand);
      cand = cand - prev[c & mask];
      // The two bytes ending at the current best length must match for a
      // longer match; most candidates fail here.
      std::uint16_t a;
      std::memcpy(&a, base + c + best - 1, 2);
      if (a != want) continue;
      const std::size_t len = match_length(c, p, maxlen);
      if (len > best) {
        best = len;
        dist = static_cast<std::uint32_t>(p - c - 1);
        if constexpr (kAll) out->push_back({static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)});
        if (len >= nice) break;
        std::memcpy(&want, cur + best - 1, 2);
      }
    }
    return best >= need ? best : 0;
  }

  // ---- blocks ---------------------------------------------------------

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

  // Code lengths of a tree as the block sends them: 0 for every symbol when
  // only one is used (it is then named, not coded).
  static int tree_lengths(const std::uint32_t* freq, int n, std::uint8_t* len, int& single) {
    const int used = enc_code_lengths(freq, n, kMaxCodeBits, len);
    single = 0;
    if (used <= 1) {
      for (int i = 0; i < n; ++i)
        if (freq[i] != 0) single = i;
      std::fill(len, len + n, std::uint8_t{0});
    }
    return used;
  }

  void write_pt_len(const std::uint8_t* len, int n, int nbit, int special) {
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

  // Visits the run-length form of the C lengths: f(t_symbol, extra_bits, extra_value).
  template <typename F>
  static void walk_c_len(const std::uint8_t* clen, F&& f) {
    int n = kNC;
    while (n > 0 && clen[n - 1] == 0) --n;
    int i = 0;
    while (i < n) {
      const int k = clen[i++];
      if (k == 0) {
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
      } else {
        f(k + 2, 0, 0);
      }
    }
  }

  bool send_block() {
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
    if (cused > 1) {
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
    } else {
      bits_.put(kTBit, 0);
      bits_.put(kTBit, 0);
      bits_.put(kCBit, 0);
      bits_.put(kCBit, static_cast<std::uint32_t>(csingle));
    }

    std::uint8_t plen[kMaxNP];
    std::uint16_t pcode[kMaxNP];
    int psingle = 0;
    const int pused = tree_lengths(pfreq_, np_, plen, psingle);
    enc_canonical_codes(plen, np_, pcode);
    if (pused > 1) {
      write_pt_len(plen, np_, pbit_, -1);
    } else {
      bits_.put(pbit_, 0);
      bits_.put(pbit_, static_cast<std::uint32_t>(psingle));
    }

    std::memcpy(last_clen_, clen, sizeof clen);
    std::memcpy(last_plen_, plen, static_cast<std::size_t>(np_));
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
    // The block's bits per byte, from its counts.
    std::uint64_t block_bits = 0, block_bytes = 0;
    for (int c = 0; c < kNC; ++c) {
      block_bits += std::uint64_t{cfreq_[c]} * clen[c];
      block_bytes += std::uint64_t{cfreq_[c]} * static_cast<unsigned>(c < 256 ? 1 : c - 253);
    }
    for (int k = 0; k < np_; ++k) block_bits += std::uint64_t{pfreq_[k]} * (plen[k] + static_cast<unsigned>(k > 1 ? k - 1 : 0));
    avg_byte_ = static_cast<std::uint32_t>(kPriceUnit * block_bits / std::max<std::uint64_t>(1, block_bytes));
    ncodes_ = 0;
    std::fill(std::begin(cfreq_), std::end(cfreq_), 0u);
    std::fill(std::begin(pfreq_), std::end(pfreq_), 0u);
    return bits_.flush(false);
  }

  // ---- lazy parsing (-lh5-) -------------------------------------------

  std::uint32_t match_price(std::size_t len, std::uint32_t dist) const {
    return cprice_[256 + len - kMinMatch] + pprice_[bit_length(dist)];
  }

  bool run_lazy() {
    std::size_t pos = 0;
    std::size_t len = 0;
    std::uint32_t dist = 0;
    bool have = false;  // len/dist already hold the match at pos
    default_prices();
    for (;;) {
      if (!fill(pos, kLookahead + 1)) return false;
      if (pos >= filled_) break;
      const std::size_t avail = filled_ - pos;
      const std::size_t maxlen = std::min<std::size_t>(kMaxMatch, avail);
      if (!have) len = find<false>(pos, maxlen, dist);
      have = false;
      // A short match that costs more than its bytes as literals is dropped.
      if (len >= kMinMatch && len <= 4) {
        std::uint32_t lits = 0;
        for (std::size_t k = 0; k < len; ++k) lits += cprice_[buf_[pos + k]];
        if (lits <= match_price(len, dist)) len = 0;
      }
      if (len < kMinMatch) {
        put_literal(buf_[pos]);
        ++pos;
      } else {
        if (len < static_cast<std::size_t>(t_.lazy_length) && avail > 1) {
          std::uint32_t d2 = 0;
          // The look one byte on searches an eighth of the chain, and a
          // 64th after a good match: the deferral rarely pays (about one
          // match in twenty on logs), and its long walks cost more than the
          // few bytes they save (bench-8m.log: 44.051 -> 44.067 %, two
          // fifths fewer chain steps in these searches).
          const int chain = std::max(1, len >= kGoodLength ? t_.max_chain / 64 : t_.max_chain / 8);
          const std::size_t l2 =
              find<false>(pos + 1, std::min<std::size_t>(kMaxMatch, avail - 1), d2, nullptr, chain, len);
          if (l2 >= len && l2 >= kMinMatch) {
            // Compare both choices over the same bytes: this match and then
            // bytes at the block's average price, or one literal and the
            // match one byte on.
            const std::uint32_t now = match_price(len, dist) + static_cast<std::uint32_t>(l2 + 1 - len) * avg_byte_;
            const std::uint32_t later = cprice_[buf_[pos]] + match_price(l2, d2);
            if (later < now) {
              put_literal(buf_[pos]);
              ++pos;
              len = l2;
              dist = d2;
              have = true;
            }
          }
        }
        if (!have) {
          put_match(len, dist);
          pos += len;
        }
      }
      if (ncodes_ == kMaxBlockCodes) {
        if (!send_block()) return false;
        set_prices(last_clen_, last_plen_);
      }
    }
    return send_block();
  }

  // ---- cost-based parsing (-lh6-, -lh7-) ------------------------------

  // Prices in bits from a block's code lengths; a symbol the lengths leave
  // out costs what a rare symbol would.
  void set_prices(const std::uint8_t* clen, const std::uint8_t* plen) {
    for (int i = 0; i < kNC; ++i) cprice_[i] = kPriceUnit * (clen[i] != 0 ? clen[i] : 14u);
    for (int i = 0; i < np_; ++i) pprice_[i] = kPriceUnit * ((plen[i] != 0 ? plen[i] : 8u) + (i > 1 ? i - 1 : 0));
  }

  void default_prices() {
    for (int i = 0; i < 256; ++i) cprice_[i] = kPriceUnit * 8;
    for (int i = 256; i < kNC; ++i) cprice_[i] = kPriceUnit * (6 + std::min(10, (i - 256) / 4));
    for (int i = 0; i < np_; ++i) pprice_[i] = kPriceUnit * (4 + (i > 1 ? i - 1 : 0));
    avg_byte_ = kPriceUnit * 4;
  }

  // Cheapest parse of buf_[bs, bs + n) under the current prices; leaves the
  // chosen codes (literal: len 0) in choice_ in order, and their counts in
  // the block frequencies.
  void shortest_path(std::size_t bs, std::size_t n) {
    constexpr std::uint32_t kInf = std::numeric_limits<std::uint32_t>::max();
    cost_.assign(n + 1, kInf);
    from_.resize(n + 1);
    cost_[0] = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint32_t base = cost_[i];
      const std::uint32_t lit = base + cprice_[buf_[bs + i]];
      if (lit < cost_[i + 1]) {
        cost_[i + 1] = lit;
        from_[i + 1] = {0, 0};
      }
      std::size_t prev_len = kMinMatch - 1;
      for (std::uint32_t k = mstart_[i]; k < mstart_[i + 1]; ++k) {
        const Match m = matches_[k];
        const std::uint32_t dp = base + pprice_[bit_length(m.dist)];
        std::size_t l = m.len >= static_cast<std::size_t>(t_.nice_length) ? m.len : prev_len + 1;
        for (; l <= m.len; ++l) {
          const std::uint32_t c = dp + cprice_[256 + l - kMinMatch];
          if (c < cost_[i + l]) {
            cost_[i + l] = c;
            from_[i + l] = {static_cast<std::uint16_t>(l), m.dist};
          }
        }
        prev_len = m.len;
      }
    }
    // Walk back from the end, then count the chosen codes.
    choice_.clear();
    for (std::size_t i = n; i > 0;) {
      const Match m = from_[i];
      choice_.push_back(m);
      i -= m.len == 0 ? 1 : m.len;
    }
    std::reverse(choice_.begin(), choice_.end());
    std::fill(std::begin(cfreq_), std::end(cfreq_), 0u);
    std::fill(std::begin(pfreq_), std::end(pfreq_), 0u);
    std::size_t at = bs;
    for (const Match& m : choice_) {
      if (m.len == 0) {
        ++cfreq_[buf_[at]];
        ++at;
      } else {
        ++cfreq_[256 + m.len - kMinMatch];
        ++pfreq_[bit_length(m.dist)];
        at += m.len;
      }
    }
  }

  void prices_from_freq() {
    std::uint8_t clen[kNC];
    std::uint8_t plen[kMaxNP];
    enc_code_lengths(cfreq_, kNC, kMaxCodeBits, clen);
    enc_code_lengths(pfreq_, np_, kMaxCodeBits, plen);
    set_prices(clen, plen);
  }

  bool run_optimal() {
    std::size_t pos = 0;
    bool first = true;
    default_prices();
    for (;;) {
      if (!fill(pos, static_cast<std::size_t>(t_.block_bytes) + kLookahead)) return false;
      if (pos >= filled_) break;
      const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(t_.block_bytes), filled_ - pos);
      collect_matches(pos, n);
      // Prices come from the previous block's codes; the first block refines
      // rough guesses over a few passes instead.
      const int passes = first ? 3 : 1;
      for (int pass = 0; pass < passes; ++pass) {
        shortest_path(pos, n);
        if (pass + 1 < passes) prices_from_freq();
      }
      first = false;
      std::size_t at = pos;
      ncodes_ = 0;
      for (const Match& m : choice_) {
        if (m.len == 0) {
          csym_[static_cast<std::size_t>(ncodes_)] = buf_[at];
          ++at;
        } else {
          csym_[static_cast<std::size_t>(ncodes_)] = static_cast<std::uint16_t>(256 + m.len - kMinMatch);
          pval_[static_cast<std::size_t>(ncodes_)] = m.dist;
          at += m.len;
        }
        ++ncodes_;
      }
      // The block's own lengths price the next block's first pass.
      prices_from_freq();
      if (!send_block()) return false;
      pos += n;
    }
    return true;
  }

  // Match candidates for every position of buf_[bs, bs + n); a match is cut
  // at the block's end. Inside a match of lazy_length or more, positions are
  // only hashed and offered the rest of that match.
  void collect_matches(std::size_t bs, std::size_t n) {
    matches_.clear();
    mstart_.assign(n + 1, 0);
    std::size_t skip_until = 0;
    Match running{0, 0};
    for (std::size_t i = 0; i < n; ++i) {
      mstart_[i] = static_cast<std::uint32_t>(matches_.size());
      const std::size_t p = bs + i;
      const std::size_t maxlen = std::min<std::size_t>(kMaxMatch, n - i);
      if (i < skip_until) {
        insert_upto(p + 1);
        const std::size_t rest = running.len - (i - (skip_until - running.len));
        if (rest >= kMinMatch) matches_.push_back({static_cast<std::uint16_t>(std::min(rest, maxlen)), running.dist});
        continue;
      }
      std::uint32_t dist = 0;
      const std::size_t before = matches_.size();
      const std::size_t len = find<true>(p, maxlen, dist, &matches_);
      if (matches_.size() - before > kMaxCandidates) {
        // Keep the longest few: shorter lengths are covered by them.
        matches_.erase(matches_.begin() + static_cast<std::ptrdiff_t>(before),
                       matches_.end() - static_cast<std::ptrdiff_t>(kMaxCandidates));
      }
      if (len >= static_cast<std::size_t>(t_.lazy_length)) {
        running = {static_cast<std::uint16_t>(len), static_cast<std::uint16_t>(dist)};
        skip_until = i + len;
      }
    }
    mstart_[n] = static_cast<std::uint32_t>(matches_.size());
  }

  static constexpr std::size_t kMaxCandidates = 12;
  // No position: far enough below zero to fail every window limit.
  static constexpr std::int32_t kNoPos = std::numeric_limits<std::int32_t>::min() / 2;
  static constexpr std::uint16_t kNoLink = 0xFFFF;
  static constexpr std::size_t kGoodLength = 8;
  static constexpr int kHash3Bits = 16;
  // Prices are in sixteenths of a bit.
  static constexpr std::uint32_t kPriceUnit = 16;

  EncodeTuning t_;
  int np_;
  int pbit_;
  std::size_t wsize_;
  ByteSource& in_;
  std::size_t cap_ = 0;
  BitWriter bits_;
  std::string error_;

  std::vector<std::uint8_t> buf_;
  std::size_t filled_ = 0;
  bool eof_ = false;
  std::uint64_t read_total_ = 0;
  int hbits_ = 15;
  std::vector<std::int32_t> head_;
  std::vector<std::uint16_t> head3_;
  // Per position (modulo the window): how far back the previous position
  // of its chain lies, kNoLink when that is a window or more (or none).
  std::vector<std::uint16_t> prev_;
  std::size_t hashed_ = 0;

  std::vector<std::uint16_t> csym_;
  std::vector<std::uint16_t> pval_;
  int ncodes_ = 0;
  std::uint32_t cfreq_[kNC] = {};
  std::uint32_t pfreq_[kMaxNP] = {};

  std::uint32_t cprice_[kNC] = {};
  std::uint32_t avg_byte_ = 0;  // price of an average byte in the last block
  std::uint8_t last_clen_[kNC] = {};
  std::uint8_t last_plen_[kMaxNP] = {};
  std::uint32_t pprice_[kMaxNP] = {};
  std::vector<Match> matches_;
  std::vector<std::uint32_t> mstart_;
  std::vector<std::uint32_t> cost_;
  std::vector<Match> from_;
  std::vector<Match> choice_;
};

}  // namespace

EncodeTuning default_tuning(int dictionary_bits) {
  EncodeTuning t;
  if (dictionary_bits <= 13) {
    t.max_chain = 256;
    t.nice_length = 64;
    t.lazy_length = 256;
    t.optimal = false;
    t.block_bytes = kMaxBlockCodes;
  } else {
    t.max_chain = 64;
    t.nice_length = 128;
    t.lazy_length = 32;
    t.optimal = true;
    t.block_bytes = kMaxBlockCodes;
  }
  return t;
}

EncodeResult encode_lh_tuned(int dictionary_bits, const EncodeTuning& tuning, ByteSource& in, ByteSink& out,
                             std::uint64_t stop_after) {
  if (dictionary_bits != 13 && dictionary_bits != 15 && dictionary_bits != 16) {
    EncodeResult r;
    r.error = "unsupported dictionary size";
    return r;
  }
  Encoder enc(dictionary_bits, tuning, in, out, stop_after);
  return enc.run();
}

EncodeResult encode_lh(int dictionary_bits, ByteSource& in, ByteSink& out, std::uint64_t stop_after) {
  return encode_lh_tuned(dictionary_bits, default_tuning(dictionary_bits), in, out, stop_after);
}

}  // namespace qovrim::lzh
