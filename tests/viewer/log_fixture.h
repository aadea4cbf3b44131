// Small forum and HP logs built message by message for the viewer's tests.
// Texts are given in UTF-8 and written as CP932 with CR LF line ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "text/cp932.h"

namespace qovrim::test {

class LogBuilder {
 public:
  // Any lines (text before the first header, decoys...).
  LogBuilder& line(const std::string& utf8) {
    bytes_ += sj::sjis(utf8) + "\r\n";
    return *this;
  }
  // A forum message: header "NUM/COUNT ID  handle title", date line with an
  // optional "REFへのコメント", a blank line and the body lines.
  LogBuilder& forum(const std::string& num, const std::string& count, const std::string& title,
                    const std::string& ref = {}, const std::vector<std::string>& body = {"本文です。"}) {
    offsets_.push_back(bytes_.size() + 1);
    headers_.push_back(num + "/" + count + " ABC01234  山田太郎         " + title);
    line(headers_.back());
    line("(01)   96/06/01 21:05  " + (ref.empty() ? std::string() : ref + "へのコメント"));
    line("");
    for (const auto& b : body) line(b);
    return *this;
  }
  // An HP message: "NNN ID  handle [yy/mm/dd hh:mm]", a title line, a blank line, the body.
  LogBuilder& hp(const std::string& num, const std::string& title, const std::vector<std::string>& body = {"ＨＰの本文"}) {
    offsets_.push_back(bytes_.size() + 1);
    headers_.push_back(num + " ABC01234  鈴木花子 [96/05/10 21:05]");
    line(headers_.back());
    line(title);
    line("");
    for (const auto& b : body) line(b);
    return *this;
  }
  const std::string& bytes() const { return bytes_; }
  // 1-based byte position of each message's header line.
  const std::vector<std::uint64_t>& offsets() const { return offsets_; }
  // Header lines as written (UTF-8).
  const std::vector<std::string>& headers() const { return headers_; }

 private:
  std::string bytes_;
  std::vector<std::uint64_t> offsets_;
  std::vector<std::string> headers_;
};

inline std::string num5(int n) { return sj::format_zero_padded(n, 5); }

// A forum log of `count` small messages numbered 1..count.
inline LogBuilder numbered_log(int count) {
  LogBuilder b;
  for (int i = 1; i <= count; ++i) b.forum(num5(i), num5(count), "題" + std::to_string(i));
  return b;
}

}  // namespace qovrim::test
