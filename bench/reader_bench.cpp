// Measures what the archive reader holds for its member table: opens each
// archive given, then prints its members, the heap the open reader holds
// (malloc's bytes in use, less what was in use before) and that per member,
// the time to open it, and the process's peak resident memory.
//
//   reader_bench ARCHIVE...
//
// It uses only ArchiveReader::open and members().size(), so that the same
// file builds against another revision of the library for a side-by-side
// figure.
#include <malloc.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <vector>

#include "lzh/archive/archive.h"

namespace {

// The heap in use: small blocks and those malloc maps on their own.
std::size_t in_use() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: reader_bench ARCHIVE...\n");
    return 2;
  }
  std::vector<std::unique_ptr<qovrim::lzh::ArchiveReader>> open;
  for (int i = 1; i < argc; ++i) {
    const std::size_t before = in_use();
    const auto t0 = std::chrono::steady_clock::now();
    auto reader = std::make_unique<qovrim::lzh::ArchiveReader>();
    if (!reader->open(std::filesystem::path(argv[i]))) {
      std::fprintf(stderr, "%s: %s\n", argv[i], reader->error().c_str());
      return 1;
    }
    const auto t1 = std::chrono::steady_clock::now();
    const std::size_t held = in_use() - before;
    const std::size_t n = reader->members().size();
    std::printf("%s: %zu members, %zu bytes held, %.1f bytes a member, open %.1f ms\n", argv[i], n, held,
                n ? static_cast<double>(held) / static_cast<double>(n) : 0.0,
                std::chrono::duration<double, std::milli>(t1 - t0).count());
    open.push_back(std::move(reader));  // kept open: the next figure adds to this one
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %ld KB\n", ru.ru_maxrss);
  return 0;
}
