// Where an export goes: a file written beside its final name and renamed
// over it only once complete, standard output, or memory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "fs/fs.h"

namespace qovrim::exporter {

class Output {
 public:
  virtual ~Output() = default;
  // False once a write has failed; later writes do nothing.
  virtual bool write(std::string_view bytes) = 0;
};

class StringOutput : public Output {
 public:
  bool write(std::string_view bytes) override {
    data.append(bytes);
    return true;
  }
  std::string data;
};

// Standard output, for a command-line export without --out.
class StdoutOutput : public Output {
 public:
  bool write(std::string_view bytes) override;
};

// A file replaced atomically: the bytes go to "NAME.part" in the same
// folder; commit() flushes it to disk and renames it over NAME. Destroyed
// without commit(), the partial file is removed and NAME stays as it was.
class FileOutput : public Output {
 public:
  FileOutput() = default;
  FileOutput(const FileOutput&) = delete;
  FileOutput& operator=(const FileOutput&) = delete;
  ~FileOutput() override;

  fs::Error open(const std::string& cp932_path);
  bool write(std::string_view bytes) override;
  fs::Error commit();
  void discard();

 private:
  std::FILE* file_ = nullptr;
  std::string path_, part_;
  std::string shown_;  // the partial file's native path, for messages
  fs::Error error_;
};

}  // namespace qovrim::exporter
