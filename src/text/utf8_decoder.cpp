#include "text/utf8_decoder.h"

#include <iconv.h>

#include <cerrno>

#include "text/cp932.h"

namespace qovrim::sj {

namespace {
constexpr const char* kReplacement = "\xEF\xBF\xBD";  // U+FFFD
iconv_t handle(void* p) { return static_cast<iconv_t>(p); }
}  // namespace

Utf8Decoder::Utf8Decoder() : cd_(iconv_open("UTF-8", "CP932")) {}

Utf8Decoder::~Utf8Decoder() {
  if (handle(cd_) != reinterpret_cast<iconv_t>(-1)) iconv_close(handle(cd_));
}

std::size_t Utf8Decoder::append(std::string_view cp932, std::string& out, std::vector<std::size_t>* bad) {
  std::size_t replaced = 0;
  if (handle(cd_) == reinterpret_cast<iconv_t>(-1)) {
    // No converter: ASCII passes, everything else is reported.
    for (std::size_t i = 0; i < cp932.size(); ++i) {
      unsigned char b = static_cast<unsigned char>(cp932[i]);
      if (b < 0x80) {
        out += static_cast<char>(b);
      } else {
        ++replaced;
        if (bad) bad->push_back(i);
        out += kReplacement;
        i += char_bytes(cp932, i) - 1;
      }
    }
    return replaced;
  }
  std::size_t done = 0;
  while (done < cp932.size()) {
    std::size_t base = out.size();
    out.resize(base + (cp932.size() - done) * 3 + 8);
    char* inp = const_cast<char*>(cp932.data() + done);
    std::size_t inleft = cp932.size() - done;
    char* outp = out.data() + base;
    std::size_t outleft = out.size() - base;
    std::size_t rc = iconv(handle(cd_), &inp, &inleft, &outp, &outleft);
    int err = errno;
    out.resize(static_cast<std::size_t>(outp - out.data()));
    done = static_cast<std::size_t>(inp - cp932.data());
    if (rc != static_cast<std::size_t>(-1)) break;
    if (err == E2BIG) continue;
    // EILSEQ or EINVAL: the character at `done` has no mapping (or is cut
    // at the end). Replace it whole, a lead byte with the trail byte that
    // belongs to it, so its trail byte is not read as a character.
    iconv(handle(cd_), nullptr, nullptr, nullptr, nullptr);
    ++replaced;
    if (bad) bad->push_back(done);
    out += kReplacement;
    done += char_bytes(cp932, done);
  }
  return replaced;
}

}  // namespace qovrim::sj
