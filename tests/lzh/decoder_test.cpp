// The static-Huffman decoders (-lh5-, -lh6-, -lh7-) fed streams written
// bit by bit from the format: codes longer than the first lookup, codes of
// one symbol, blocks that change tables anywhere inside a word, matches
// before the first byte, at the dictionary's whole reach and across the
// points where the output is written out; then short and damaged streams,
// which must be reported and never crash or run on, for every method the
// corpus holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lzh/archive/archive.h"
#include "lzh/decode/decoder.h"
#include "lzh/format/file_io.h"
#include "lzh/format/stream.h"
#include "lzh/support/enc_reference_decoder.h"
#include "lzh/support/lzh_testing.h"
#include "support/testing.h"

namespace {

using namespace qovrim::lzh;
using namespace qovrim::lzh::test;

constexpr int kNC = 510;

class BitWriter {
 public:
  void put(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
      acc_ = static_cast<std::uint8_t>((acc_ << 1) | ((v >> i) & 1u));
      if (++used_ == 8) {
        out_.push_back(static_cast<char>(acc_));
        acc_ = 0;
        used_ = 0;
      }
    }
  }
  std::string done() {
    if (used_ > 0) put(0, 8 - used_);
    return out_;
  }

 private:
  std::string out_;
  std::uint8_t acc_ = 0;
  int used_ = 0;
};

// The canonical codes of the lengths (shorter first, symbols ascending).
std::vector<std::uint32_t> canonical(const std::vector<int>& lens) {
  std::vector<std::uint32_t> codes(lens.size());
  std::uint32_t code = 0;
  for (int len = 1; len <= 16; ++len) {
    for (std::size_t s = 0; s < lens.size(); ++s)
      if (lens[s] == len) codes[s] = code++;
    code <<= 1;
  }
  return codes;
}

// One block's codes: lengths per symbol, or a single symbol that takes no
// bits (-1: none).
struct Codes {
  std::vector<int> c, p;
  int c_single = -1, p_single = -1;
};

// Characters and lengths with codes from 3 to 16 bits (beyond a 12-bit
// lookup: 13, 14, 15 and two of 16), positions all 5 bits.
Codes long_characters(int np) {
  Codes k;
  k.c.assign(kNC, 0);
  for (char ch = 'a'; ch <= 'p'; ++ch) k.c[static_cast<unsigned char>(ch)] = 6;
  for (char ch = 'q'; ch <= 'z'; ++ch) k.c[static_cast<unsigned char>(ch)] = 7;
  k.c[' '] = 3;
  k.c['\n'] = 3;
  for (int len : {3, 4, 5, 8}) k.c[256 + len - 3] = 5;
  k.c[256 + 16 - 3] = 13;
  k.c['#'] = 14;
  k.c[256 + 100 - 3] = 15;
  k.c[256 + 256 - 3] = 16;
  k.c['@'] = 16;
  k.p.assign(static_cast<std::size_t>(np), 5);
  return k;
}

// Matches short, characters long; positions 1, 2, 3, ... bits, the longest
// np - 1 bits (beyond an 8-bit lookup).
Codes long_positions(int np) {
  Codes k;
  k.c.assign(kNC, 0);
  k.c[' '] = 2;
  for (int len : {3, 4, 5, 8}) k.c[256 + len - 3] = 4;
  for (char ch = 'a'; ch <= 'z'; ++ch) k.c[static_cast<unsigned char>(ch)] = 9;
  k.c[256 + 16 - 3] = 12;
  k.c['#'] = 13;
  k.c['@'] = 11;
  k.c['\n'] = 3;
  k.c[256 + 100 - 3] = 16;
  k.c[256 + 256 - 3] = 16;
  k.p.resize(static_cast<std::size_t>(np));
  for (int j = 0; j < np; ++j) k.p[static_cast<std::size_t>(j)] = j < np - 1 ? j + 1 : np - 1;
  return k;
}

// Every item the same match (of 256 bytes), its position code j of one
// symbol too: the items take only j - 1 bits each.
Codes singles(int j) {
  Codes k;
  k.c_single = 256 + 256 - 3;
  k.p_single = j;
  return k;
}

struct Item {
  int sym;            // < 256: a character; else a match of sym - 253 bytes
  std::size_t dist;   // a match's distance less one
};

struct Block {
  Codes codes;
  std::vector<Item> items;
};

// A code length the way the code-length and position tables hold it.
void put_length(BitWriter& b, int len) {
  if (len < 7) {
    b.put(static_cast<std::uint32_t>(len), 3);
    return;
  }
  b.put(7, 3);
  for (int k = 7; k < len; ++k) b.put(1, 1);
  b.put(0, 1);
}

