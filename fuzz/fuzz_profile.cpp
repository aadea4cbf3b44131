// Any bytes as the settings file QOVRIM.INI: keys read as numbers and
// texts, and a key written into it. A text read is never longer than the
// limit; a key written reads back, and a key of another section keeps its
// value.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "settings/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qovrim::settings;
  const std::string_view ini(reinterpret_cast<const char*>(data), size);
  static const char* kKeys[][2] = {{"LOGDIR", "DIR"}, {"logdir", "Dir"}, {"FONT", "SIZE"}, {"", ""}, {"A", "B"}};
  for (const auto& k : kKeys) {
    (void)read_int_from(ini, k[0], k[1], -7);
    if (read_text_from(ini, k[0], k[1], "none").size() > kTextLimit) std::abort();
  }
  const std::string before = read_text_from(ini, "FONT", "SIZE", "none");
  const std::string written = write_text_into(ini, "LOGDIR", "DIR", "C:\\LOG");
  if (read_text_from(written, "LOGDIR", "DIR", "none") != "C:\\LOG") std::abort();
  if (read_text_from(written, "FONT", "SIZE", "none") != before) std::abort();
  return 0;
}
