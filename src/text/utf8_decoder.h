// CP932 to UTF-8 for text that leaves the program (exports): one converter
// kept open for a whole run, and bytes that Microsoft's table cannot map
// replaced by U+FFFD instead of failing, each replacement reported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qovrim::sj {

class Utf8Decoder {
 public:
  Utf8Decoder();
  ~Utf8Decoder();
  Utf8Decoder(const Utf8Decoder&) = delete;
  Utf8Decoder& operator=(const Utf8Decoder&) = delete;

  // Appends the UTF-8 form of `cp932` to `out`. A character without a
  // mapping (one byte, or a lead byte with its trail byte) becomes one
  // U+FFFD. Returns how many were replaced; `bad` (when not null) gets the
  // byte offset in `cp932` of each of them appended.
  std::size_t append(std::string_view cp932, std::string& out, std::vector<std::size_t>* bad = nullptr);

 private:
  void* cd_;
};

}  // namespace qovrim::sj