int position_code(std::size_t dist) {
  int j = 0;
  while ((std::size_t{1} << j) <= dist) ++j;
  return j;
}

std::string write_stream(int dicbit, const std::vector<Block>& blocks) {
  const int np = dicbit + 1;
  const int pbit = dicbit <= 13 ? 4 : 5;
  BitWriter b;
  for (const Block& blk : blocks) {
    b.put(static_cast<std::uint32_t>(blk.items.size() & 0xFFFF), 16);
    // The code-length code: 19 symbols of 5 bits.
    b.put(19, 5);
    for (int i = 0; i < 19; ++i) {
      put_length(b, 5);
      if (i == 2) b.put(0, 2);
    }
    const std::vector<std::uint32_t> pt = canonical(std::vector<int>(19, 5));
    if (blk.codes.c_single >= 0) {
      b.put(0, 9);
      b.put(static_cast<std::uint32_t>(blk.codes.c_single), 9);
    } else {
      int n = kNC;
      while (n > 0 && blk.codes.c[static_cast<std::size_t>(n - 1)] == 0) --n;
      b.put(static_cast<std::uint32_t>(n), 9);
      for (int i = 0; i < n; ++i) {
        const int len = blk.codes.c[static_cast<std::size_t>(i)];
        b.put(pt[static_cast<std::size_t>(len == 0 ? 0 : len + 2)], 5);
      }
    }
    if (blk.codes.p_single >= 0) {
      b.put(0, pbit);
      b.put(static_cast<std::uint32_t>(blk.codes.p_single), pbit);
    } else {
      b.put(static_cast<std::uint32_t>(np), pbit);
      for (int len : blk.codes.p) put_length(b, len);
    }
    const std::vector<std::uint32_t> cc = canonical(blk.codes.c), pc = canonical(blk.codes.p);
    for (const Item& it : blk.items) {
      if (blk.codes.c_single < 0)
        b.put(cc[static_cast<std::size_t>(it.sym)], blk.codes.c[static_cast<std::size_t>(it.sym)]);
      if (it.sym < 256) continue;
      const int j = position_code(it.dist);
      if (blk.codes.p_single < 0) b.put(pc[static_cast<std::size_t>(j)], blk.codes.p[static_cast<std::size_t>(j)]);
      if (j > 1) b.put(static_cast<std::uint32_t>(it.dist - (std::size_t{1} << (j - 1))), j - 1);
    }
  }
  return b.done();
}

// What the items make: a match copies byte by byte, blanks before the
// first byte. `longest` gets where each match of 256 bytes starts.
std::string expected(const std::vector<Block>& blocks, std::vector<std::size_t>* longest = nullptr) {
  std::string out;
  for (const Block& blk : blocks) {
    for (const Item& it : blk.items) {
      if (it.sym == 256 + 256 - 3 && longest) longest->push_back(out.size());
      if (it.sym < 256) {
        out.push_back(static_cast<char>(it.sym));
        continue;
      }
      for (int k = 0; k < it.sym - 253; ++k) {
        const std::size_t back = it.dist + 1;
        out.push_back(out.size() >= back ? out[out.size() - back] : ' ');
      }
    }
  }
  return out;
}

// `n` items drawn from the block's codes: characters, matches of short
// distances (overlapping copies), far ones up to the dictionary's whole
// reach, and ones reaching before the first byte.
void fill(Block& blk, int dicbit, std::size_t n, std::mt19937& rng) {
  const std::size_t reach = std::size_t{1} << dicbit;
  std::vector<int> syms;
  if (blk.codes.c_single >= 0) {
    syms.push_back(blk.codes.c_single);
  } else {
    for (int s = 0; s < kNC; ++s)
      if (blk.codes.c[static_cast<std::size_t>(s)] != 0) syms.push_back(s);
  }
  for (std::size_t i = 0; i < n; ++i) {
    Item it{syms[rng() % syms.size()], 0};
    if (it.sym >= 256) {
      if (blk.codes.p_single >= 0) {
        const int j = blk.codes.p_single;
        it.dist = j == 0 ? 0 : (std::size_t{1} << (j - 1)) + rng() % std::max<std::size_t>(1, std::size_t{1} << (j - 1));
      } else {
        switch (rng() % 4) {
          case 0: it.dist = rng() % 16; break;
          case 1: it.dist = reach - 1 - rng() % 4; break;
          default: it.dist = rng() % reach; break;
        }
      }
    }
    blk.items.push_back(it);
  }
}

struct Method {
  const char* id;
  int dicbit;
  DecodeFn decode;
};
const Method kMethods[] = {{"-lh5-", 13, decode_lh5}, {"-lh6-", 15, decode_lh6}, {"-lh7-", 16, decode_lh7}};

