// Reading a log line by line from any byte position, in blocks, so that a
// read costs time in proportion to what is read and memory grows with the
// longest line read, never with the size of the file.
#pragma once

#include <array>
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
  // of a file. The reader reads them where they lie, without a copy: they
  // must stay as they are until the reader is closed or opened again.
  void open_bytes(std::string_view bytes);
  void open_bytes(std::string&&) = delete;  // a temporary would be gone before the reading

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

  // Reads past the lines from here on whose first byte is not marked in
  // `first`, and stops before the first line whose first byte is (or at
  // the end). An empty line has no first byte and is always passed; the
  // lines are those read_line gives. Returns how many were passed. Bytes
  // in memory are looked at 64 at a time, the lines' ends found in each
  // block at once: a reader that looks only for lines of a few kinds skips
  // the rest without taking them one by one.
  LineCount skip_lines(const std::array<bool, 256>& first);

  // True when a read failed for another reason than the end of the file.
  bool failed() const { return failed_; }
  const std::string& error() const { return error_; }

 private:
  bool fill();  // reads the next block; false at the end or on failure
  // Index in bytes_ of the first CR or LF at or after pos_; bytes_.size()
  // when there is none.
  std::size_t line_end() const;

  std::ifstream in_;
  bool in_memory_ = false;
  std::string buf_;          // the block read from the file
  std::string_view bytes_;   // what is read: buf_, or the bytes given to open_bytes
  std::size_t pos_ = 0;      // next byte inside bytes_
  std::uint64_t base_ = 0;   // file offset of bytes_[0]
  std::size_t block_ = 0;    // size of the next block read
  std::string spare_;  // a line read across blocks, for the view
  bool eof_ = false;
  bool failed_ = false;
  std::string error_;
};

// The index of the first CR or LF in `s` at or after `from`; s.size() when
// there is none. One pass, sixteen bytes at a time where the processor
// compares them at once: most lines are tens of bytes long, where a search
// for each of the two bytes costs more than the line.
std::size_t find_line_end(std::string_view s, std::size_t from);

}  // namespace qovrim::viewer
