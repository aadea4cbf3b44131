/*
 * Computes a table-driven CRC-16, low bit first, with no inversion at either end, so the result
 * for one chunk can be passed in as crc for the next.
 */
#include "lzh/crc16.h"

#include <array>

namespace qovrim::lzh {

namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
  std::array<std::uint16_t, 256> t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
    t[i] = static_cast<std::uint16_t>(r);
  }
  return t;
}

constexpr auto kTable = make_table();

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* data, std::size_t n) {
  unsigned c = crc;
  // From crc 0, a byte of 1 gives kTable[1], 0xC0C1.
  for (std::size_t i = 0; i < n; ++i) c = (c >> 8) ^ kTable[(c ^ data[i]) & 0xFFu];
  return static_cast<std::uint16_t>(c);
}

}  // namespace qovrim::lzh