// Blocks of 7 items (the next table starts inside a word), 65536 items (a
// count written as 0), one item, codes of one symbol, then the rest: more
// than a megabyte, written out many times over.
std::vector<Block> sample_blocks(int dicbit, unsigned seed) {
  std::mt19937 rng(seed);
  const int np = dicbit + 1;
  std::vector<Block> blocks;
  auto add = [&](Codes codes, std::size_t n) {
    blocks.push_back({std::move(codes), {}});
    fill(blocks.back(), dicbit, n, rng);
  };
  add(long_characters(np), 7);
  add(long_positions(np), 65536);
  add(long_characters(np), 1);
  add(singles(np - 1), 300);
  add(long_characters(np), 40000);
  add(singles(0), 5);
  add(long_positions(np), 20000);
  return blocks;
}

TEST(StaticHuffmanDecoder, HandWrittenStreamsDecodeToWhatTheirItemsMake) {
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.id);
    const std::vector<Block> blocks = sample_blocks(m.dicbit, 7);
    const std::string packed = write_stream(m.dicbit, blocks);
    std::vector<std::size_t> longest;
    const std::string want = expected(blocks, &longest);
    ASSERT_GT(want.size(), 1u << 20);
    ASSERT_GT(longest.size(), 100u);
    // The whole member, and members that end a few items before the end,
    // at the first byte, and inside a match of 256 bytes (near its start,
    // its end, and where it just fits the member no more).
    std::vector<std::size_t> sizes = {want.size(), want.size() - 1, want.size() - 255, want.size() - 300,
                                      want.size() - 5000, 1};
    for (std::size_t k : {1, 200, 230, 255}) sizes.push_back(longest[longest.size() / 2] + k);
    for (std::size_t size : sizes) {
      SCOPED_TRACE(size);
      StringSource src(packed);
      StringSink out;
      const Error e = m.decode(src, size, out);
      ASSERT_FALSE(e) << e.message;
      ASSERT_EQ(out.data.size(), size);
      EXPECT_TRUE(out.data == want.substr(0, size)) << "first difference at "
          << std::mismatch(out.data.begin(), out.data.end(), want.begin()).first - out.data.begin();
    }
  }
}

// Reads a few bytes at a time, as a slow pipe would hand them over.
class TrickleSource : public ByteSource {
 public:
  TrickleSource(const std::string& s, std::size_t step) : s_(s), step_(step) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    n = std::min({n, step_, s_.size() - pos_});
    std::copy_n(s_.data() + pos_, n, dst);
    pos_ += n;
    return n;
  }

 private:
  const std::string& s_;
  std::size_t step_, pos_ = 0;
};

TEST(StaticHuffmanDecoder, OutputIsTheSameWhateverTheReadSizes) {
  const Method& m = kMethods[0];
  const std::vector<Block> blocks = sample_blocks(m.dicbit, 11);
  const std::string packed = write_stream(m.dicbit, blocks);
  const std::string want = expected(blocks);
  for (std::size_t step : {1, 3, 7, 8, 9, 4093}) {
    SCOPED_TRACE(step);
    TrickleSource src(packed, step);
    StringSink out;
    const Error e = m.decode(src, want.size(), out);
    ASSERT_FALSE(e) << e.message;
    EXPECT_TRUE(out.data == want);
  }
}

// Extracts the one member of an archive held in memory.
Error extract_one(qovrim::test::TempDir& tmp, const std::string& archive, ByteSink* out) {
  const std::string path = tmp.write("m.lzh", archive);
  ArchiveReader ar;
  if (!ar.open(path)) return {ErrorKind::Damaged, ar.error()};
  return ar.extract(0, out);
}

// Counts what it is given, refusing all past `limit` bytes.
class CountSink : public ByteSink {
 public:
  explicit CountSink(std::uint64_t limit = ~std::uint64_t{0}) : limit_(limit) {}
  bool write(const std::uint8_t*, std::size_t n) override {
    count += n;
    return count <= limit_;
  }
  std::uint64_t count = 0;

 private:
  std::uint64_t limit_;
};

