// LArc's methods: -lzs- (LZSS over 2 KB, one flag bit per item) and -lz5-
// (LZSS over 4 KB, a flag byte per eight items, the ring prefilled with a
// fixed pattern). Match positions are absolute ring positions.
#include <memory>

#include "lzh/decode/decode_support.h"
#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace {

using detail::BitReader;
using detail::Window;

using detail::finish_decoding;

}  // namespace

Error decode_lzs(ByteSource& in, std::uint64_t original, ByteSink& out) {
  auto br = std::make_unique<BitReader>(in);
  Window w(11, out, original);
  while (w.left() > 0) {
    if (br->get(1)) {
      w.put(static_cast<std::uint8_t>(br->get(8)));
    } else {
      std::size_t pos = br->get(11);
      std::size_t len = br->get(4) + 2;
      w.copy_from((pos + 17) & w.mask(), len);
    }
    if (br->overrun() || w.failed()) break;
  }
  return finish_decoding(*br, w);
}

Error decode_lz5(ByteSource& in, std::uint64_t original, ByteSink& out) {
  auto br = std::make_unique<BitReader>(in);
  Window w(12, out, original);
  // The ring as LArc starts it: 13 copies of every byte value, the values
  // up, the values down, 128 zeros, 110 blanks and 18 zeros; writing starts
  // 18 bytes before its end, which is index 0 of this window.
  std::uint8_t pattern[4096];
  std::size_t i = 0;
  for (int j = 0; j < 256; ++j)
    for (int k = 0; k < 13; ++k) pattern[i++] = static_cast<std::uint8_t>(j);
  for (int j = 0; j < 256; ++j) pattern[i++] = static_cast<std::uint8_t>(j);
  for (int j = 0; j < 256; ++j) pattern[i++] = static_cast<std::uint8_t>(255 - j);
  for (int j = 0; j < 128; ++j) pattern[i++] = 0;
  for (int j = 0; j < 110; ++j) pattern[i++] = ' ';
  for (int j = 0; j < 18; ++j) pattern[i++] = 0;
  std::uint8_t* d = w.data();
  for (std::size_t j = 0; j < 4096; ++j) d[j] = pattern[(j + 4096 - 18) & 4095];
  unsigned flags = 0;
  int flag_count = 0;
  while (w.left() > 0) {
    if (flag_count == 0) {
      flags = br->byte();
      flag_count = 8;
    }
    --flag_count;
    std::uint8_t c = br->byte();
    if (flags & 1) {
      w.put(c);
    } else {
      std::uint8_t c2 = br->byte();
      std::size_t pos = c | ((c2 & 0xF0u) << 4);
      std::size_t len = (c2 & 0x0Fu) + 3;
      w.copy_from((pos + 18) & w.mask(), len);
    }
    flags >>= 1;
    if (br->overrun() || w.failed()) break;
  }
  return finish_decoding(*br, w);
}

}  // namespace qovrim::lzh
