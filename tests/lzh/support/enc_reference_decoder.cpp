/*
 * Unpacks the data of one LZH member bit by bit and wraps packed data in a minimal archive, so
 * that tests have a second opinion on an encoder. Each block's tables are read in a fixed order: a
 * small code-length tree, the literal/length tree coded with it, then the position tree. The codes
 * that follow are literals or copies from earlier output. A breach of the format throws inside,
 * and the decoder's entry point turns that into an empty result with a reason.
 */
#include "lzh/support/enc_reference_decoder.h"

#include <stdexcept>
#include <vector>

namespace qovrim::lzh::test {
namespace {

struct Malformed : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Bits {
 public:
  explicit Bits(const std::string& s) : s_(s) {}
  unsigned bit() {
    if (pos_ >= s_.size() * 8) throw Malformed("read past the end of the packed data");
    // Bits run from the top of each byte down: position 10 is in byte 1, shifted right by 5.
    const unsigned b = (static_cast<unsigned char>(s_[pos_ / 8]) >> (7 - pos_ % 8)) & 1u;
    ++pos_;
    return b;
  }
  unsigned get(int n) {
    unsigned v = 0;
    for (int i = 0; i < n; ++i) v = (v << 1) | bit();
    return v;
  }
  std::size_t pos() const { return pos_; }
  std::size_t size() const { return s_.size() * 8; }
  bool rest_is_zero() const {
    for (std::size_t p = pos_; p < size(); ++p)
      if ((static_cast<unsigned char>(s_[p / 8]) >> (7 - p % 8)) & 1u) return false;
    return true;
  }

 private:
  // Held by reference, so the packed string must outlive the reader.
  const std::string& s_;
  std::size_t pos_ = 0;
};

// A canonical code rebuilt from lengths, decoded one bit at a time.
class Tree {
 public:
  // A tree with one symbol has a code of no bits: decode returns it without reading anything.
  void single(int symbol, int n) {
    if (symbol >= n) throw Malformed("single symbol out of range");
    single_ = symbol;
  }
  void build(const std::vector<int>& len) {
    single_ = -1;
    count_.assign(17, 0);
    for (int l : len) {
      if (l > 16) throw Malformed("code longer than 16 bits");
      ++count_[static_cast<std::size_t>(l)];
    }
    // Length 0 marks a symbol without a code, so it must not count towards the sum below.
    count_[0] = 0;
    unsigned kraft = 0;
    for (int l = 1; l <= 16; ++l) kraft += count_[static_cast<std::size_t>(l)] << (16 - l);
    // Lengths 1, 2, 2 give 32768 + 16384 + 16384 = 65536, exactly full; any other total leaves
    // unused or clashing codes.
    if (kraft != 65536u) throw Malformed("incomplete or over-full code");
    sorted_.clear();
    for (int l = 1; l <= 16; ++l)
      for (std::size_t s = 0; s < len.size(); ++s)
        if (len[s] == l) sorted_.push_back(static_cast<int>(s));
  }
  // Walks the lengths upwards, with first as the lowest code of the current length. For lengths 1,
  // 2, 2 the bits 11 fail at length 1, then code 3 lies below 2 + 2 and picks sorted_[1 + 1],
  // symbol 2.
  int decode(Bits& b) const {
    if (single_ >= 0) return single_;
    unsigned code = 0, first = 0;
    std::size_t index = 0;
    for (int l = 1; l <= 16; ++l) {
      code = (code << 1) | b.bit();
      const unsigned c = count_[static_cast<std::size_t>(l)];
      if (code < first + c) return sorted_[index + (code - first)];
      index += c;
      first = (first + c) << 1;
    }
    throw Malformed("bad code");
  }

