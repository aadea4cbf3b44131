// The -lh5-/-lh6-/-lh7- compressor: round trips through a strict reference
// decoder, streaming independence, the size limit, failures of source and
// sink, and decoding by the other LZH archivers.
#include "lzh/encode/lh_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lzh/encode/enc_huffman.h"
#include "lzh/support/enc_reference_decoder.h"
#include "support/testing.h"
#include "text/cp932.h"

namespace qovrim::lzh {
namespace {

using test::enc_reference_decode;

// Hands out the data `step` bytes at a time (0: all it is asked for), and
// can fail after `fail_at` bytes.
class SteppedSource : public ByteSource {
 public:
  explicit SteppedSource(const std::string& s, std::size_t step = 0, std::size_t fail_at = std::string::npos)
      : s_(s), step_(step), fail_at_(fail_at) {}
  // Bytes before `fail_at` are delivered normally; the failure shows only on the next call. With
  // `fail_at` 200000, reads hand out 200000 bytes in all, then one returns 0 and sets `failed_`.
  // The end of the data also returns 0 but leaves `failed_` clear.
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    if (pos_ >= fail_at_) {
      failed_ = true;
      return 0;
    }
    if (step_ != 0) n = std::min(n, step_);
    // Neither subtraction can wrap: `n` is capped so that `pos_` never passes the string's end,
    // and the check above has already returned when `pos_` reached `fail_at_`.
    n = std::min({n, s_.size() - pos_, fail_at_ - pos_});
    std::memcpy(dst, s_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  // A read of 0 means either the end or a failure, so this is the one way a reader can tell them
  // apart.
  bool failed() const override { return failed_; }

 private:
  // Held by reference, so the string must outlive the source; a temporary passed to the
  // constructor would dangle.
  const std::string& s_;
  std::size_t step_;
  std::size_t fail_at_;
  std::size_t pos_ = 0;
  bool failed_ = false;
};

// Collects what is written, and takes each write whole or not at all. `data` therefore holds
// exactly the accepted bytes, which lets the tests compare its size with the reported packed size
// even after a failure.
class LimitedSink : public ByteSink {
 public:
  explicit LimitedSink(std::size_t fail_after = std::string::npos) : fail_after_(fail_after) {}
  bool write(const std::uint8_t* src, std::size_t n) override {
    // With the default limit, the largest `size_t`, the sum can't be greater and no write is
    // refused.
    if (data.size() + n > fail_after_) return false;
    data.append(reinterpret_cast<const char*>(src), n);
    return true;
  }
  std::string data;

