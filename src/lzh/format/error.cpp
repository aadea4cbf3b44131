/*
 * Turns failures into an Error and an Error into Japanese text. system_error captures errno at the
 * point of failure; japanese_kind picks the wording for a kind, and japanese_reason builds on it
 * by adding the detail in brackets.
 */
#include "lzh/format/error.h"

#include <cerrno>
#include <cstring>

namespace qovrim::lzh {

Error system_error(const std::string& doing) {
  // Copied first, since the calls below may change errno.
  const int code = errno;
  Error e;
  e.kind = code == ENOENT ? ErrorKind::NotFound : ErrorKind::System;
  e.system = std::strerror(code);
  e.message = e.system + ": " + doing;
  return e;
}

std::string japanese_kind(const Error& e) {
  const char* base = "";
  switch (e.kind) {
    case ErrorKind::None: return {};
    case ErrorKind::NotArchive: base = "書庫ではありません"; break;
    case ErrorKind::Damaged: base = "書庫が壊れています"; break;
    case ErrorKind::Unsupported: base = "この書庫は書き換えられません"; break;
    case ErrorKind::SameName: base = "書庫に同じ名前のファイルがあります"; break;
    case ErrorKind::NotFound:
    case ErrorKind::FileNotFound:
    case ErrorKind::PathNotFound: base = "ファイルがありません"; break;
    case ErrorKind::TooLarge: base = "ファイルが大きすぎます"; break;
    case ErrorKind::BadName: base = "使えない名前です"; break;
    case ErrorKind::Exists: base = "同じ名前のファイルがあります"; break;
    case ErrorKind::Unsafe: base = "フォルダの外を指しています"; break;
    case ErrorKind::Changed: base = "読み込み中にファイルが変わりました"; break;
    case ErrorKind::Cancelled: base = "中止しました"; break;
    case ErrorKind::Busy: base = "すでに LHA が起動されています"; break;
    case ErrorKind::BadCommand: base = "コマンドが正しくありません"; break;
    // The file system's other kinds say no more than its own text does.
    case ErrorKind::PathFileAccess:
    case ErrorKind::Other:
    case ErrorKind::BadInput:
    // These kinds have no wording of their own: the system's text is used, or the message when
    // there is none.
    case ErrorKind::System: return e.system.empty() ? e.message : e.system;
  }
  return base;
}

std::string japanese_reason(const Error& e) {
  std::string base = japanese_kind(e);
  if (e.kind == ErrorKind::System || e.kind == ErrorKind::PathFileAccess || e.kind == ErrorKind::Other ||
      e.kind == ErrorKind::BadInput || e.kind == ErrorKind::None)
    return base;
  // The system's text wins over the message, which would repeat it along with the path: NotFound
  // becomes "ファイルがありません（No such file or directory）".
  const std::string& detail = e.system.empty() ? e.message : e.system;
  return detail.empty() ? base : base + "（" + detail + "）";
}

}  // namespace qovrim::lzh
