// -lh4- to -lh7-: LZSS with static Huffman blocks; the methods differ only
// in the dictionary size.
//
// The inner loop decodes one item per refill of the 64-bit bit buffer (a
// character and a match take at most 16 + 16 + 15 bits), into a flat buffer
// that keeps the whole dictionary in front of the bytes being made, so that
// a match never wraps; matches are copied 8, 16 or 32 bytes at a time. Near
// the end of the member, a bytewise path stops at its exact size.
#include <algorithm>
#include <cstring>
#include <memory>

#include "lzh/decode/decode_support.h"
#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace {

using detail::BitReader;

constexpr int kNC = 510;  // 256 literals + match lengths 3..256
constexpr int kNT = 19;   // code-length code symbols
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr std::size_t kMaxMatch = 256;

using CodeTable = detail::Huffman<12>;  // characters and lengths
using SmallTable = detail::Huffman<8>;  // code lengths, positions

// The output: the last 2^dicbit bytes made (blanks at first, as LHA
// archivers assume before the first byte), then up to kSpan new ones, which
// are written to the sink when the span is full; the dictionary then moves
// to the front.
class Output {
 public:
  static constexpr std::size_t kSpan = std::size_t{1} << 18;
  // A whole match past the end of the span, and the overshoot of its wide
  // copies.
  static constexpr std::size_t kSlack = kMaxMatch + 64;

  Output(int dicbit, ByteSink& out, std::uint64_t total)
      : dict_(std::size_t{1} << dicbit),
        buf_(new std::uint8_t[dict_ + kSpan + kSlack]),
        span_end_(buf_.get() + dict_ + kSpan),
        pos(buf_.get() + dict_),
        out_(out),
        left_(total) {
    std::memset(buf_.get(), 0x20, dict_);
    flushed_ = pos;
  }

  std::uint64_t left() const { return left_; }
  bool full() const { return pos >= span_end_; }
  bool failed() const { return failed_; }

  // Where the inner loop stops: before the span is full, and while a whole
  // match still fits into the member.
  std::uint8_t* fast_limit() const {
    const auto room = static_cast<std::size_t>(span_end_ - pos);
    const std::uint64_t safe = left_ > kMaxMatch ? left_ - kMaxMatch : 0;
    return pos + static_cast<std::size_t>(std::min<std::uint64_t>(room, safe));
  }
  // The inner loop made the bytes up to `to`.
  void advance(std::uint8_t* to) {
    left_ -= static_cast<std::uint64_t>(to - pos);
    pos = to;
  }
  // One character or match at the member's end, stopping at its size.
  void put(std::uint8_t b) {
    *pos++ = b;
    --left_;
  }
  void copy(std::size_t distance, std::size_t len) {
    len = static_cast<std::size_t>(std::min<std::uint64_t>(len, left_));
    const std::uint8_t* src = pos - distance;
    for (std::size_t k = 0; k < len; ++k) pos[k] = src[k];
    advance(pos + len);
  }
  // Writes the span out and moves the dictionary to the front.
  void flush() {
    write_out();
    std::memmove(buf_.get(), pos - dict_, dict_);
    pos = flushed_ = buf_.get() + dict_;
  }
  bool finish() {
    write_out();
    return !failed_;
  }

 private:
  // The sink hears of the bytes at least every 64 KiB (a caller's progress
  // counts them).
  void write_out() {
    while (!failed_ && pos > flushed_) {
      const auto n = std::min(static_cast<std::size_t>(pos - flushed_), std::size_t{1} << 16);
      if (!out_.write(flushed_, n)) failed_ = true;
      flushed_ += n;
    }
    flushed_ = pos;
  }

  std::size_t dict_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::uint8_t* span_end_;

 public:
  std::uint8_t* pos;  // the next byte to make

 private:
  std::uint8_t* flushed_;
  ByteSink& out_;
  std::uint64_t left_;
  bool failed_ = false;
};

