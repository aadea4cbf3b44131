/*
 * Refills the bit decoders' buffer near its end, copies members that are stored unpacked, and maps
 * a method id to its decoder. The refill keeps unread bytes, tops them up from the source and,
 * once that runs dry, feeds zeros that it counts. The stored copy and the method table share no
 * state with it.
 */
#include <cstring>
#include <memory>

#include "lzh/decode/decode_support.h"
#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace detail {

void BitReader::refill_slow() {
  std::uint8_t* buf = buf_.get();
  if (!eof_ && end - next < 8) {
    // Keep the bytes not yet taken, read on after them.
    const auto keep = static_cast<std::size_t>(end - next);
    // Advances by the bytes already taken, so base_ plus the offset of next in the buffer stays
    // the same after the move.
    base_ += static_cast<std::uint64_t>(next - buf);
    std::memmove(buf, next, keep);
    std::size_t have = keep;
    // A source may return short reads, so this repeats until 8 bytes are there or a read gives
    // none.
    while (have < 8 && !eof_) {
      const std::size_t got = in_.read(buf + have, kBuf - have);
      if (got == 0) eof_ = true;
      real_ += got;
      have += got;
    }
    next = buf;
    end = buf + have;
  }
  if (end - next >= 8) {
    refill_at(next, bits, count);
    return;
  }
  // The last bytes, then zeros.
  while (count <= 56) {
    std::uint64_t b = 0;
    if (next < end) {
      b = *next++;
    } else {
      ++zeros_;
    }
    // Puts the byte just below the valid bits: with count 50 it shifts by 6, and count 58 then
    // ends the loop.
    bits |= b << (56 - count);
    count += 8;
  }
}

}  // namespace detail

Error decode_stored(ByteSource& in, std::uint64_t original, ByteSink& out) {
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[1 << 16]);
  std::uint64_t left = original;
  while (left > 0) {
    std::size_t want = left < (1u << 16) ? static_cast<std::size_t>(left) : (1u << 16);
    std::size_t got = in.read(buf.get(), want);
    // An original of 0 never gets here and succeeds without reading.
    if (got == 0) {
      return {ErrorKind::Damaged, in.failed() ? "read error" : "member data ends early"};
    }
    if (!out.write(buf.get(), got)) {
      return {ErrorKind::Damaged, "write error"};
    }
    left -= got;
  }
  return {};
}

const MethodInfo* find_method(std::string_view id) {
  static const MethodInfo kMethods[] = {
      {"-lh0-", decode_stored, "stored"},
      {"-lh1-", decode_lh1, "LZSS 4 KB, adaptive Huffman"},
      {"-lh2-", nullptr, "LZSS 8 KB, adaptive Huffman"},
      {"-lh3-", nullptr, "LZSS 8 KB, static Huffman"},
      {"-lh4-", decode_lh4, "LZSS 4 KB, static Huffman"},
      {"-lh5-", decode_lh5, "LZSS 8 KB, static Huffman"},
      {"-lh6-", decode_lh6, "LZSS 32 KB, static Huffman"},
      {"-lh7-", decode_lh7, "LZSS 64 KB, static Huffman"},
      {"-lhd-", decode_stored, "folder"},
      {"-lhx-", nullptr, "unknown"},
      {"-lzs-", decode_lzs, "LArc LZSS 2 KB"},
      {"-lz4-", decode_stored, "LArc stored"},
      {"-lz5-", decode_lz5, "LArc LZSS 4 KB"},
      {"-pm0-", decode_stored, "PMarc stored"},
      {"-pm1-", nullptr, "PMarc"},
      {"-pm2-", nullptr, "PMarc"},
  };
  for (const auto& m : kMethods)
    if (m.id == id) return &m;
  // A listed method can still have a null decode, so a non-null result alone does not mean it can
  // be unpacked.
  return nullptr;
}

}  // namespace qovrim::lzh
