// Measures the LZH compressor: speed, size and peak memory per method.
//
//   lzh_bench measure [-r RUNS] FILE...    each method over each file (in
//                                          memory): median compress and
//                                          extract MB/s and the ratio, then the
//                                          totals over all files
//   lzh_bench pack METHOD IN OUT.lzh       streams IN from disk into a
//                                          one-member archive (for the peers'
//                                          extraction and /usr/bin/time -v)
//   lzh_bench extract [-r RUNS] FILE...    the decoders alone: each file
//                                          compressed once per method, then
//                                          decoded RUNS times in memory (with
//                                          the CRC-16 of the bytes made, as an
//                                          extraction sums it); median MB/s
//                                          of CPU time per method
//   lzh_bench tune METHOD CHAIN NICE LAZY OPTIMAL BLOCK FILE
//                                          one run with explicit settings
// METHOD is -lh5-, -lh6- or -lh7-. Peak memory is the process's ru_maxrss.
// `lzh_bench -j N ...` compresses on N threads (default 1).
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lzh/format/crc16.h"
#include "lzh/decode/decoder.h"
#include "lzh/encode/lh_encoder.h"

namespace {

// Set once by main before a command starts, then handed to every compression.
int g_threads = 1;  // -j N

using qovrim::lzh::ByteSink;
using qovrim::lzh::ByteSource;
using qovrim::lzh::StringSink;
using qovrim::lzh::StringSource;

// Feeds the compressor from an open file, so that `pack` does not hold the input in memory. The
// file is borrowed: pack() opens and closes it.
class FileSource : public ByteSource {
 public:
  explicit FileSource(std::FILE* f) : f_(f) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    const std::size_t got = std::fread(dst, 1, n, f_);
    // A count of 0 means the end or an error, and `failed_` tells them apart. An error after some
    // bytes were read is noted at the next call that gets none, since the stream keeps its error
    // flag.
    if (got == 0 && std::ferror(f_)) failed_ = true;
    return got;
  }
  bool failed() const override { return failed_; }

 private:
  std::FILE* f_;
  bool failed_ = false;
};

// Drops the bytes and adds up their number, so a timed compression pays neither for storing nor
// for writing its output.
class CountingSink : public ByteSink {
 public:
  bool write(const std::uint8_t*, std::size_t n) override {
    size += n;
    return true;
  }
  std::uint64_t size = 0;
};

class FileSink : public ByteSink {
 public:
  explicit FileSink(std::FILE* f) : f_(f) {}
  // A short write, as on a full disk, gives false. The file is borrowed, as in FileSource.
  bool write(const std::uint8_t* src, std::size_t n) override { return std::fwrite(src, 1, n, f_) == n; }

 private:
  std::FILE* f_;
};

// The dictionary size as a power of two: 13 is 8 KiB, 15 is 32 KiB and 16 is 64 KiB. An unknown
// method ends the process with status 2, so callers need no check. pack() calls this before it
// opens OUT, which a wrong method thus leaves untouched.
int dict_bits(const std::string& method) {
  if (method == "-lh5-") return 13;
  if (method == "-lh6-") return 15;
  if (method == "-lh7-") return 16;
  std::fprintf(stderr, "unknown method %s\n", method.c_str());
  std::exit(2);
}

std::string slurp(const char* path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "cannot read %s\n", path);
    std::exit(2);
  }
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The high-water mark of the whole process, which does not fall when memory is freed. It covers
// everything done up to the call, not the last method alone. Linux gives it in KB.
long peak_kb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// Source that also sums the CRC-16 of what it hands out.
class CrcSource : public ByteSource {
 public:
  explicit CrcSource(ByteSource& in) : in_(in) {}
  // The sum covers the bytes handed out so far, so `crc` is that of the whole input once the
  // compressor has read to the end. The wrapped source is held by reference and must outlive this
  // one.
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    const std::size_t got = in_.read(dst, n);
    crc = qovrim::lzh::crc16_update(crc, dst, got);
    return got;
  }
  bool failed() const override { return in_.failed(); }
  std::uint16_t crc = 0;

 private:
  ByteSource& in_;
};

