// A log folder with scripted services for the engine's tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "shell/forum_page.h"
#include "fs/fs.h"
#include "lzh/archive/archive.h"
#include "sample/sample.h"
#include "shell/dialogs.h"
#include "shell/services.h"
#include "shell/shared_state.h"
#include "support/testing.h"
#include "text/cp932.h"
#include "support/error_check.h"

namespace qovrim::test {

// Status lines and wait-cursor calls, recorded.
class RecordingProgress : public Progress {
 public:
  void status(std::string_view utf8) override { statuses.emplace_back(utf8); }
  void busy(bool on) override { busy_calls.push_back(on); }
  std::vector<std::string> statuses;
  std::vector<bool> busy_calls;
  std::string last() const { return statuses.empty() ? std::string() : statuses.back(); }
};

class EngineTest : public ::testing::Test {
 protected:
  EngineTest() {
    state.LOGDIR = dir.path();
  }

  void write_sample() {
    sample::SampleOptions o;
    o.seed = 7;
    ASSERT_TRUE(test::succeeded(sample::write_sample_tree(dir.path(), o)));
  }

  std::string path(std::string_view utf8_name) const { return dir.file(sj::sjis(utf8_name)); }
  bool has(std::string_view utf8_name) const { return fs::exists(path(utf8_name)); }
  std::string read(std::string_view utf8_name) const {
    auto r = fs::read_all(path(utf8_name));
    return r ? *r : std::string();
  }

  // The page of a forum (first one), 0 when absent.
  int page_of(const std::string& forum) const {
    for (int i = 1; i <= state.PAGECOUNT; ++i)
      if (state.PAGES[static_cast<std::size_t>(i)].FORUM == forum) return i;
    return 0;
  }

  TempDir dir;
  TempDir lock_dir{"qovrim-lock-"};
  // The archiver's lock of this test alone, so that tests running side by
  // side never see each other's commands; put back when the test ends.
  ScopedEnv lock_env{"QOVRIM_LHA_LOCK", lock_dir.file("lha.lock")};
  SharedState state;
  ScriptedDialogs dialogs;
  FixedClock clock{"1996-06-15", "21:30:05"};
  FixedTerminalProbe terminal{false};
  RecordingProgress progress;
  Services services{dialogs, clock, terminal, progress};
};

// The decoded bytes of a member of an archive (CP932 paths and names);
// nullopt when the archive or the member is missing or does not decode.
inline std::optional<std::string> member_bytes(const std::string& archive, const std::string& member) {
  auto native = fs::to_native(archive);
  if (!native || !fs::is_file(archive)) return std::nullopt;
  lzh::ArchiveReader reader;
  if (!reader.open(*native)) return std::nullopt;
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    if (reader.members()[i].name != member) continue;
    lzh::StringSink sink;
    if (reader.extract(i, &sink)) return std::nullopt;
    return sink.data;
  }
  return std::nullopt;
}

// An LZH archive written byte by byte from the format: level-0 headers,
// every member stored (-lh0-) with its CRC-16 (polynomial 0xA001), dated
// 1996-06-15 00:00, and the end mark.
inline std::string stored_archive(const std::vector<std::pair<std::string, std::string>>& members) {
  std::string out;
  for (const auto& [name, data] : members) {
    std::uint16_t crc = 0;
    for (unsigned char c : data) {
      crc ^= c;
      for (int k = 0; k < 8; ++k) crc = static_cast<std::uint16_t>((crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1);
    }
    std::string h = "-lh0-";
    auto put32 = [&](std::uint32_t v) {
      for (int i = 0; i < 4; ++i) h += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(static_cast<std::uint32_t>(data.size()));
    put32(static_cast<std::uint32_t>(data.size()));
    put32(0x2CCF0000u);
    h += '\x20';
    h += '\0';
    h += static_cast<char>(name.size());
    h += name;
    h += static_cast<char>(crc & 0xFF);
    h += static_cast<char>(crc >> 8);
    unsigned sum = 0;
    for (char c : h) sum += static_cast<std::uint8_t>(c);
    out += static_cast<char>(h.size());
    out += static_cast<char>(sum & 0xFF);
    out += h + data;
  }
  return out + std::string(1, '\0');
}

inline std::vector<std::string> member_names(const std::string& archive) {
  std::vector<std::string> out;
  auto native = fs::to_native(archive);
  lzh::ArchiveReader reader;
  if (!native || !reader.open(*native)) return out;
  for (const auto& m : reader.members()) out.push_back(m.name);
  return out;
}

}  // namespace qovrim::test
