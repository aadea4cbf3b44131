// -lh4- to -lh7-: LZSS with static Huffman blocks; the methods differ only
// in the dictionary size.
#include <memory>

#include "lzh/decode/decode_support.h"
#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace {

using detail::BitReader;
using detail::Huffman;
using detail::Window;

constexpr int kNC = 510;  // 256 literals + match lengths 3..256
constexpr int kNT = 19;   // code-length code symbols
constexpr int kTBit = 5;
constexpr int kCBit = 9;

struct LhState {
  explicit LhState(ByteSource& in) : br(in) {}
  BitReader br;
  Huffman pt, c, p;
  std::uint8_t pt_len[kNT > 17 ? kNT : 17]{};
  std::uint8_t c_len[kNC]{};
  std::uint8_t p_len[17]{};
};

// The code-length code (nn = kNT, `special` = 3) and the position code
// (nn = np, no special).
bool read_pt(BitReader& br, Huffman& h, std::uint8_t* lens, int nn, int nbit, int special) {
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

Error decode_static(int dicbit, ByteSource& in, std::uint64_t original, ByteSink& out) {
  const int np = dicbit + 1;
  const int pbit = dicbit <= 13 ? 4 : 5;
  auto s = std::make_unique<LhState>(in);
  // The ring is at least 64 KB so that the sink gets large writes.
  Window w(dicbit < 16 ? 16 : dicbit, out, original);
  BitReader& br = s->br;
  std::uint32_t block_left = 0;
  while (w.left() > 0) {
    if (block_left == 0) {
      block_left = br.get(16);
      if (block_left == 0) block_left = 0x10000;
      if (!read_pt(br, s->pt, s->pt_len, kNT, kTBit, 3) || !read_c(*s) ||
          !read_pt(br, s->p, s->p_len, np, pbit, -1)) {
        return {ErrorKind::Damaged, "bad Huffman table"};
      }
    }
    --block_left;
    int c = s->c.decode(br);
    if (c < 0) {
      return {ErrorKind::Damaged, "bad code"};
    }
    if (c < 256) {
      w.put(static_cast<std::uint8_t>(c));
    } else {
      std::size_t len = static_cast<std::size_t>(c - 256 + 3);
      int j = s->p.decode(br);
      if (j < 0) {
        return {ErrorKind::Damaged, "bad code"};
      }
      std::size_t dist = j == 0 ? 0 : (std::size_t{1} << (j - 1)) + br.get(j - 1);
      w.copy_from((w.pos() - dist - 1) & w.mask(), len);
    }
    if (br.overrun() || w.failed()) break;
  }
  return detail::finish_decoding(br, w);
}

}  // namespace

Error decode_lh4(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(12, in, original, out); }
Error decode_lh5(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(13, in, original, out); }
Error decode_lh6(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(15, in, original, out); }
Error decode_lh7(ByteSource& in, std::uint64_t original, ByteSink& out) { return decode_static(16, in, original, out); }

}  // namespace qovrim::lzh
