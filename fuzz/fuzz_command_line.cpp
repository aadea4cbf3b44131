// Any bytes as an archiver command line: split into words and parsed as the
// callers' commands. Quotes only group words: no word holds one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lzh/api/command_line.h"

namespace {

void check(const std::vector<std::string>& words) {
  for (const auto& w : words)
    if (w.find('"') != std::string::npos) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qovrim::lzh;
  const std::string line(reinterpret_cast<const char*>(data), size);
  check(split_words(line));
  for (const char* verb : {"", "a ", "e ", "l "}) {
    ParsedCommand c = parse_command(verb + line);
    check(c.words);
    for (char ch : c.verb)
      if (ch >= 'A' && ch <= 'Z') std::abort();
  }
  return 0;
}
