#include "lzh/format/crc16.h"

#include <array>

namespace qovrim::lzh {

namespace {

using Tables = std::array<std::array<std::uint16_t, 256>, 8>;

// Table k gives the effect of a byte followed by k more bytes, so that eight
// bytes are folded in at once.
constexpr Tables make_tables() {
  Tables t{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = i;
    for (int k = 0; k < 8; ++k) r = (r & 1) ? (r >> 1) ^ 0xA001u : r >> 1;
    t[0][i] = static_cast<std::uint16_t>(r);
  }
  for (std::size_t k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i)
      t[k][i] = static_cast<std::uint16_t>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu]);
  return t;
}

constexpr Tables kT = make_tables();

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
  unsigned c = crc;
  while (n >= 8) {
    unsigned x = c ^ (p[0] | (static_cast<unsigned>(p[1]) << 8));
    c = kT[7][x & 0xFFu] ^ kT[6][x >> 8] ^ kT[5][p[2]] ^ kT[4][p[3]] ^ kT[3][p[4]] ^ kT[2][p[5]] ^ kT[1][p[6]] ^
        kT[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = (c >> 8) ^ kT[0][(c ^ *p++) & 0xFFu];
  return static_cast<std::uint16_t>(c);
}

}  // namespace qovrim::lzh
