// Small pieces the fuzz targets share: the input as a file (an in-memory
// file, so nothing reaches the disk), a private folder for targets that
// read a log folder, and the quiet services the engine asks.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "fs/fs.h"
#include "shell/dialogs.h"
#include "shell/services.h"

namespace qovrim::fuzz {

// An in-memory file holding `bytes`; the returned path names it. Each
// `slot` is a file of its own, kept for the process's life.
inline std::string memory_file(int slot, std::string_view bytes) {
  static int fds[4] = {-1, -1, -1, -1};
  int& fd = fds[slot];
  if (fd < 0) fd = memfd_create("fuzz-input", 0);
  if (fd < 0 || ftruncate(fd, 0) != 0) std::abort();
  if (!bytes.empty() && pwrite(fd, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size())) std::abort();
  return "/proc/self/fd/" + std::to_string(fd);
}

// A private folder for targets that read a log folder, removed when the
// process ends. It lies in memory (/dev/shm) where there is one: the
// program flushes what it writes to disk, which would make each execution
// wait for the disk.
inline const std::string& work_folder() {
  static const std::string* folder = [] {
    const std::string base = fs::is_folder("/dev/shm") ? "/dev/shm" : fs::temp_folder();
    auto made = fs::make_private_folder(base, "qovrim-fuzz-");
    if (!made) std::abort();
    auto* path = new std::string(*made);  // never freed: the exit handler below still needs it
    std::atexit([] { fs::ignore_error(fs::remove_tree(work_folder())); });  // nothing to tell at exit
    return path;
  }();
  return *folder;
}

// Writes a file of the work folder as any program would (no flush).
inline void put_file(const std::string& path, std::string_view bytes) {
  auto native = fs::to_native(path);
  std::ofstream out;
  if (native) out.open(*native, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

// The input after its first byte, cut in two where that byte says (four
// times its value, modulo the size), so one input fills two files.
inline std::pair<std::string_view, std::string_view> split_input(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return {};
  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t cut = (static_cast<std::size_t>(data[0]) * 4) % (rest.size() + 1);
  return {rest.substr(0, cut), rest.substr(cut)};
}

// Services that answer every question with Cancel and cancel every input
// box beyond the replies a target scripts.
struct QuietServices {
  ScriptedDialogs dialogs;
  FixedClock clock{"1996-06-15", "21:30:05"};
  FixedTerminalProbe terminal{false};
  Services services{dialogs, clock, terminal};
};

}  // namespace qovrim::fuzz