 private:
  std::size_t fail_after_;
};

struct Method {
  const char* name;
  // Base-2 logarithm of the dictionary size: 13 gives 8192 bytes, 15 gives 32768 and 16 gives
  // 65536. The periods in `cases()` sit on and around these sizes.
  int bits;
};
constexpr Method kMethods[] = {{"-lh5-", 13}, {"-lh6-", 15}, {"-lh7-", 16}};

std::string random_bytes(std::size_t n, unsigned seed) {
  // The standard fixes the output of `mt19937` for a given seed, so a failure repeats with the
  // same bytes.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Conference-log-like Shift-JIS text: sentences chosen at random, so that it
// has matches of every length and distance.
std::string sjis_text(std::size_t n, unsigned seed) {
  static const std::vector<std::string> lines = {
      sj::sjis("こんにちは、今日は良い天気ですね。"),
      sj::sjis("会議室のログを整理しました。"),
      sj::sjis("ソ連の表示がおかしい件、了解です。"),  // 0x5C second bytes
      sj::sjis("ｶﾀｶﾅの半角も混ぜておきます。"),
      "00123/00120 ABC12345  Re:test\r\n",
      sj::sjis("　それでは、また。\r\n"),
      sj::sjis("能力表示予定の申請について、詳しくは掲示板をご覧ください。\r\n")};
  std::mt19937 rng(seed);
  std::string s;
  while (s.size() < n) {
    s += lines[rng() % lines.size()];
    // About one line in four is followed by a fresh number, so repeats are broken at irregular
    // places instead of running from line to line.
    if (rng() % 4 == 0) s += std::to_string(rng() % 100000);
  }
  // The cut counts bytes and may split a two-byte character, leaving a lone lead byte at the end.
  // That is fine here, as the text is only compared byte for byte.
  s.resize(n);
  return s;
}

// A random piece repeated at distance `period`.
std::string repeated(std::size_t piece, std::size_t period, std::size_t n, unsigned seed) {
  // A piece shorter than the period is padded with 'x': `repeated(300, 513, ...)` makes 300 random
  // bytes and 213 'x', then the same 513 bytes over and over. `period` must not be 0, or the loop
  // below would append nothing and never end.
  std::string r = random_bytes(piece, seed);
  r.resize(period, 'x');
  std::string s;
  while (s.size() < n) s += r;
  s.resize(n);
  return s;
}

// Literal/length frequencies like the Fibonacci numbers force an optimal
// code far deeper than 16 bits.
std::string fibonacci_literals() {
  std::vector<std::uint64_t> fib = {1, 1};
  while (fib.size() < 24) fib.push_back(fib[fib.size() - 1] + fib[fib.size() - 2]);
  std::string s;
  std::mt19937 rng(7);
  // Each symbol appears fib[k] times, shuffled with random bytes so that
  // three-byte repeats stay rare.
  std::vector<char> pool;
  // The first 20 numbers run from 1 to 6765 and add up to 17710, so the finished string, with a
  // random byte after each pool byte, is 35420 bytes long.
  for (std::size_t k = 0; k < 20; ++k) pool.insert(pool.end(), fib[k], static_cast<char>(k));
  // Unlike the generator, the way `std::shuffle` uses it is left to the library, so the order may
  // differ between platforms while the frequencies stay the same.
  std::shuffle(pool.begin(), pool.end(), rng);
  for (char c : pool) {
    s.push_back(c);
    // These fall in 32 to 231, clear of the symbols 0 to 19, so they don't disturb the Fibonacci
    // counts.
    s.push_back(static_cast<char>(32 + rng() % 200));
  }
  return s;
}

struct Case {
  const char* name;
  // A function rather than a string, so the megabytes of a case exist only while a test uses them.
  std::function<std::string()> make;
};

// Many sizes straddle a boundary. 65535 and 65536 lie at the edge of a block's 16-bit item count.
// Period 8192 is the full -lh5- reach and 8193 is one byte beyond it, so there a repeat of the
// previous period can't be matched; 32768 does the same for -lh6-, and 65535 and 65537 lie on
// either side of the -lh7- reach.
const std::vector<Case>& cases() {
  static const std::vector<Case> all = {
      {"empty", [] { return std::string(); }},
      {"one byte", [] { return std::string("A"); }},
      {"two bytes", [] { return std::string("AB"); }},
      {"three same", [] { return std::string("aaa"); }},
      {"all same 300000", [] { return std::string(300000, '\x20'); }},
      {"all zero 65536", [] { return std::string(65536, '\0'); }},
      {"random 200000 (> 65535 literal codes)", [] { return random_bytes(200000, 1); }},
      {"random 65535", [] { return random_bytes(65535, 2); }},
      {"random 65536", [] { return random_bytes(65536, 3); }},
      {"sjis text 1 MB", [] { return sjis_text(1 << 20, 4); }},
      {"sjis text 32767", [] { return sjis_text(32767, 5); }},
      {"sjis text 32769", [] { return sjis_text(32769, 6); }},
      {"period 8191", [] { return repeated(8191, 8191, 40000, 7); }},
      {"period 8192", [] { return repeated(8192, 8192, 40000, 8); }},
      {"period 8193", [] { return repeated(8193, 8193, 40000, 9); }},
      {"period 32768", [] { return repeated(32768, 32768, 100000, 10); }},
      {"period 65535", [] { return repeated(65535, 65535, 200000, 11); }},
      {"period 65537", [] { return repeated(65537, 65537, 200000, 12); }},
      {"long matches of 256 and 257", [] { return repeated(300, 513, 300000, 13); }},
      {"window slides (2.5 MB mixed)",
       [] { return sjis_text(1 << 20, 14) + random_bytes(300000, 15) + std::string(70000, 'z') + sjis_text(1 << 20, 16); }},
      {"fibonacci literal frequencies", [] { return fibonacci_literals(); }},
  };
  return all;
}

// A `limit` of 0 means no limit. The sink belongs to the caller, so what was written can still be
// examined when encoding fails.
EncodeResult encode(int bits, const std::string& data, LimitedSink& sink, std::size_t step = 0, std::uint64_t limit = 0) {
  SteppedSource src(data, step);
  return encode_lh(bits, src, sink, limit);
}

TEST(LhEncoder, RoundTripsEveryCaseWithEveryMethod) {
  for (const Case& c : cases()) {
    const std::string data = c.make();
    for (const Method& m : kMethods) {
      SCOPED_TRACE(std::string(c.name) + " " + m.name);
      LimitedSink sink;
      const EncodeResult r = encode(m.bits, data, sink);
      ASSERT_TRUE(r.ok()) << r.error.message;
      EXPECT_EQ(r.original, data.size());
      EXPECT_EQ(r.packed, sink.data.size());
      std::string why;
      const auto back = enc_reference_decode(m.bits, sink.data, data.size(), &why);
      ASSERT_TRUE(back.has_value()) << why;
      // Compared inside `EXPECT_TRUE` because `EXPECT_EQ` would print both strings, up to
      // megabytes of binary, on a mismatch.
      EXPECT_TRUE(*back == data) << "decoded data differ";
    }
  }
}

TEST(LhEncoder, CompressesWhatRepeats) {
  const std::string text = sjis_text(1 << 20, 20);
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    LimitedSink same, words;
    ASSERT_TRUE(encode(m.bits, std::string(100000, 'q'), same).ok());
    // A match covers at most 256 bytes, so 100000 equal bytes need about 391 matches; 1000 bytes
    // allow some 20 bits for each, tables included.
    EXPECT_LT(same.data.size(), 1000u);
    ASSERT_TRUE(encode(m.bits, text, words).ok());
    EXPECT_LT(words.data.size(), text.size() / 5);
    // Incompressible data grows by little more than the block headers.
    LimitedSink noise;
    const std::string rnd = random_bytes(100000, 21);
    ASSERT_TRUE(encode(m.bits, rnd, noise).ok());
    // Allows 2% growth: at most 102000 bytes for 100000.
    EXPECT_LT(noise.data.size(), rnd.size() + rnd.size() / 50);
  }
}

TEST(LhEncoder, OutputIsTheSameWhateverTheReadAndBufferSizes) {
  const std::string data = sjis_text(400000, 30) + random_bytes(70000, 31) + sjis_text(300000, 32);
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    LimitedSink whole, again, trickle, odd;
    ASSERT_TRUE(encode(m.bits, data, whole).ok());
    ASSERT_TRUE(encode(m.bits, data, again).ok());
    ASSERT_TRUE(encode(m.bits, data, trickle, 1).ok());
    // 4093 is odd, so successive reads end at shifting offsets instead of lining up with
    // power-of-two buffers.
    ASSERT_TRUE(encode(m.bits, data, odd, 4093).ok());
    EXPECT_TRUE(whole.data == again.data);
    EXPECT_TRUE(whole.data == trickle.data);
    EXPECT_TRUE(whole.data == odd.data);
    // Nor on how much is buffered: the smallest read-ahead slides the
    // window every few kilobytes, and the matches found must not change.
    EncodeTuning t = default_tuning(m.bits);
    t.read_ahead = 1;
    SteppedSource src(data);
    LimitedSink small;
    ASSERT_TRUE(encode_lh_tuned(m.bits, t, src, small).ok());
    EXPECT_TRUE(whole.data == small.data);
  }
}

std::string encoded_on(int bits, const std::string& data, int threads) {
  SteppedSource src(data);
  LimitedSink sink;
  const EncodeResult r = encode_lh(bits, src, sink, 0, threads);
  // `ASSERT_TRUE` can't be used in a function that returns a value. After a failure the caller
  // still gets whatever reached the sink.
  EXPECT_TRUE(r.ok()) << r.error.message;
  return sink.data;
}

TEST(LhEncoder, OutputIsTheSameBytesOnEveryThreadCount) {
  std::vector<std::pair<std::string, std::string>> inputs;
  for (const Case& c : cases()) inputs.emplace_back(c.name, c.make());
  // Many stretches, more than threads, and a last one cut short.
  inputs.emplace_back("3.3 MB mixed", sjis_text(1500000, 70) + random_bytes(600000, 71) + std::string(300000, 'q') +
                                          repeated(300, 513, 900000, 72));
  for (const auto& [name, data] : inputs) {
    for (const Method& m : kMethods) {
      SCOPED_TRACE(name + " " + m.name);
      const std::string one = encoded_on(m.bits, data, 1);
      for (int threads : {2, 4, 8}) EXPECT_TRUE(encoded_on(m.bits, data, threads) == one) << threads << " threads";
      // Decoding the one-thread output is enough, since the others must equal it. Inputs no longer
      // than a stretch are left to the round-trip test, which decodes the same cases.
      if (data.size() > kStretchBytes) {
        std::string why;
        const auto back = enc_reference_decode(m.bits, one, data.size(), &why);
        ASSERT_TRUE(back.has_value()) << why;
        EXPECT_TRUE(*back == data) << "decoded data differ";
      }
    }
  }
}

// Long runs and short periods, where the cheapest-parse methods once lost
// to the lazy -lh5- parse: their matches are longer than the chains reach,
// or run on past the longest length. `peer` is what LHa for UNIX -o7
// writes for the input (0: not recorded).
TEST(LhEncoder, LongRunsCostNoMoreThanTheLazyParse) {
  struct Run {
    const char* name;
    std::function<std::string()> make;
    // A strict upper bound for both -lh6- and -lh7-, not an expected size.
    std::size_t peer;
  };
  const Run runs[] = {
      {"a byte and 256 A, 20000 times",
       [] {
         std::mt19937 rng(80);
         std::string s;
         for (int i = 0; i < 20000; ++i) s += static_cast<char>(rng() & 0xFF) + std::string(256, 'A');
         return s;
       },
       50637},
      {"B and 256 A, 20000 times",
       [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "B" + std::string(256, 'A');
         return s;
       },
       0},
      {"3 MiB of zeros", [] { return std::string(3u << 20, '\0'); }, 1607},
      {"ab 1M times",
       [] {
         std::string s;
         for (int i = 0; i < 1000000; ++i) s += "ab";
         return s;
       },
       1091},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(r.name);
    const std::string data = r.make();
    // The thread count affects only the time taken, as the output must be the same on any number
    // of threads. This size is the yardstick for both methods below.
    const std::size_t lazy = encoded_on(13, data, 4).size();
    for (int bits : {15, 16}) {
      const std::string packed = encoded_on(bits, data, 4);
      // The 24 bytes are slack for small differences, a fixed amount however long the input is.
      EXPECT_LE(packed.size(), lazy + 24) << bits << " bits; -lh5-: " << lazy;
      if (r.peer != 0) {
        EXPECT_LT(packed.size(), r.peer) << bits << " bits";
      }
      std::string why;
      const auto back = enc_reference_decode(bits, packed, data.size(), &why);
      ASSERT_TRUE(back.has_value()) << why;
      EXPECT_TRUE(*back == data) << "decoded data differ";
    }
  }
}

TEST(LhEncoder, StopsWhenThePackedSizeWouldPassTheLimit) {
  const std::string rnd = random_bytes(300000, 40);
  const std::string text = sjis_text(300000, 41);
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    // Incompressible: gives up at the limit and never writes past it.
    LimitedSink stopped;
    // Random bytes don't shrink, so a limit equal to the input's own size is bound to be hit.
    const EncodeResult r = encode(m.bits, rnd, stopped, 0, rnd.size());
    EXPECT_EQ(r.error.kind, ErrorKind::TooLarge);
    EXPECT_FALSE(r.error.message.empty());
    EXPECT_LE(stopped.data.size(), rnd.size());
    // `packed` counts the bytes really written, also when the encoder gives up.
    EXPECT_EQ(r.packed, stopped.data.size());
    // A limit of exactly the packed size passes; one byte less does not.
    LimitedSink full;
    ASSERT_TRUE(encode(m.bits, text, full).ok());
    LimitedSink exact, short_by_one;
    EXPECT_TRUE(encode(m.bits, text, exact, 0, full.data.size()).ok());
    EXPECT_TRUE(exact.data == full.data);
    EXPECT_FALSE(encode(m.bits, text, short_by_one, 0, full.data.size() - 1).ok());
    // A failed run may leave part of a stream in the sink; the test only requires that it is
    // shorter than the full one, so a caller has to discard it.
    EXPECT_LT(short_by_one.data.size(), full.data.size());
  }
}

TEST(LhEncoder, ReportsSourceAndSinkFailures) {
  const std::string text = sjis_text(500000, 50);
  for (const Method& m : kMethods) {
    SCOPED_TRACE(m.name);
    // Fails after 200000 of the 500000 bytes. An encoder that took the read of 0 for the end would
    // report success for a truncated file.
    SteppedSource failing(text, 0, 200000);
    LimitedSink sink;
    const EncodeResult r1 = encode_lh(m.bits, failing, sink);
    EXPECT_EQ(r1.error.kind, ErrorKind::System);
    EXPECT_FALSE(r1.error.message.empty());
    SteppedSource src(text);
    LimitedSink full_disk(1000);
    const EncodeResult r2 = encode_lh(m.bits, src, full_disk);
    EXPECT_EQ(r2.error.kind, ErrorKind::System);
    EXPECT_FALSE(r2.error.message.empty());
  }
  SteppedSource src(text);
  LimitedSink sink;
  // 14 lies between the supported sizes, so a mere range check from 13 to 16 would let it through.
  EXPECT_EQ(encode_lh(14, src, sink).error.kind, ErrorKind::Unsupported);
}

TEST(LhEncoder, CodeLengthsStayWithinTheLimitAndComplete) {
  // Fibonacci weights: the unlimited optimum would be 29 bits deep.
  std::vector<std::uint32_t> freq;
  std::uint32_t a = 1, b = 1;
  for (int i = 0; i < 30; ++i) {
    freq.push_back(a);
    const std::uint32_t c = a + b;
    a = b;
    b = c;
  }
  // An unused symbol at the end: it must get length 0 and stay out of the returned count, hence 30
  // and not 31 below.
  freq.push_back(0);
  std::vector<std::uint8_t> len(freq.size());
  EXPECT_EQ(enc_code_lengths(freq.data(), static_cast<int>(freq.size()), kMaxCodeBits, len.data()), 30);
  // Adds up the share of the code space each length takes, in units of the longest code. The total
  // must be exactly full: more would make codes collide, less would leave bit patterns without a
  // symbol. Lengths 3, 3, 2, 1 fill it: 1/8 + 1/8 + 1/4 + 1/2 = 1.
  std::uint64_t kraft = 0;
  for (std::size_t i = 0; i + 1 < freq.size(); ++i) {
    ASSERT_GE(len[i], 1);
    ASSERT_LE(len[i], kMaxCodeBits);
    kraft += std::uint64_t{1} << (kMaxCodeBits - len[i]);
    // The weights never decrease from one symbol to the next, so the lengths must never increase.
    if (i > 0) {
      EXPECT_LE(len[i], len[i - 1]) << "a more frequent symbol got a longer code";
    }
  }
  EXPECT_EQ(kraft, std::uint64_t{1} << kMaxCodeBits);
  EXPECT_EQ(len.back(), 0);

  // Small cases against known optimal lengths.
  const std::uint32_t f1[] = {1, 1, 2, 4};
  std::uint8_t l1[4];
  enc_code_lengths(f1, 4, kMaxCodeBits, l1);
  // Merging the two lightest each time gives 1+1=2, 2+2=4, 4+4=8, with no other choice on the way,
  // so these lengths are the only optimum.
  EXPECT_EQ(std::vector<int>(l1, l1 + 4), (std::vector<int>{3, 3, 2, 1}));
  const std::uint32_t f2[] = {0, 5, 0};
  std::uint8_t l2[3];
  // With one used symbol only the count is checked. The format has a separate form for such a
  // code, naming the symbol and spending no bits on each item.
  EXPECT_EQ(enc_code_lengths(f2, 3, kMaxCodeBits, l2), 1);
}

// ---- the other archivers ---------------------------------------------------

std::string first_available(std::initializer_list<const char*> names) {
  // The order of the names is the order of preference; an empty result means that none is
  // installed.
  for (const char* n : names)
    if (qovrim::test::run(std::string("command -v ") + n + " >/dev/null 2>&1") == 0) return n;
  return {};
}

TEST(LhEncoder, OtherArchiversExtractWhatItWrites) {
  const std::string seven = first_available({"7zz", "7z"});
  struct Tool {
    std::string name;
    std::string command;  // %A archive, %D folder
  };
  std::vector<Tool> tools;
  if (!first_available({"lhasa"}).empty()) tools.push_back({"lhasa", "lhasa xqfw=%D %A"});
  // 7-Zip wants the folder attached to `-o` without a space.
  if (!seven.empty()) tools.push_back({seven, seven + " e -y -o%D %A"});
  if (!first_available({"bsdtar"}).empty()) tools.push_back({"bsdtar", "bsdtar -xf %A -C %D"});
  if (!first_available({"jlha"}).empty()) tools.push_back({"jlha", "jlha xqfw=%D %A"});
  if (tools.empty()) GTEST_SKIP() << "no other LZH archiver installed";

  const std::vector<std::pair<const char*, std::string>> inputs = {
      {"one byte", "A"},
      {"runs and text", std::string(70000, ' ') + sjis_text(600000, 60) + repeated(300, 513, 100000, 61)},
      {"random", random_bytes(70000, 62)},
  };
  qovrim::test::TempDir tmp("qovrim-lhenc-");
  int n = 0;
  for (const auto& [label, data] : inputs) {
    for (const Method& m : kMethods) {
      LimitedSink sink;
      ASSERT_TRUE(encode(m.bits, data, sink).ok());
      const std::string name = "a" + std::to_string(n++) + ".lzh";
      const std::string archive = tmp.write(name, test::enc_single_member_archive(m.name, "data.bin", sink.data, data));
      for (const Tool& t : tools) {
        SCOPED_TRACE(std::string(label) + " " + m.name + " " + t.name);
        // `n` has already been advanced, so a0.lzh is unpacked into x1 plus the tool's name. A
        // folder for each archive and tool keeps a data.bin left by an earlier run from passing
        // for this one's.
        const std::string dir = tmp.path() + "/x" + std::to_string(n) + t.name;
        ASSERT_EQ(qovrim::test::run("mkdir -p " + dir), 0);
        std::string cmd = t.command;
        // Each command must contain both placeholders, once each: only the first is replaced, and
        // a missing one would make `replace` throw.
        cmd.replace(cmd.find("%D"), 2, dir);
        cmd.replace(cmd.find("%A"), 2, archive);
        // The exit status is ignored; the extracted bytes alone decide.
        qovrim::test::run(cmd + " >/dev/null 2>&1");
        EXPECT_TRUE(qovrim::test::slurp(dir + "/data.bin") == data) << cmd;
      }
      if (!first_available({"lhasa"}).empty()) {
        std::string out;
        qovrim::test::run("lhasa t " + archive + " 2>&1", &out);
        // Matches both "Error" and "error".
        EXPECT_EQ(out.find("rror"), std::string::npos) << out;
      }
    }
  }
}

}  // namespace
}  // namespace qovrim::lzh
