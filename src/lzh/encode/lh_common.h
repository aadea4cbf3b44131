// Constants and small helpers the compressor's parts share: the limits of
// the -lh5-/-lh6-/-lh7- stream and the match a parser chooses.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace qovrim::lzh::enc {

constexpr int kMaxMatch = 256;
constexpr int kMinMatch = 3;
constexpr int kNC = 256 + kMaxMatch - kMinMatch + 1;  // 510 literal/length symbols
constexpr int kNT = 19;                               // code-length tree symbols
constexpr int kTBit = 5;
constexpr int kCBit = 9;
constexpr int kMaxBlockCodes = 65535;
constexpr int kMaxNP = 17;  // position tree symbols for the largest window
// Bytes that must be buffered past a position before it is coded (a full
// match plus the comparison slack of the next one).
constexpr std::size_t kLookahead = kMaxMatch + 8;
// Prices are in sixteenths of a bit.
constexpr std::uint32_t kPriceUnit = 16;

inline int bit_length(unsigned v) { return v == 0 ? 0 : 32 - __builtin_clz(v); }

// A loaded word in little-endian order, so that hashes (and with them the
// output) are the same on every machine.
inline std::uint32_t le32(std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// A parser's choice: a literal (len 0) or a match.
struct Match {
  std::uint16_t len;
  std::uint16_t dist;  // distance - 1 (the coded position value)
};

}  // namespace qovrim::lzh::enc
