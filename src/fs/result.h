// The program's one way of saying that something failed, from the file
// system up to the windows: a function that can fail returns an Error (kind
// None when it succeeded) or a Result<T> (a value, or an Error). Both are
// [[nodiscard]]: dropping one is a compile error under -Werror, and a
// caller that means to go on whatever happened says so with ignore_error()
// and a comment why. No exceptions cross a module boundary.
//
// The kinds of every layer are in one list, so that a failure keeps its
// kind as it travels up (an archiver "a" that failed for a missing file is
// NotFound to the organizing run too); each layer words the kinds it knows
// in its own text.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace qovrim {

enum class ErrorKind {
  None = 0,
  // The file system's kinds (fs::error_from maps the system's codes).
  FileNotFound,    // the file named does not exist
  PathFileAccess,  // exists but cannot be read, written, renamed or removed
  PathNotFound,    // a folder on the way does not exist
  Other,           // anything else (disk full, name not representable, ...)
  // The LZH library's kinds (LhaLastError, japanese_reason).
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
  // The program's own checks.
  BadInput,  // a value typed or given on a command line is refused (the message says why)
};

struct [[nodiscard]] Error {
  ErrorKind kind = ErrorKind::None;
  // UTF-8, one line: what failed, in the program's words, with the path or
  // name concerned (the file system's errors: "the system's text: path").
  std::string message;
  // The system's own text when the system refused ("No space left on
  // device"), else empty.
  std::string system;

  Error() = default;
  Error(ErrorKind k, std::string what, std::string system_text = {})
      : kind(k), message(std::move(what)), system(std::move(system_text)) {}

  explicit operator bool() const { return kind != ErrorKind::None; }
  bool ok() const { return kind == ErrorKind::None; }
};

// A value or an error.
template <class T>
struct [[nodiscard]] Result {
  std::optional<T> value;
  Error error;

  Result() = default;
  Result(T v) : value(std::move(v)) {}          // NOLINT: a value is a success
  Result(Error e) : error(std::move(e)) {}     // NOLINT: an error is a failure

  bool ok() const { return value.has_value(); }
  explicit operator bool() const { return ok(); }
  const T& operator*() const { return *value; }
  T& operator*() { return *value; }
  const T* operator->() const { return &*value; }
  T* operator->() { return &*value; }
  static Result success(T v) { return Result(std::move(v)); }
  static Result failure(Error e) { return Result(std::move(e)); }
};

// Drops an error on purpose. Every use says beside it why going on is
// right (a temporary file that may already be gone, a best-effort flush
// whose failure the next step reports anyway).
inline void ignore_error(const Error&) {}
template <class T>
inline void ignore_error(const Result<T>&) {}

}  // namespace qovrim
