// Any bytes as an archiver command line: split into words and parsed as the
// callers' commands. A quote opens only at the start of a word and closes
// only before a blank or the end, so a quote inside a name stays in it; every
// word the callers could have quoted whole comes back alone when quoted as
// the callers quote paths.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "lzh/api/command_line.h"
#include "lzh/api/lha_api.h"

namespace {

void check(const std::vector<std::string>& words) {
  using namespace qovrim::lzh;
  for (const auto& w : words) {
    // A word that starts or ends with a quote, or holds one before a blank,
    // is no path a caller quotes whole.
    if (w.empty() || w.front() == '"' || w.back() == '"' || w.find("\" ") != std::string::npos ||
        w.find("\"\t") != std::string::npos)
      continue;
    const auto back = split_words(lha_quote(w));
    if (back.size() != 1 || back[0] != w) std::abort();
  }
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
