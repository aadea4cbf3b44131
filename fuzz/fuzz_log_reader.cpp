// Any bytes as a log in the viewer: every page indexed and its reply tree
// built, every message read back, a word searched through the page, and the
// plain reading of mail logs. The first byte picks the kind of log and the
// search word's length. The tree shows every message of the page once.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "viewer/log_index.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qovrim;
  if (size < 1) return 0;
  const int kind = data[0] % 3;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string path = fuzz::memory_file(0, bytes);
  viewer::LogReader reader(path, kind);
  if (kind == viewer::KIND_PLAIN) {
    std::vector<std::string> lines;
    reader.READ_PLAIN(lines);
    return 0;
  }
  const std::string word(bytes.substr(0, 1 + (data[0] >> 2) % 4));
  for (int page = 0; page < 4; ++page) {
    if (reader.READ_PAGE() != viewer::LogReader::Status::Ok) break;
    std::vector<bool> shown(static_cast<std::size_t>(reader.MESCOUNT) + 1, false);
    for (const auto& row : reader.tree)
      if (row.data < 1 || row.data > reader.MESCOUNT || shown[static_cast<std::size_t>(row.data)]) std::abort();
      else shown[static_cast<std::size_t>(row.data)] = true;
    if (reader.tree.size() != static_cast<std::size_t>(reader.MESCOUNT)) std::abort();
    std::vector<std::string> lines;
    for (int k = 1; k <= reader.MESCOUNT && k <= 64; ++k) reader.SHOW_MESSAGE(k, lines);
    (void)reader.SHOW_MESSAGE(reader.MESCOUNT + 1, lines);
    (void)reader.SHOW_MESSAGE(0, lines);
    reader.SEARCHFROM = 1;
    viewer::LogReader::Hit hit;
    for (int n = 0; n < 8 && reader.FIND_WORD(word, hit) == viewer::LogReader::Status::Ok && hit.found; ++n) {
    }
    if (!reader.page_enabled || !reader.next_caption) break;
  }
  return 0;
}