// CPU time of this thread: steadier than wall time on a shared machine.
double cpu_seconds() {
  // A single reading means nothing by itself; callers subtract two. The clock counts the calling
  // thread, so work done on other threads is not in it.
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
// A second result of run_once(), overwritten by every call: tune() must pick it up before the next
// run.
double last_cpu = 0;

// Compresses `data` once from memory and returns the wall time in seconds; the packed size goes to
// `packed` and the CPU time to `last_cpu`. A failed compression ends the process with status 1, so
// a caller never sees a time without a result.
double run_once(int bits, const qovrim::lzh::EncodeTuning& t, const std::string& data, std::uint64_t& packed) {
  StringSource src(data);
  CountingSink sink;
  const double c0 = cpu_seconds();
  const auto t0 = std::chrono::steady_clock::now();
  // A copy, because the caller's settings are const and the thread count comes from -j.
  qovrim::lzh::EncodeTuning tt = t;
  tt.threads = g_threads;
  const auto r = qovrim::lzh::encode_lh_tuned(bits, tt, src, sink);
  const auto t1 = std::chrono::steady_clock::now();
  last_cpu = cpu_seconds() - c0;
  if (!r.ok()) {
    std::fprintf(stderr, "compression failed: %s\n", r.error.message.c_str());
    std::exit(1);
  }
  packed = r.packed;
  return std::chrono::duration<double>(t1 - t0).count();
}

// Takes the values of dict_bits(); what is neither 13 nor 15 is taken as -lh7-.
qovrim::lzh::DecodeFn decoder_for(int bits) {
  return bits == 13 ? qovrim::lzh::decode_lh5 : bits == 15 ? qovrim::lzh::decode_lh6 : qovrim::lzh::decode_lh7;
}

// Sorts its own copy, so the caller's list keeps its order. An even count gives the upper of the
// two middle values: 1, 2, 3, 4 gives 3. The list must not be empty, which the callers ensure with
// at least one run.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// `argv` starts behind the command word. For each file and method this times the compression,
// makes the packed stream once more to keep it, then times the decoder on that stream and compares
// the bytes with the input.
int measure(int argc, char** argv) {
  int runs = 5;
  int i = 0;
  if (i + 1 < argc && std::strcmp(argv[i], "-r") == 0) {
    // atoi gives 0 for a word that is no number, which becomes one run.
    runs = std::max(1, std::atoi(argv[i + 1]));
    i += 2;
  }
  // One entry per method, found by position: the loop that fills them and the loop that prints
  // them must list the methods in the same order.
  struct Total {
    std::uint64_t original = 0, packed = 0;
    double ctime = 0, dtime = 0;
  } total[3];
  const int first = i;
  std::printf("%-40s %-6s %10s %10s %8s %11s %11s\n", "file", "method", "original", "packed", "ratio", "compr MB/s",
              "extr MB/s");
  for (; i < argc; ++i) {
    const std::string data = slurp(argv[i]);
    int k = 0;
    for (const char* m : {"-lh5-", "-lh6-", "-lh7-"}) {
      const int bits = dict_bits(m);
      std::vector<double> ct, dt;
      std::uint64_t packed = 0;
      for (int r = 0; r < runs; ++r) ct.push_back(run_once(bits, qovrim::lzh::default_tuning(bits), data, packed));
      // Extraction of the same stream by the library's decoder.
      StringSink stream;
      {
        StringSource src(data);
        // The timed runs above only counted their output, so the stream is made again here,
        // outside any timing.
        qovrim::lzh::encode_lh(bits, src, stream, 0, g_threads);
      }
      for (int r = 0; r < runs; ++r) {
        StringSource src(stream.data);
        StringSink back;
        // Reserved before the clock starts, so that growing the string is not measured as
        // decoding.
        back.data.reserve(data.size());
        const auto t0 = std::chrono::steady_clock::now();
        const auto d = decoder_for(bits)(src, data.size(), back);
        const auto t1 = std::chrono::steady_clock::now();
        // The decoder's own error comes first, then a full comparison. One bad run ends the
        // command without totals.
        if (d || back.data != data) {
          std::fprintf(stderr, "%s: %s round trip failed: %s\n", argv[i], m, d.message.c_str());
          return 1;
        }
        dt.push_back(std::chrono::duration<double>(t1 - t0).count());
      }
      const double c = median(ct), d = median(dt);
      total[k].original += data.size();
      total[k].packed += packed;
      // Medians are added up, so the last rows divide all bytes by all time. Two files of 10 MB
      // taking 1 s and 4 s give 20 / 5 = 4 MB/s, not the 6.25 that a mean of the two speeds would
      // give.
      total[k].ctime += c;
      total[k].dtime += d;
      ++k;
      // One file gets its rows alone, two to four files get rows and totals, and five or more get
      // the totals alone. `first` leaves the -r words out of the count.
      if (argc - first <= 4)
        std::printf("%-40s %-6s %10zu %10llu %7.2f%% %11.2f %11.2f\n", argv[i], m, data.size(),
                    static_cast<unsigned long long>(packed),
                    100.0 * static_cast<double>(packed) / static_cast<double>(data.size()),
                    static_cast<double>(data.size()) / 1e6 / c, static_cast<double>(data.size()) / 1e6 / d);
    }
  }
  if (argc - first > 1) {
    int k = 0;
    for (const char* m : {"-lh5-", "-lh6-", "-lh7-"}) {
      const Total& t = total[k++];
      std::printf("%-40s %-6s %10llu %10llu %7.2f%% %11.2f %11.2f\n", "(all files)", m,
                  static_cast<unsigned long long>(t.original), static_cast<unsigned long long>(t.packed),
                  100.0 * static_cast<double>(t.packed) / static_cast<double>(t.original),
                  static_cast<double>(t.original) / 1e6 / t.ctime, static_cast<double>(t.original) / 1e6 / t.dtime);
    }
  }
  std::printf("peak memory of this process (inputs and outputs held in memory): %ld KB\n", peak_kb());
  return 0;
}

// Sums the CRC-16 of what it is given into a buffer that is reused.
class CrcOnlySink : public ByteSink {
 public:
  // No byte is kept. The checksum and the size together take the place of the byte comparison that
  // measure() makes, so storing the output does not weigh on the decoder's time.
  bool write(const std::uint8_t* src, std::size_t n) override {
    crc = qovrim::lzh::crc16_update(crc, src, n);
    size += n;
    return true;
  }
  std::uint16_t crc = 0;
  std::uint64_t size = 0;
};

// Decoding alone: the compression lies outside the timed part, and the time is the CPU time of
// this thread instead of wall time. As in measure(), the medians of all files are added up per
// method.
int extract(int argc, char** argv) {
  int runs = 9;
  int i = 0;
  if (i + 1 < argc && std::strcmp(argv[i], "-r") == 0) {
    runs = std::max(1, std::atoi(argv[i + 1]));
    i += 2;
  }
  std::uint64_t original = 0;
  double cpu[3] = {0, 0, 0};
  for (; i < argc; ++i) {
    const std::string data = slurp(argv[i]);
    // Summed once from the input, as the value every decoded copy has to reach.
    const std::uint16_t want = qovrim::lzh::crc16(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    original += data.size();
    int k = 0;
    for (const char* m : {"-lh5-", "-lh6-", "-lh7-"}) {
      const int bits = dict_bits(m);
      StringSink stream;
      {
        StringSource src(data);
        qovrim::lzh::encode_lh(bits, src, stream, 0, g_threads);
      }
      std::vector<double> t;
      for (int r = 0; r < runs; ++r) {
        StringSource src(stream.data);
        CrcOnlySink back;
        const double c0 = cpu_seconds();
        const auto d = decoder_for(bits)(src, data.size(), back);
        // The reading is taken before the result is checked, so the check is not timed.
        t.push_back(cpu_seconds() - c0);
        if (d || back.crc != want || back.size != data.size()) {
          std::fprintf(stderr, "%s: %s round trip failed: %s\n", argv[i], m, d.message.c_str());
          return 1;
        }
      }
      cpu[k++] += median(t);
    }
  }
  std::printf("%-6s %12s %16s\n", "method", "original", "extr MB/s (CPU)");
  int k = 0;
  // `k` appears in one argument alone, so the order in which the arguments are evaluated does not
  // matter.
  for (const char* m : {"-lh5-", "-lh6-", "-lh7-"})
    std::printf("%-6s %12llu %16.1f\n", m, static_cast<unsigned long long>(original),
                static_cast<double>(original) / 1e6 / cpu[k++]);
  return 0;
}

// Writes room for the header, then the compressed data, then the end mark, and at last goes back
// to fill in the header, because the packed size and the CRC are known only after the data has
// gone through.
int pack(const std::string& method, const char* in_path, const char* out_path) {
  const int bits = dict_bits(method);
  std::FILE* in = std::fopen(in_path, "rb");
  std::FILE* out = std::fopen(out_path, "wb");
  if (!in || !out) {
    std::fprintf(stderr, "cannot open files\n");
    return 2;
  }
  // Level-0 header written with placeholder sizes, fixed up afterwards.
  const char* base = std::strrchr(in_path, '/');
  std::string name = base ? base + 1 : in_path;
  // The header's length is stored in one byte. With 22 fixed bytes, a name of 200 makes 222, which
  // fits below 256.
  if (name.size() > 200) name.resize(200);
  const std::size_t header_at = 0;
  // Two bytes for length and checksum, 22 fixed ones and the name. This must equal what is written
  // at the end, or the header would run into the data or leave a gap: `a.txt` takes 2 + 22 + 5 =
  // 29 bytes.
  std::vector<std::uint8_t> hdr(2 + 22 + name.size());
  std::fwrite(hdr.data(), 1, hdr.size(), out);
  FileSource fsrc(in);
  // The CRC in the header is that of the original bytes, so the sum is taken on the input side.
  CrcSource src(fsrc);
  FileSink sink(out);
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = qovrim::lzh::encode_lh(bits, src, sink, 0, g_threads);
  const auto t1 = std::chrono::steady_clock::now();
  if (!r.ok()) {
    std::fprintf(stderr, "compression failed: %s\n", r.error.message.c_str());
    return 1;
  }
  // A header length of 0 marks the end of the archive. It is written while the file still stands
  // behind the data, before the seek back.
  std::fputc(0, out);
  // method(5) packed(4) original(4) time(2) date(2) attr(1) level(1) namelen(1) name crc(2)
  std::vector<std::uint8_t> b;
  b.insert(b.end(), method.begin(), method.end());
  // Lowest byte first, as for all numbers in this header: 0x1234 is stored as 34 12 00 00.
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(r.packed >> (8 * k)));
  for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(r.original >> (8 * k)));
  // An MS-DOS date: years since 1980 from bit 9, the month from bit 5, then the day. 1 January
  // 2020 is 40 * 512 + 32 + 1 = 0x5021, stored as 21 50. Being fixed, it keeps the archive's bytes
  // independent of the clock.
  const unsigned date = ((2020 - 1980) << 9) | (1 << 5) | 1;
  b.push_back(0);
  b.push_back(0);
  b.push_back(static_cast<std::uint8_t>(date));
  b.push_back(static_cast<std::uint8_t>(date >> 8));
  b.push_back(0x20);
  b.push_back(0);
  b.push_back(static_cast<std::uint8_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(static_cast<std::uint8_t>(src.crc));
  b.push_back(static_cast<std::uint8_t>(src.crc >> 8));
  // The checksum is the low byte of the sum of everything behind the first two bytes, so it can be
  // taken only when `b` is complete. A sum of 0x5A3 gives A3.
  unsigned sum = 0;
  for (auto c : b) sum += c;
  std::fseek(out, static_cast<long>(header_at), SEEK_SET);
  // The length leaves out itself and the checksum byte: 27 for the 29 bytes of the `a.txt`
  // example.
  std::fputc(static_cast<int>(b.size()), out);
  std::fputc(static_cast<int>(sum & 0xFF), out);
  std::fwrite(b.data(), 1, b.size(), out);
  std::fclose(out);
  std::fclose(in);
  const double s = std::chrono::duration<double>(t1 - t0).count();
  std::printf("%s %s: %llu -> %llu bytes (%.2f%%), %.2f MB/s, peak %ld KB\n", method.c_str(), in_path,
              static_cast<unsigned long long>(r.original), static_cast<unsigned long long>(r.packed),
              r.original ? 100.0 * static_cast<double>(r.packed) / static_cast<double>(r.original) : 0.0,
              static_cast<double>(r.original) / 1e6 / s, peak_kb());
  return 0;
}

// `argv` holds the seven words from METHOD to FILE; main has checked their number.
int tune(char** argv) {
  const int bits = dict_bits(argv[0]);
  qovrim::lzh::EncodeTuning t;
  t.max_chain = std::atoi(argv[1]);
  t.nice_length = std::atoi(argv[2]);
  t.lazy_length = std::atoi(argv[3]);
  t.optimal = std::atoi(argv[4]) != 0;
  t.block_bytes = std::atoi(argv[5]);
  const std::string data = slurp(argv[6]);
  std::vector<double> times, cpu;
  std::uint64_t packed = 0;
  for (int k = 0; k < 7; ++k) {
    times.push_back(run_once(bits, t, data, packed));
    cpu.push_back(last_cpu);
  }
  // The fastest run is reported, not the median. The two lists are sorted apart, so the best wall
  // time and the best CPU time may come from different runs.
  std::sort(times.begin(), times.end());
  std::sort(cpu.begin(), cpu.end());
  std::printf("%s chain %d nice %d lazy %d opt %d block %d: %.3f%% %.2f MB/s (best wall), %.2f MB/s (best CPU time)\n",
              argv[0], t.max_chain, t.nice_length, t.lazy_length, t.optimal ? 1 : 0, t.block_bytes,
              100.0 * static_cast<double>(packed) / static_cast<double>(data.size()),
              static_cast<double>(data.size()) / 1e6 / times[0], static_cast<double>(data.size()) / 1e6 / cpu[0]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Read here alone, so -j must stand before the command word.
  if (argc >= 3 && std::strcmp(argv[1], "-j") == 0) {
    g_threads = std::max(1, std::atoi(argv[2]));
    argc -= 2;
    argv += 2;
    // Puts the program name back in front of the shifted list. `lzh_bench -j 4 measure F` becomes
    // `lzh_bench measure F` with argc 3, and the tests below need not know about -j.
    argv[0] = argv[-2];
  }
  if (argc >= 3 && std::strcmp(argv[1], "measure") == 0) return measure(argc - 2, argv + 2);
  if (argc >= 3 && std::strcmp(argv[1], "extract") == 0) return extract(argc - 2, argv + 2);
  // `pack` and `tune` need their exact number of words, as they index them without a check. Any
  // other count falls through to the usage text and status 2.
  if (argc == 5 && std::strcmp(argv[1], "pack") == 0) return pack(argv[2], argv[3], argv[4]);
  if (argc == 9 && std::strcmp(argv[1], "tune") == 0) return tune(argv + 2);
  std::fprintf(stderr,
               "usage: lzh_bench measure [-r RUNS] FILE...\n"
               "       lzh_bench extract [-r RUNS] FILE...\n"
               "       lzh_bench pack -lh5-|-lh6-|-lh7- IN OUT.lzh\n"
               "       lzh_bench tune METHOD CHAIN NICE LAZY OPTIMAL BLOCK FILE\n");
  return 2;
}
