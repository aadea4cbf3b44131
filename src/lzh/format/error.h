// Why an archiver command failed: a kind that callers word in their own
// text, the library's one-line reason and, where the system refused, the
// system's own text ("No space left on device").
#pragma once

#include <string>

#include "fs/result.h"

namespace qovrim::lzh {

// The program's one error type (fs/result.h): the library's kinds are in
// its list beside the file system's.
using qovrim::Error;
using qovrim::ErrorKind;
using qovrim::Result;
using qovrim::ignore_error;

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