// Copies a match of `len` bytes from `distance` back, the overlapping ones
// included (they repeat bytes, as the format means them to); writes up to 31
// bytes past the match.
inline void copy_match(std::uint8_t* dst, std::size_t distance, std::size_t len) {
  const std::uint8_t* src = dst - distance;
  std::uint8_t* const end = dst + len;
  if (distance >= 32) {
    do {
      std::memcpy(dst, src, 32);
      dst += 32;
      src += 32;
    } while (dst < end);
    return;
  }
  if (distance >= 16) {
    do {
      std::memcpy(dst, src, 16);
      dst += 16;
      src += 16;
    } while (dst < end);
    return;
  }
  if (distance < 8) {
    // Bytewise up to a multiple of the distance of at least 8: from there
    // on each byte repeats the one that far back, 8 at a time.
    static constexpr std::uint8_t kWiden[8] = {0, 8, 8, 9, 8, 10, 12, 14};
    const std::size_t widened = kWiden[distance];
    for (std::size_t k = 0; k < widened; ++k) dst[k] = src[k];
    src = dst;
    dst += widened;
  }
  while (dst < end) {
    std::memcpy(dst, src, 8);
    dst += 8;
    src += 8;
  }
}

struct LhState {
  LhState(ByteSource& in, int dicbit, ByteSink& out, std::uint64_t total) : br(in), w(dicbit, out, total) {}
  BitReader br;
  Output w;
  SmallTable pt, p;
  CodeTable c;
  std::uint8_t pt_len[kNT > 17 ? kNT : 17]{};
  std::uint8_t c_len[kNC]{};
  std::uint8_t p_len[17]{};
};

// The code-length code (nn = kNT, `special` = 3) and the position code
// (nn = np, no special).
bool read_pt(BitReader& br, SmallTable& h, std::uint8_t* lens, int nn, int nbit, int special) {
  int n = static_cast<int>(br.get(nbit));
  if (n == 0) {
    int c = static_cast<int>(br.get(nbit));
    if (c >= nn) return false;
    h.single(c);
    return true;
  }
  if (n > nn) return false;
  int i = 0;
  while (i < n) {
    int c = static_cast<int>(br.peek(3));
    if (c == 7) {
      std::uint32_t look = br.peek(16);
      std::uint32_t mask = 1u << 12;
      while (mask != 0 && (look & mask)) {
        mask >>= 1;
        ++c;
      }
      br.skip(c - 3);
    } else {
      br.skip(3);
    }
    lens[i++] = static_cast<std::uint8_t>(c);
    if (i == special) {
      int z = static_cast<int>(br.get(2));
      while (z-- > 0 && i < nn) lens[i++] = 0;
    }
  }
  while (i < nn) lens[i++] = 0;
  return h.build(lens, nn);
}

bool read_c(LhState& s) {
  BitReader& br = s.br;
  int n = static_cast<int>(br.get(kCBit));
  if (n == 0) {
    int c = static_cast<int>(br.get(kCBit));
    if (c >= kNC) return false;
    s.c.single(c);
    return true;
  }
  if (n > kNC) return false;
  int i = 0;
  while (i < n) {
    int c = s.pt.decode(br);
    if (c < 0) return false;
    if (c <= 2) {
      int run = c == 0 ? 1 : c == 1 ? static_cast<int>(br.get(4)) + 3 : static_cast<int>(br.get(kCBit)) + 20;
      if (i + run > kNC) return false;
      while (run-- > 0) s.c_len[i++] = 0;
    } else {
      s.c_len[i++] = static_cast<std::uint8_t>(c - 2);
    }
  }
  while (i < kNC) s.c_len[i++] = 0;
  return s.c.build(s.c_len, kNC);
}

enum class Step { Go, BadCode, Overrun };

