// Why an archiver command failed: a kind that callers word in their own
// text, the library's one-line reason and, where the system refused, the
// system's own text ("No space left on device").
#pragma once

#include <string>

namespace qovrim::lzh {

enum class ErrorKind {
  None = 0,
  NotArchive,   // the file is no LZH archive (random bytes, a folder)
  Damaged,      // a header or a member's data is damaged (CRC error, cut short)
  Unsupported,  // a method, level or archive layout the writer does not rewrite
  SameName,     // the archive already holds a member of that name
  NotFound,     // the archive, a file to add, a member or a folder is missing
  TooLarge,     // a file too large for the header level asked for
  BadName,      // a name that cannot be stored or written
  Exists,       // a file of the member's name is in the way and may not be replaced
  Unsafe,       // a path or link that would leave the folder
  Changed,      // the file changed while it was being added
  Cancelled,    // the user stopped the command
  Busy,         // another command holds the archiver
  BadCommand,   // the command line is not understood
  System,       // the system refused: see `system`
};

struct Error {
  ErrorKind kind = ErrorKind::None;
  std::string message;  // UTF-8, one line
  std::string system;   // the system's text when the system refused, else empty
  explicit operator bool() const { return kind != ErrorKind::None; }
};

// The error of the system call that just failed (errno), with the path or
// what was being done.
Error system_error(const std::string& doing);

// The kind in the program's own words (Japanese) alone, for a short line
// such as a status line: "書庫ではありません"; for System the system's text.
std::string japanese_kind(const Error& e);

// The reason in the program's own words (Japanese), the system's text or
// the library's reason in brackets: "書庫ではありません（not an LZH header）".
std::string japanese_reason(const Error& e);

}  // namespace qovrim::lzh
