#include "shell/services.h"

#include <cctype>
#include <ctime>
#include <filesystem>
#include <fstream>

namespace qovrim {

namespace {

std::tm local_now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

std::string format_tm(const char* fmt) {
  std::tm tm = local_now();
  char buf[32];
  std::strftime(buf, sizeof buf, fmt, &tm);
  return buf;
}

}  // namespace

bool is_terminal_name(std::string_view program) {
  // The name may carry a Windows path ("C:\NIFTERM\NIFTERM.EXE") or a
  // native one ("/home/u/.wine/drive_c/NifTerm/NifTerm.exe").
  auto cut = program.find_last_of("/\\");
  if (cut != std::string_view::npos) program.remove_prefix(cut + 1);
  std::string name(program);
  for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return name == "NIFTERM.EXE";
}

Progress& null_progress() {
  static Progress p;
  return p;
}

std::string SystemClock::date_text() const { return format_tm("%Y-%m-%d"); }
std::string SystemClock::time_text() const { return format_tm("%H:%M:%S"); }

bool ProcessTerminalProbe::running() const {
#ifdef __linux__
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::isdigit(static_cast<unsigned char>(pid[0]))) continue;
    // The command line's first word is the program a compatibility layer
    // runs; comm holds at most 15 characters of the executable's name.
    std::ifstream cmd(entry.path() / "cmdline", std::ios::binary);
    std::string argv0, argv1;
    std::getline(cmd, argv0, '\0');
    std::getline(cmd, argv1, '\0');
    if (is_terminal_name(argv0) || is_terminal_name(argv1)) return true;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (is_terminal_name(name)) return true;
  }
  return false;
#else
  return false;
#endif
}

}  // namespace qovrim