// A member whose packed data ends early or is damaged is Damaged: by the
// decoder, or by the CRC of the bytes made.
TEST(StaticHuffmanDecoder, ShortAndDamagedStreamsAreDamaged) {
  qovrim::test::TempDir tmp;
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.id);
    std::mt19937 rng(3);
    std::vector<Block> blocks;
    blocks.push_back({long_characters(m.dicbit + 1), {}});
    fill(blocks.back(), m.dicbit, 3000, rng);
    blocks.push_back({long_positions(m.dicbit + 1), {}});
    fill(blocks.back(), m.dicbit, 3000, rng);
    const std::string packed = write_stream(m.dicbit, blocks);
    const std::string want = expected(blocks);
    StringSink whole;
    ASSERT_FALSE(extract_one(tmp, enc_single_member_archive(m.id, "A.LOG", packed, want), &whole));
    ASSERT_TRUE(whole.data == want);
    for (std::size_t keep : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{40}, packed.size() / 2,
                             packed.size() - 9, packed.size() - 5}) {
      SCOPED_TRACE("cut to " + std::to_string(keep));
      const Error e = extract_one(tmp, enc_single_member_archive(m.id, "A.LOG", packed.substr(0, keep), want), nullptr);
      EXPECT_EQ(e.kind, ErrorKind::Damaged) << e.message;
      // Claiming far more than the data holds, the decoder stops where the
      // data ends (not where the sink gives up).
      const std::string head = packed.substr(0, keep);
      StringSource src(head);
      CountSink out(64u << 20);
      const Error big = m.decode(src, std::uint64_t{1} << 32, out);
      EXPECT_EQ(big.kind, ErrorKind::Damaged);
      EXPECT_NE(big.message, "write error");
      EXPECT_LT(out.count, want.size() + (1u << 20));
    }
    for (int round = 0; round < 40; ++round) {
      std::string bad = packed;
      const std::size_t at = rng() % bad.size();
      bad[at] = static_cast<char>(bad[at] ^ (1 << (rng() % 8)));
      SCOPED_TRACE("bit flipped in byte " + std::to_string(at));
      StringSink out;
      const Error e = extract_one(tmp, enc_single_member_archive(m.id, "A.LOG", bad, want), &out);
      if (e) {
        EXPECT_EQ(e.kind, ErrorKind::Damaged) << e.message;
      } else {
        EXPECT_TRUE(out.data == want);
      }
    }
  }
}

// Every decodable member of the corpus with its packed data flipped, cut
// short (the size claimed far larger), overwritten or garbled to its end:
// each decoder reports the damage or makes exactly the size claimed, and
// stops soon after its data ends.
TEST(Decoders, MutatedCorpusMembersAreReportedOrMakeTheirSize) {
  const std::string dir = corpus_dir();
  const std::vector<ManifestRow> rows = read_manifest(dir);
  if (rows.empty()) GTEST_SKIP() << "no corpus at " << dir;
  std::mt19937 rng(5);
  int members = 0;
  for (const ManifestRow& r : rows) {
    if (r.type != "file" || r.clazz != "normal") continue;
    ArchiveReader ar;
    if (!ar.open(dir + "/" + r.archive) || static_cast<std::size_t>(r.idx) >= ar.members().size()) continue;
    const Member& mb = ar.members()[static_cast<std::size_t>(r.idx)];
    const MethodInfo* method = find_method(mb.method);
    if (method == nullptr || method->decode == nullptr || mb.packed == 0 || mb.packed > (64u << 10) ||
        mb.original > (1u << 20))
      continue;
    File f;
    ASSERT_FALSE(f.open(dir + "/" + r.archive, File::Mode::Read));
    std::string packed(static_cast<std::size_t>(mb.packed), '\0');
    ASSERT_EQ(f.read_at(mb.data_offset, packed.data(), packed.size()), static_cast<long long>(packed.size()));
    ++members;
    SCOPED_TRACE(r.archive + " " + mb.method);
    for (int round = 0; round < 16; ++round) {
      std::string bad = packed;
      const std::size_t at = rng() % bad.size();
      std::uint64_t claimed = mb.original;
      switch (round % 4) {
        case 0:
          for (int k = 0; k < 3; ++k) bad[rng() % bad.size()] ^= static_cast<char>(1 << (rng() % 8));
          break;
        case 1:
          bad.resize(at);
          claimed += 64u << 20;  // and far more than the data can hold
          break;
        case 2:
          std::fill(bad.begin() + static_cast<std::ptrdiff_t>(at),
                    bad.begin() + static_cast<std::ptrdiff_t>(std::min(bad.size(), at + 1 + rng() % 64)),
                    static_cast<char>(round % 8 == 2 ? 0xFF : 0x00));
          break;
        default:
          for (std::size_t k = at; k < bad.size(); ++k) bad[k] = static_cast<char>(rng());
          break;
      }
      StringSource src(bad);
      CountSink out(mb.original + (32u << 20));
      const Error e = method->decode(src, claimed, out);
      if (e) {
        EXPECT_EQ(e.kind, ErrorKind::Damaged) << e.message;
        EXPECT_NE(e.message, "write error") << "round " << round << ": ran on past the data";
      } else {
        EXPECT_EQ(out.count, claimed) << "round " << round;
      }
    }
  }
  EXPECT_GT(members, 50);
}

}  // namespace
