// Reading a log line by line from any byte position, in blocks, so that a
// read costs time in proportion to what is read and memory grows with the
// longest line read, never with the size of the file.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>

#include "text/positions.h"

namespace qovrim::viewer {

class LineReader {
 public:
  LineReader() = default;
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // Opens a file (CP932 path). False when it cannot be opened; error() then
  // holds the system's text (UTF-8).
  bool open(std::string_view cp932_path);
  void close();
  bool is_open() const { return in_.is_open(); }
  // Reads bytes held in memory (a member taken out of an archive) instead
  // of a file (the reader keeps its own copy).
  void open_bytes(std::string_view bytes);

  // Positions the reader at a byte offset.
  bool seek(ByteOffset offset);
  // Byte offset of the next byte to be read.
  ByteOffset tell() const { return ByteOffset(base_ + pos_); }

  // True when no byte is left to read.
  bool at_end();

  // Reads one line without its line end into `line`. A line ends at CR LF,
  // or at a lone CR or LF; the last line of a file may have no line end.
  // Returns the bytes taken from the file, line end included (0 only at the
  // end of the file, when `line` is left empty). The line is given whole,
  // however long.
  ByteCount read_line(std::string& line);
  // The same, the line given as a view that stays valid until the next
  // read or seek: into the reader's buffer where the line lies whole in it
  // (always for bytes in memory), else into a copy the reader keeps.
  ByteCount read_line(std::string_view& line);

  // True when a read failed for another reason than the end of the file.
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool fill();  // reads the next block; false at the end or on failure
  // Index in buf_ of the first CR or LF at or after pos_; buf_.size() when
  // the buffer holds none.
  std::size_t line_end();

  std::ifstream in_;
  bool in_memory_ = false;
  std::string buf_;
  std::size_t pos_ = 0;      // next byte inside buf_
  std::uint64_t base_ = 0;   // file offset of buf_[0]
  std::size_t block_ = 0;    // size of the next block read
  // Where the last searches found the next CR and the next LF in buf_
  // (buf_.size() for none); kUnknown after the buffer changed. A search
  // runs again only once pos_ has passed what it found, so a buffer is
  // scanned once for each, whichever line ends it holds.
  static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
  std::size_t next_cr_ = kUnknown, next_lf_ = kUnknown;
  std::string spare_;  // a line read across blocks, for the view
  bool eof_ = false;
  bool failed_ = false;
  std::string error_;
};

}  // namespace qovrim::viewer
