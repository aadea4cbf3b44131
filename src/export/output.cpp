/*
 * Sends export bytes to standard output or to a part file that takes the final name only on
 * commit. For a file the order is open(), any number of write() calls, then commit() or discard().
 * The first write error is kept in error_, which blocks later writes and makes commit() remove the
 * part file instead of renaming it.
 */
#include "export/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qovrim::exporter {

bool StdoutOutput::write(std::string_view bytes) {
  return std::fwrite(bytes.data(), 1, bytes.size(), stdout) == bytes.size();
}

FileOutput::~FileOutput() { discard(); }

fs::Error FileOutput::open(const std::string& cp932_path) {
  discard();
  path_ = cp932_path;
  part_ = cp932_path + ".part";
  error_ = {};
  auto native = fs::to_native(part_);
  if (!native) return fs::Error{fs::ErrorKind::Other, "file name cannot be represented on this system"};
  shown_ = native->string();
  file_ = std::fopen(native->c_str(), "wb");
  if (!file_) {
    fs::Error e{errno == ENOENT ? fs::ErrorKind::PathNotFound : fs::ErrorKind::PathFileAccess,
                std::string(std::strerror(errno)) + ": " + native->string()};
    return e;
  }
  // The 1 MiB buffer has to be set before the first write to the stream.
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  return {};
}

bool FileOutput::write(std::string_view bytes) {
  if (!file_ || error_) return false;
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) {
    error_ = fs::Error{fs::ErrorKind::Other, std::string(std::strerror(errno)) + ": " + shown_};
    return false;
  }
  return true;
}

fs::Error FileOutput::commit() {
  if (!file_) return error_ ? error_ : fs::Error{fs::ErrorKind::Other, "no file open"};
  // The data is synced before the rename, so the final name does not come to stand for bytes still
  // unwritten.
  if (!error_ && (std::fflush(file_) != 0 || ::fsync(fileno(file_)) != 0))
    error_ = fs::Error{fs::ErrorKind::Other, std::string(std::strerror(errno)) + ": " + shown_};
  // The stream is closed even after an error, and the first error stays the one reported.
  if (std::fclose(file_) != 0 && !error_)
    error_ = fs::Error{fs::ErrorKind::Other, std::string(std::strerror(errno)) + ": " + shown_};
  file_ = nullptr;
  if (error_) {
    ignore_error(fs::remove(part_));  // the write failed: its part file goes
    return error_;
  }
  fs::Error e = fs::rename(part_, path_);
  if (e) ignore_error(fs::remove(part_));  // the rename failed: its part file goes
  return e;
}

void FileOutput::discard() {
  // After commit() file_ is null, so the destructor's call does nothing.
  if (!file_) return;
  std::fclose(file_);
  file_ = nullptr;
  ignore_error(fs::remove(part_));  // nothing was asked for
}

}  // namespace qovrim::exporter
