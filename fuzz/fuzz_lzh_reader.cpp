// Any bytes as an archive: headers are read, every member is listed and
// decoded (output capped), and paths are checked for extraction. Also the
// bytes as the packed data of each method. Must never crash, hang or grow.
//
// Output is capped: 64 KiB per member, 256 KiB for all members of one input,
// and 4 KiB for the bytes decoded as a method's data. Members declared at
// megabytes would otherwise be decoded to their size at every execution,
// a few hundred executions a second, while everything the decoders do
// (every table, every code, the end of the data, the check of the sum) is
// reached with far less output.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "lzh/archive/archive.h"
#include "lzh/decode/decoder.h"
#include "lzh/archive/extract.h"
#include "lzh/archive/listing.h"
#include "lzh/api/operations.h"
#include "lzh/format/stream.h"

namespace {

using namespace qovrim::lzh;

constexpr std::uint64_t kMemberOutputCap = 64u << 10;
constexpr std::uint64_t kInputOutputCap = 256u << 10;
constexpr std::uint64_t kMethodDataOutput = 4u << 10;

// Takes output up to its own cap and what is left of a budget shared by
// the sinks of one input.
class CappedSink : public ByteSink {
 public:
  CappedSink(std::uint64_t cap, std::uint64_t& budget) : cap_(cap), budget_(budget) {}
  bool write(const std::uint8_t*, std::size_t n) override {
    total_ += n;
    if (n > budget_) budget_ = 0;
    if (total_ > cap_ || budget_ == 0) return false;
    budget_ -= n;
    return true;
  }

 private:
  std::uint64_t cap_;
  std::uint64_t& budget_;
  std::uint64_t total_ = 0;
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
  std::uint64_t budget = kInputOutputCap;
  // Once the budget is spent, further members would only run the same code
  // again: they are listed and checked, not decoded.
  for (std::size_t i = 0; i < reader.members().size() && i < 64; ++i) {
    const Member& m = reader.members()[i];
    ignore_error(unsafe_path_reason(m, true));  // only run: a fault shows as a crash
    (void)find_members(reader, m.name);
    if (budget == 0) continue;
    CappedSink sink(kMemberOutputCap, budget);
    ignore_error(reader.extract(i, &sink));  // a damaged member is an answer too
  }
  if (size > 1) {
    static const char* kMethods[] = {"-lh1-", "-lh4-", "-lh5-", "-lh6-", "-lh7-", "-lzs-", "-lz5-", "-lh0-"};
    const MethodInfo* m = find_method(kMethods[data[0] % 8]);
    StringSource in(std::string_view(reinterpret_cast<const char*>(data + 1), size - 1));
    std::uint64_t unlimited = kMethodDataOutput;
    CappedSink sink(kMethodDataOutput, unlimited);
    ignore_error(m->decode(in, kMethodDataOutput, sink));  // any answer will do: a fault shows as a crash
  }
  return 0;
}
