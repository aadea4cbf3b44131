#include <array>
#include <memory>

#include "lzh/decode/decode_support.h"
#include "lzh/decode/decoder.h"

namespace qovrim::lzh {

namespace detail {

bool Huffman::build(const std::uint8_t* lens, int n) {
  single_ = false;
  count_.fill(0);
  for (int i = 0; i < n; ++i) {
    if (lens[i] > 16) return false;
    ++count_[lens[i]];
  }
  count_[0] = 0;
  long left = 1;
  for (int len = 1; len <= 16; ++len) {
    left = left * 2 - static_cast<long>(count_[len]);
    if (left < 0) return false;
  }
  std::uint32_t code = 0, index = 0;
  for (int len = 1; len <= 16; ++len) {
    first_code_[len] = code;
    first_index_[len] = index;
    code = (code + count_[len]) << 1;
    index += count_[len];
  }
  if (index == 0) return false;
  sorted_.assign(index, 0);
  std::array<std::uint32_t, 17> next{};
  for (int len = 1; len <= 16; ++len) next[len] = first_index_[len];
  for (int i = 0; i < n; ++i)
    if (lens[i] != 0) sorted_[next[lens[i]]++] = static_cast<std::uint16_t>(i);
  table_.fill(0);
  for (int len = 1; len <= kTableBits; ++len) {
    for (std::uint32_t k = 0; k < count_[len]; ++k) {
      std::uint32_t c = first_code_[len] + k;
      int sym = sorted_[first_index_[len] + k];
      std::uint32_t start = c << (kTableBits - len);
      std::uint32_t span = 1u << (kTableBits - len);
      auto e = static_cast<std::uint16_t>((len << 12) | sym);
      for (std::uint32_t j = 0; j < span; ++j) table_[start + j] = e;
    }
  }
  return true;
}

}  // namespace detail

Error decode_stored(ByteSource& in, std::uint64_t original, ByteSink& out) {
  std::unique_ptr<std::uint8_t[]> buf(new std::uint8_t[1 << 16]);
  std::uint64_t left = original;
  while (left > 0) {
    std::size_t want = left < (1u << 16) ? static_cast<std::size_t>(left) : (1u << 16);
    std::size_t got = in.read(buf.get(), want);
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
  return nullptr;
}

}  // namespace qovrim::lzh
