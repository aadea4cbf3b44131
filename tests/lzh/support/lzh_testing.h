// Helpers of the LZH tests: SHA-256, sinks, the corpus manifest and the
// Debian peer programs.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "lzh/format/stream.h"

namespace qovrim::lzh::test {

class Sha256 {
 public:
  Sha256();
  void update(const std::uint8_t* data, std::size_t n);
  void update(const std::string& s) { update(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()); }
  std::string hex();  // finishes

 private:
  void block(const std::uint8_t* p);
  std::array<std::uint32_t, 8> h_;
  std::array<std::uint8_t, 64> buf_{};
  std::size_t used_ = 0;
  std::uint64_t total_ = 0;
};

std::string sha256_hex(const std::string& bytes);

class ShaSink : public ByteSink {
 public:
  bool write(const std::uint8_t* src, std::size_t n) override {
    sha.update(src, n);
    count += n;
    return true;
  }
  Sha256 sha;
  std::uint64_t count = 0;
};

// One row of the corpus MANIFEST.tsv, text fields unescaped to raw bytes.
struct ManifestRow {
  std::string archive, member_path, stored_path, type, method, clazz, sha256, raw_sha256, notes;
  int idx = 0;
  int level = 0;
  std::uint64_t size = 0;
  bool in_scope = false;
};
std::vector<ManifestRow> read_manifest(const std::string& corpus_dir);

// The corpus folder (the shared data's lzh-corpus).
std::string corpus_dir();

// True when a program is on PATH.
bool have_program(const std::string& name);
// Shell-quotes a word.
std::string shq(const std::string& s);

// A level-0 member stored as -lh0- (or the method given, "-lhd-" for folders
// and "name|target" links) under any name bytes, written byte by byte from
// the format, with the data's CRC-16.
std::string level0_member(const std::string& name, const std::string& data, const std::string& method = "-lh0-");

// Compressible text of a given size, deterministic.
std::string sample_text(std::size_t size, unsigned seed);

}  // namespace qovrim::lzh::test
