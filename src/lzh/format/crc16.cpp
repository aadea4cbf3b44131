#include "lzh/format/crc16.h"

#include <array>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
#define QOVRIM_CRC16_CLMUL 1
#include <immintrin.h>
#endif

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

std::uint16_t crc16_tables(unsigned c, const std::uint8_t* p, std::size_t n) {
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

#ifdef QOVRIM_CRC16_CLMUL

// With carry-less multiplication: the reflected CRC-16 is the reflected
// CRC-32 of the generator G(x) * x^16 (its low 16 bits; the upper ones stay
// zero), so the data folds 16 bytes at a time as for any 32-bit CRC, four
// registers at once, down to one block of 16 bytes that the tables finish.
//
// Folding a block forward by f bits multiplies its first 64 bits by
// x^(f+32) mod G*x^16 and its last 64 by x^(f-32) mod G*x^16; in the
// reflected layout the coefficient of x^e is bit 32 - e.
constexpr std::uint64_t fold_constant(int n) {
  std::uint64_t r = 1;
  for (int i = 0; i < n; ++i) {
    r <<= 1;
    if (r >> 32) r ^= 0x180050000ull;
  }
  std::uint64_t k = 0;
  for (int e = 0; e < 32; ++e)
    if ((r >> e) & 1) k |= std::uint64_t{1} << (32 - e);
  return k;
}
constexpr std::uint64_t kBy512First = fold_constant(512 + 32), kBy512Last = fold_constant(512 - 32);
constexpr std::uint64_t kBy128First = fold_constant(128 + 32), kBy128Last = fold_constant(128 - 32);

__attribute__((target("pclmul,sse2"))) inline __m128i fold(__m128i x, __m128i k) {
  return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

// n >= 64.
__attribute__((target("pclmul,sse2"))) std::uint16_t crc16_clmul(unsigned c, const std::uint8_t* p, std::size_t n) {
  auto at = [](const std::uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  __m128i x0 = _mm_xor_si128(at(p), _mm_cvtsi32_si128(static_cast<int>(c)));
  __m128i x1 = at(p + 16), x2 = at(p + 32), x3 = at(p + 48);
  p += 64;
  n -= 64;
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kBy512Last), static_cast<long long>(kBy512First));
  while (n >= 64) {
    x0 = _mm_xor_si128(fold(x0, by512), at(p));
    x1 = _mm_xor_si128(fold(x1, by512), at(p + 16));
    x2 = _mm_xor_si128(fold(x2, by512), at(p + 32));
    x3 = _mm_xor_si128(fold(x3, by512), at(p + 48));
    p += 64;
    n -= 64;
  }
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kBy128Last), static_cast<long long>(kBy128First));
  x0 = _mm_xor_si128(fold(x0, by128), x1);
  x0 = _mm_xor_si128(fold(x0, by128), x2);
  x0 = _mm_xor_si128(fold(x0, by128), x3);
  while (n >= 16) {
    x0 = _mm_xor_si128(fold(x0, by128), at(p));
    p += 16;
    n -= 16;
  }
  std::uint8_t last[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(last), x0);
  return crc16_tables(crc16_tables(0, last, 16), p, n);
}

bool have_clmul() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
  return yes;
}

#endif

}  // namespace

std::uint16_t crc16_update(std::uint16_t crc, const std::uint8_t* p, std::size_t n) {
#ifdef QOVRIM_CRC16_CLMUL
  if (n >= 64 && have_clmul()) return crc16_clmul(crc, p, n);
#endif
  return crc16_tables(crc, p, n);
}

}  // namespace qovrim::lzh
