// Any bytes as the run history QOVRIM.LOG: the run table and the lines of
// every run. The lines of all runs together are the file's lines after the
// first header, in order.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/history.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qovrim;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::memory_file(0, bytes);
  const engine::HistoryTable table = engine::LOAD_HISTORY(path);
  if (!table.ok()) std::abort();
  const auto lines = engine::split_lines(bytes);
  std::size_t next = table.runs.empty() ? lines.size() : static_cast<std::size_t>(table.runs[0].START);
  for (const auto& run : table.runs) {
    if (static_cast<std::size_t>(run.START) != next || run.SPAN < 1) std::abort();
    if (!engine::is_header_line(lines[next])) std::abort();
    if (lines[next].compare(0, run.header.size(), run.header) != 0) std::abort();
    ++next;
    for (const auto& line : engine::RUN_LINES(path, run))
      if (next >= lines.size() || line != lines[next++]) std::abort();
  }
  if (next != lines.size()) std::abort();
  return 0;
}
