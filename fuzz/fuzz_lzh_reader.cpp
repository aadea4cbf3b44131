// Any bytes as an archive: headers are read, every member is listed and
// decoded (output capped), and paths are checked for extraction. Also the
// bytes as the packed data of each method. Must never crash, hang or grow.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "lzh/archive/archive.h"
#include "lzh/decode/decoder.h"
#include "lzh/archive/extract.h"
#include "lzh/archive/listing.h"
#include "lzh/api/operations.h"

namespace {

using namespace qovrim::lzh;

class CappedSink : public ByteSink {
 public:
  bool write(const std::uint8_t*, std::size_t n) override {
    total_ += n;
    return total_ <= (4u << 20);
  }

 private:
  std::uint64_t total_ = 0;
};

class BytesSource : public ByteSource {
 public:
  BytesSource(const std::uint8_t* d, std::size_t n) : d_(d), n_(n) {}
  std::size_t read(std::uint8_t* dst, std::size_t n) override {
    std::size_t k = n < n_ - pos_ ? n : n_ - pos_;
    for (std::size_t i = 0; i < k; ++i) dst[i] = d_[pos_ + i];
    pos_ += k;
    return k;
  }

 private:
  const std::uint8_t* d_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

int archive_fd() {
  static int fd = memfd_create("fuzz-archive", 0);
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  int fd = archive_fd();
  if (fd < 0 || ftruncate(fd, 0) != 0) return 0;
  if (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
  ArchiveReader reader;
  reader.open("/proc/self/fd/" + std::to_string(fd));
  (void)short_listing(reader);
  (void)verbose_listing(reader);
  for (std::size_t i = 0; i < reader.members().size() && i < 64; ++i) {
    const Member& m = reader.members()[i];
    (void)unsafe_path_reason(m, true);
    (void)find_members(reader, m.name);
    CappedSink sink;
    std::string why;
    reader.extract(i, &sink, why);
  }
  if (size > 1) {
    static const char* kMethods[] = {"-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-", "-lh0-"};
    const MethodInfo* m = find_method(kMethods[data[0] % 8]);
    BytesSource in(data + 1, size - 1);
    CappedSink sink;
    m->decode(in, 1u << 16, sink);
  }
  return 0;
}