// Items of the current block while the output has room and the member more
// than a match to go; the bit buffer is refilled once per item.
Step run_fast(LhState& s, std::uint32_t& block_left) {
  BitReader& br = s.br;
  std::uint64_t bits = br.bits;
  int count = br.count;
  const std::uint8_t* in = br.next;
  const std::uint8_t* in_end = br.end;
  std::uint8_t* out = s.w.pos;
  std::uint8_t* const limit = s.w.fast_limit();
  std::uint32_t items = block_left;
  Step step = Step::Go;
  while (out < limit && items != 0) {
    if (in_end - in >= 8) {
      BitReader::refill_at(in, bits, count);
    } else {
      br.bits = bits;
      br.count = count;
      br.next = in;
      br.refill_slow();
      bits = br.bits;
      count = br.count;
      in = br.next;
      in_end = br.end;
      if (br.overrun()) {
        step = Step::Overrun;
        break;
      }
    }
    --items;
    std::uint16_t e = s.c.entry(bits);
    int n = e >> 10;
    int sym = e & 0x3FF;
    if (e & CodeTable::kLong) {
      sym = s.c.decode_long(bits, n);
      if (sym < 0) {
        step = Step::BadCode;
        break;
      }
    }
    bits <<= n;
    count -= n;
    if (sym < 256) {
      *out++ = static_cast<std::uint8_t>(sym);
      continue;
    }
    e = s.p.entry(bits);
    n = e >> 10;
    int j = e & 0x3FF;
    if (e & SmallTable::kLong) {
      j = s.p.decode_long(bits, n);
      if (j < 0) {
        step = Step::BadCode;
        break;
      }
    }
    bits <<= n;
    count -= n;
    // Position code j: a distance of 1 for 0, else 2^(j-1) + (j-1 more
    // bits) + 1; at most the dictionary's size, as j < dicbit + 1.
    std::size_t distance = static_cast<std::size_t>(j) + 1;
    if (j > 1) {
      const int extra = j - 1;
      distance = (std::size_t{1} << extra) + static_cast<std::size_t>(bits >> (64 - extra)) + 1;
      bits <<= extra;
      count -= extra;
    }
    const auto len = static_cast<std::size_t>(sym - 256 + 3);
    copy_match(out, distance, len);
    out += len;
  }
  br.bits = bits;
  br.count = count;
  br.next = in;
  s.w.advance(out);
  block_left = items;
  return step;
}

// One item at the member's end.
Step step_last(LhState& s) {
  BitReader& br = s.br;
  const int c = s.c.decode(br);
  if (c < 0) return Step::BadCode;
  if (c < 256) {
    s.w.put(static_cast<std::uint8_t>(c));
  } else {
    const int j = s.p.decode(br);
    if (j < 0) return Step::BadCode;
    const std::size_t dist = j == 0 ? 0 : (std::size_t{1} << (j - 1)) + br.get(j - 1);
    s.w.copy(dist + 1, static_cast<std::size_t>(c - 256 + 3));
  }
  return br.overrun() ? Step::Overrun : Step::Go;
}

Error decode_static(int dicbit, ByteSource& in, std::uint64_t original, ByteSink& out) {
  const int np = dicbit + 1;
  const int pbit = dicbit <= 13 ? 4 : 5;
  auto s = std::make_unique<LhState>(in, dicbit, out, original);
  BitReader& br = s->br;
  Output& w = s->w;
  std::uint32_t block_left = 0;
  while (w.left() > 0) {
    if (block_left == 0) {
      block_left = br.get(16);
      if (block_left == 0) block_left = 0x10000;
      if (!read_pt(br, s->pt, s->pt_len, kNT, kTBit, 3) || !read_c(*s) ||
          !read_pt(br, s->p, s->p_len, np, pbit, -1)) {
        return {ErrorKind::Damaged, "bad Huffman table"};
      }
      if (br.overrun()) break;
    }
    if (w.full()) {
      w.flush();
      if (w.failed()) break;
    }
    Step step = Step::Go;
    if (w.left() > kMaxMatch) {
      step = run_fast(*s, block_left);
    } else {
      --block_left;
      step = step_last(*s);
    }
    if (step == Step::BadCode) return {ErrorKind::Damaged, "bad code"};
    if (step == Step::Overrun) break;
  }
  if (br.failed()) return {ErrorKind::Damaged, "read error"};
  if (br.overrun()) return {ErrorKind::Damaged, "member data ends early"};
  if (!w.finish()) return {ErrorKind::Damaged, "write error"};
  return {};
}

}  // namespace

Error decode_lh4(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(12, in, original, out); }
Error decode_lh5(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(13, in, original, out); }
Error decode_lh6(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(15, in, original, out); }
Error decode_lh7(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(16, in, original, out); }

}  // namespace qovrim::lzh
