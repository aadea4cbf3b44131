// Any bytes through the compressor and back: compressing twice gives the
// same output, decoding gives the input again, and a level-2 header built
// for them reads back with its fields.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "lzh/format/crc16.h"
#include "lzh/decode/decoder.h"
#include "lzh/format/file_io.h"
#include "lzh/format/header.h"
#include "lzh/encode/lh_encoder.h"

namespace {

using namespace qovrim::lzh;

// Reads unevenly, as a file may.
class UnevenSource : public ByteSource {
 public:
  explicit UnevenSource(const std::string& d) : d_(d) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    // At an odd position a request for 5 bytes becomes 5 / 2 + 1 = 3. The result is at least 1, so
    // a shortened read cannot look like the end of the data.
    if (n > 1 && (pos_ & 1)) n = n / 2 + 1;
    // pos_ never passes the size, so the subtraction cannot wrap; at the end k is 0.
    std::size_t k = n < d_.size() - pos_ ? n : d_.size() - pos_;
    d_.copy(reinterpret_cast<char*>(dst), k, pos_);
    pos_ += k;
    return k;
  }

 private:
  // Held by reference: the string must outlive the source and stay unchanged while it is read.
  const std::string& d_;
  std::size_t pos_ = 0;
};

void check(bool ok) {
  if (!ok) std::abort();
}

void header_round_trip(const std::string& input) {
  static int fd = memfd_create("fuzz-header", 0);
  NewHeader h;
  h.method = "-lh5-";
  h.name = input.substr(0, 200);
  // Replaced byte by byte, so a 0x5C that is the second half of a double-byte character becomes
  // '_' too; the length stays the same.
  for (char& c : h.name)
    if (c == '\0' || c == '/' || c == '\\' || static_cast<unsigned char>(c) == 0xFF || c == '|') c = '_';
  if (h.name.empty() || h.name == "." || h.name == "..") h.name = "x";
  h.original = input.size();
  // No packed data follows the header, so the data offset read back must equal the length of the
  // whole file.
  h.packed = 0;
  h.crc = crc16(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
  h.mtime = 820000000;
  h.wide_sizes = input.size() & 1;
  std::string b = build_level2_header(h);
  // Trouble with the in-memory file ends the check quietly, since it says nothing about the header
  // code.
  if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, b.data(), b.size(), 0) != static_cast<ssize_t>(b.size())) return;
  File f;
  if (f.open("/proc/self/fd/" + std::to_string(fd), File::Mode::Read)) return;
  const auto r = read_header(f, 0, f.size());
  check(r.ok() && r->has_value());
  const Member& m = **r;
  check(m.original == h.original && m.crc == h.crc && m.level == 2);
  check(m.data_offset == b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static const int kBits[] = {13, 15, 16};
  static const char* kIds[] = {"-lh5-", "-lh6-", "-lh7-"};
  // One index picks both tables, which must stay in step: a first byte of 4 gives 1, so 15 bits
  // and -lh6-.
  const int which = data[0] % 3;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);

  StringSink first, second;
  UnevenSource in1(input), in2(input);
  EncodeResult a = encode_lh(kBits[which], in1, first);
  EncodeResult b = encode_lh(kBits[which], in2, second);
  check(a.ok() && b.ok());
  check(first.data == second.data);
  check(a.original == input.size() && a.packed == first.data.size());

  UnevenSource packed(first.data);
  StringSink out;
  const Error d = find_method(kIds[which])->decode(packed, input.size(), out);
  check(d.ok());
  check(out.data == input);

  header_round_trip(input);
  return 0;
}