 private:
  int single_ = -1;
  std::vector<unsigned> count_;
  std::vector<int> sorted_;
};

void read_pt(Bits& b, Tree& t, int nn, int nbit, int special) {
  const int n = static_cast<int>(b.get(nbit));
  if (n == 0) {
    t.single(static_cast<int>(b.get(nbit)), nn);
    return;
  }
  if (n > nn) throw Malformed("too many code lengths");
  std::vector<int> len(static_cast<std::size_t>(nn), 0);
  int i = 0;
  while (i < n) {
    int c = static_cast<int>(b.get(3));
    // Seven goes on in unary: 111 then 110 gives length 9.
    if (c == 7)
      while (b.bit() != 0) {
        if (++c > 16) throw Malformed("code length too long");
      }
    len[static_cast<std::size_t>(i++)] = c;
    // After this many lengths a two-bit count of zero lengths follows; -1 turns it off, as i is
    // never negative. The run may pass n but not the table's end.
    if (i == special) {
      int z = static_cast<int>(b.get(2));
      while (z-- > 0) {
        if (i >= nn) throw Malformed("zero run past the tree");
        len[static_cast<std::size_t>(i++)] = 0;
      }
    }
  }
  t.build(len);
}

void read_c(Bits& b, Tree& c_tree, const Tree& t_tree) {
  constexpr int kNC = 510;
  const int n = static_cast<int>(b.get(9));
  if (n == 0) {
    c_tree.single(static_cast<int>(b.get(9)), kNC);
    return;
  }
  if (n > kNC) throw Malformed("too many literal/length code lengths");
  std::vector<int> len(kNC, 0);
  int i = 0;
  while (i < n) {
    const int c = t_tree.decode(b);
    if (c <= 2) {
      // Symbols 0, 1 and 2 stand for runs of 1, 3 to 18 and 20 or more unused codes.
      int run = c == 0 ? 1 : c == 1 ? static_cast<int>(b.get(4)) + 3 : static_cast<int>(b.get(9)) + 20;
      if (i + run > n) throw Malformed("zero run past the count");
      while (run-- > 0) len[static_cast<std::size_t>(i++)] = 0;
    } else {
      // Shifted by the three run symbols: 3 means length 1, 18 means length 16.
      len[static_cast<std::size_t>(i++)] = c - 2;
    }
  }
  c_tree.build(len);
}

}  // namespace

// With an original size of 0 no block is read, so only empty packed data passes. The error text is
// written only on failure.
std::optional<std::string> enc_reference_decode(int dictionary_bits, const std::string& packed,
                                                std::uint64_t original_size, std::string* error) {
  const int np = dictionary_bits + 1;
  const int pbit = dictionary_bits <= 13 ? 4 : 5;
  const std::uint64_t window = std::uint64_t{1} << dictionary_bits;
  std::string out;
  out.reserve(static_cast<std::size_t>(original_size));
  try {
    Bits b(packed);
    Tree t_tree, c_tree, p_tree;
    while (out.size() < original_size) {
      const unsigned codes = b.get(16);
      if (codes == 0) throw Malformed("empty block");
      read_pt(b, t_tree, 19, 5, 3);
      read_c(b, c_tree, t_tree);
      read_pt(b, p_tree, np, pbit, -1);
      for (unsigned k = 0; k < codes; ++k) {
        if (out.size() >= original_size) throw Malformed("codes past the original size");
        const int c = c_tree.decode(b);
        if (c < 256) {
          out.push_back(static_cast<char>(c));
          continue;
        }
        // Code 256 is the shortest match, 3 bytes; code 509 is the longest, 256.
        const std::uint64_t len = static_cast<std::uint64_t>(c) - 253;
        const int ps = p_tree.decode(b);
        // The top bit is implied: ps 5 reads four bits and gives 16 to 31, a distance of 17 to 32.
        const std::uint64_t p = ps <= 1 ? static_cast<std::uint64_t>(ps) : (std::uint64_t{1} << (ps - 1)) + b.get(ps - 1);
        const std::uint64_t dist = p + 1;
        if (dist > out.size()) throw Malformed("match before the start");
        if (dist > window) throw Malformed("match beyond the window");
        if (out.size() + len > original_size) throw Malformed("match past the original size");
        const std::size_t from = out.size() - static_cast<std::size_t>(dist);
        // Copied byte by byte because a match may overlap its own output: "ab" with distance 1 and
        // length 3 becomes "abbbb".
        for (std::uint64_t j = 0; j < len; ++j) out.push_back(out[from + static_cast<std::size_t>(j)]);
      }
    }
    // Only the zero bits that fill up the last byte may remain.
    if (b.size() - b.pos() >= 8 || !b.rest_is_zero()) throw Malformed("data after the last code");
  } catch (const Malformed& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  return out;
}

std::uint16_t enc_crc16(const std::string& data) {
  std::uint16_t crc = 0;
  for (unsigned char ch : data) {
    crc ^= ch;
    for (int i = 0; i < 8; ++i) crc = (crc & 1u) ? static_cast<std::uint16_t>((crc >> 1) ^ 0xA001u) : static_cast<std::uint16_t>(crc >> 1);
  }
  return crc;
}

// The header's size must fit in one byte: with a five-character method the fixed fields take 22,
// leaving at most 233 for the name.
std::string enc_single_member_archive(const std::string& method, const std::string& name, const std::string& packed,
                                      const std::string& original) {
  auto le = [](std::string& s, std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  std::string h;  // from the method field to the end of the header
  h += method;
  le(h, packed.size(), 4);
  le(h, original.size(), 4);
  const unsigned dos_time = 0;                                // 00:00:00
  const unsigned dos_date = ((2020 - 1980) << 9) | (1 << 5) | 1;  // 2020-01-01
  le(h, dos_time, 2);
  le(h, dos_date, 2);
  h.push_back(0x20);  // archive attribute
  h.push_back(0);     // header level 0
  h.push_back(static_cast<char>(name.size()));
  h += name;
  // Taken over the unpacked data, so a reader can check its result.
  le(h, enc_crc16(original), 2);
  // The sum covers all of h, so it comes after the last field; the size and sum bytes themselves
  // are not counted.
  unsigned sum = 0;
  for (unsigned char ch : h) sum += ch;
  std::string a;
  a.push_back(static_cast<char>(h.size()));
  a.push_back(static_cast<char>(sum & 0xFF));
  a += h;
  a += packed;
  a.push_back(0);  // end of archive
  return a;
}

}  // namespace qovrim::lzh::test
