// -lh1-: LZSS over a 4 KB dictionary; characters and match lengths in an
// adaptive Huffman code that is updated after every symbol, the upper six
// bits of a match position in a fixed code and the lower six bits plain.
#include <array>
#include <cstring>
#include <memory>

#include "lzh/decode/decode_support.h"
#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace {

using detail::BitReader;
using detail::Window;

constexpr int kChars = 256 + 60 - 3 + 1;  // literals and lengths 3..60
constexpr int kT = kChars * 2 - 1;        // nodes of the tree
constexpr int kRoot = kT - 1;
constexpr unsigned kMaxFreq = 0x8000;

// Nodes stay sorted by frequency with siblings side by side and the root last. son_ holds the
// index of the first of two children, or kT plus the symbol for a leaf.
class Adaptive {
 public:
  Adaptive() {
    for (int i = 0; i < kChars; ++i) {
      freq_[i] = 1;
      son_[i] = i + kT;
      prnt_[i + kT] = i;
    }
    int i = 0;
    for (int j = kChars; j <= kRoot; ++j, i += 2) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      prnt_[i] = prnt_[i + 1] = j;
    }
    // A sentinel above any count, as counts stop at 0x8000; it ends the scan in update().
    freq_[kT] = 0xFFFF;
    // Parent 0 ends the climb in update(); node 0 is always a leaf, so it is nobody's parent.
    prnt_[kRoot] = 0;
  }

  int decode(BitReader& br) {
    int c = son_[kRoot];
    while (c < kT) {
      c += static_cast<int>(br.get(1));
      c = son_[c];
    }
    c -= kT;
    update(c);
    return c;
  }

 private:
  // Halves the counts and rebuilds the tree: leaves are packed to the front in order, then each
  // pair's sum is inserted where it keeps the order.
  void reconstruct() {
    int j = 0;
    for (int i = 0; i < kT; ++i) {
      if (son_[i] >= kT) {
        // Rounding up keeps a count of 1 from becoming 0.
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, k = kChars; k < kT; i += 2, ++k) {
      unsigned f = freq_[k] = freq_[i] + freq_[i + 1];
      int l = k - 1;
      while (f < freq_[l]) --l;
      ++l;
      std::memmove(&freq_[l + 1], &freq_[l], sizeof(freq_[0]) * static_cast<std::size_t>(k - l));
      freq_[l] = f;
      std::memmove(&son_[l + 1], &son_[l], sizeof(son_[0]) * static_cast<std::size_t>(k - l));
      son_[l] = i;
    }
    for (int i = 0; i < kT; ++i) {
      int k = son_[i];
      if (k >= kT) {
        prnt_[k] = i;
      } else {
        prnt_[k] = prnt_[k + 1] = i;
      }
    }
  }

  void update(int c) {
    if (freq_[kRoot] == kMaxFreq) reconstruct();
    c = prnt_[c + kT];
    do {
      unsigned k = ++freq_[c];
      int l = c + 1;
      // The count passed its right neighbour, so the node swaps with the last one it exceeds: in
      // 3, 3, 3, 5, raising the first to 4 swaps it with the third, giving 3, 3, 4, 5.
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        int i = son_[c];
        prnt_[i] = l;
        if (i < kT) prnt_[i + 1] = l;
        int j = son_[l];
        son_[l] = i;
        prnt_[j] = c;
        if (j < kT) prnt_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
      c = prnt_[c];
    } while (c != 0);
  }

  std::array<unsigned, kT + 1> freq_{};
  std::array<int, kT + kChars> prnt_{};
  std::array<int, kT> son_{};
};

}  // namespace

Error decode_lh1(ByteSource& in, std::uint64_t original, ByteSink& out) {
  auto br = std::make_unique<BitReader>(in);
  auto tree = std::make_unique<Adaptive>();
  // Upper six bits of a position: 1 code of 3 bits, 3 of 4, 8 of 5, 12 of 6,
  // 24 of 7 and 16 of 8 bits.
  std::uint8_t lens[64];
  // The lengths fill the code space exactly (32 + 48 + 64 + 48 + 48 + 16 = 256 eight-bit
  // patterns), so decode() cannot return -1 for upper.
  int i = 0;
  for (auto [count, len] : {std::pair{1, 3}, {3, 4}, {8, 5}, {12, 6}, {24, 7}, {16, 8}})
    for (int k = 0; k < count; ++k) lens[i++] = static_cast<std::uint8_t>(len);
  auto pos_code = std::make_unique<detail::Huffman<8>>();
  pos_code->build(lens, 64);
  Window w(12, out, original);
  while (w.left() > 0) {
    int c = tree->decode(*br);
    if (c < 256) {
      w.put(static_cast<std::uint8_t>(c));
    } else {
      std::size_t len = static_cast<std::size_t>(c - 256 + 3);
      int upper = pos_code->decode(*br);
      // Runs from 0 to 4095, hence the extra 1 below: upper 2 and low bits 5 give 133, a copy from
      // 134 bytes back.
      std::size_t dist = (static_cast<std::size_t>(upper) << 6) + br->get(6);
      w.copy_from((w.pos() - dist - 1) & w.mask(), len);
    }
    if (br->overrun() || w.failed()) break;
  }
  return detail::finish_decoding(*br, w);
}

}  // namespace qovrim::lzh
