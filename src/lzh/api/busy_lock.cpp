/*
 * Finds a lock file, opens it and takes an exclusive system lock on the open descriptor; the lock,
 * not the file's existence or text, decides who is busy. Acquiring and probing both go from
 * busy_lock_place through open_lock_file to try_lock, and the POSIX and Windows branches supply
 * the same set of helpers beneath them. The holder's record is written after the lock is taken and
 * emptied before it is given up. The file itself stays on disk between runs.
 */
#include "lzh/api/busy_lock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <share.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qovrim::lzh {

namespace {

constexpr const char* kLockName = "qovrim-lha.lock";
// Bytes read back from a record. Writing has no such limit, so a longer name is cut when shown.
constexpr std::size_t kMaxHolder = 200;

// Read when a lock is acquired and not guarded by a mutex, so set it beforehand; a later change
// does not alter a record already written.
std::string g_holder_name;

std::string own_program_name() {
#if defined(__GLIBC__)
  return program_invocation_short_name;
#else
  return "qovrim";
#endif
}

int own_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(::getpid());
#endif
}

// The name "abc" in process 42 gives "abc (PID 42)" and a newline, the newline being where
// clean_record stops.
std::string holder_record() {
  std::string name = g_holder_name.empty() ? own_program_name() : g_holder_name;
  return name + " (PID " + std::to_string(own_pid()) + ")\n";
}

// What a holder wrote, as one line of printable text: a file anyone could
// have written must not put control characters on the screen.
std::string clean_record(const char* bytes, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n && bytes[i] != '\n'; ++i) {
    // The unsigned cast keeps bytes from 0x80 up, so UTF-8 names survive; as signed chars they
    // would compare below 0x20 and be dropped.
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c >= 0x20 && c != 0x7F) out += static_cast<char>(c);
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// Call it straight after the failure, before another call can overwrite errno.
std::string errno_text() { return std::strerror(errno); }

#ifndef _WIN32

// Why this folder (itself, not a link to one) is not this user's alone;
// empty when it is.
std::string private_folder_problem(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno_text() + ": " + folder;
  if (!S_ISDIR(st.st_mode)) return "not a folder: " + folder;
  if (st.st_uid != ::geteuid()) return "owned by another user: " + folder;
  // Any group or other bit refuses the folder: 0750 & 077 leaves 050, while 0700 leaves 0.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string("other users may enter it (mode ") + mode + "): " + folder;
  }
  return {};
}

// lstat follows a link whose path ends in a slash, which would defeat the link check. A lone "/"
// is kept.
std::string without_trailing_slash(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

LockPlace own_place() {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') {
    std::string folder = without_trailing_slash(xdg);
    // An unsuitable folder here is no error: the search moves on to the temporary folder.
    if (private_folder_problem(folder).empty()) return {folder + "/" + kLockName, {}};
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string base = without_trailing_slash(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  std::string folder = (base == "/" ? "" : base) + "/qovrim-" + std::to_string(::geteuid());
  // An existing folder is accepted at this point because the check below judges it, whoever made
  // it.
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    return {{}, "cannot make the archiver's lock folder: " + errno_text() + ": " + folder};
  if (std::string why = private_folder_problem(folder); !why.empty())
    return {{}, "the archiver's lock folder is not private, so it is not used: " + why};
  return {folder + "/" + kLockName, {}};
}

// The lock file, or -1 with `problem` set.
int open_lock_file(const std::string& path, std::string& problem) {
  // O_CLOEXEC matters because an flock lasts while any copy of the descriptor is open, so a
  // program started meanwhile would keep it held.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  // A lock named by QOVRIM_LHA_LOCK that this user may only read still locks.
  if (fd < 0 && errno == EACCES) fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    problem = "cannot open the archiver's lock: " + errno_text() + ": " + path;
    return -1;
  }
  struct stat st {};
  // Checks the opened descriptor rather than the path, so the file examined is the one that gets
  // locked.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    problem = "the archiver's lock is not a plain file: " + path;
    return -1;
  }
  return fd;
}

// 1: taken, 0: someone else holds it, -1: error.
int try_lock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 1;
  // An interrupted call counts as held, which makes acquire try again until its time is up.
  return (errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

void unlock(int fd) { ::flock(fd, LOCK_UN); }

void close_fd(int fd) { ::close(fd); }

void write_record(int fd, const std::string& text) {
  // Emptying first keeps the tail of a longer old record from showing. Failure is ignored, as on a
  // read-only descriptor: the lock holds without a record.
  if (::ftruncate(fd, 0) != 0) return;
  if (!text.empty() && ::pwrite(fd, text.data(), text.size(), 0) < 0) return;
}

std::string read_record(int fd) {
  char buf[kMaxHolder];
  ssize_t n = ::pread(fd, buf, sizeof buf, 0);
  return n > 0 ? clean_record(buf, static_cast<std::size_t>(n)) : std::string();
}

#else

// The temporary folder of a Windows user is that user's own.
LockPlace own_place() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  if (ec) return {{}, "no temporary folder for the archiver's lock: " + ec.message()};
  return {(folder / kLockName).string(), {}};
}

int open_lock_file(const std::string& path, std::string& problem) {
  int fd = -1;
  std::filesystem::path p(path);
  // _SH_DENYNO lets other processes open the file while it is held, which they need to test the
  // lock and read the record.
  if (_wsopen_s(&fd, p.c_str(), _O_RDWR | _O_CREAT | _O_BINARY | _O_NOINHERIT, _SH_DENYNO, _S_IREAD | _S_IWRITE) != 0) {
    problem = "cannot open the archiver's lock: " + path;
    return -1;
  }
  return fd;
}

// The byte locked lies far past the holder's record, so that the record
// stays readable while the lock is held.
constexpr DWORD kLockOffset = 1u << 30;

int try_lock(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED ov{};
  ov.Offset = kLockOffset;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) return 1;
  return GetLastError() == ERROR_LOCK_VIOLATION ? 0 : -1;
}

void unlock(int fd) {
  HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  OVERLAPPED ov{};
  ov.Offset = kLockOffset;
  // The range must equal the one locked in try_lock, one byte at kLockOffset.
  UnlockFileEx(h, 0, 1, 0, &ov);
}

void close_fd(int fd) { _close(fd); }

void write_record(int fd, const std::string& text) {
  // _write starts at the current file position, hence the seek after truncating.
  if (_chsize_s(fd, 0) != 0 || _lseek(fd, 0, SEEK_SET) != 0) return;
  if (!text.empty()) _write(fd, text.data(), static_cast<unsigned>(text.size()));
}

std::string read_record(int fd) {
  char buf[kMaxHolder];
  if (_lseek(fd, 0, SEEK_SET) != 0) return {};
  int n = _read(fd, buf, sizeof buf);
  return n > 0 ? clean_record(buf, static_cast<std::size_t>(n)) : std::string();
}

#endif

}  // namespace

LockPlace busy_lock_place() {
  const char* env = std::getenv("QOVRIM_LHA_LOCK");
  // A path given this way is used as it stands, without the folder checks of own_place.
  if (env != nullptr && *env != '\0') return {env, {}};
  return own_place();
}

std::string busy_lock_path() { return busy_lock_place().path; }

void set_lock_holder_name(std::string name) { g_holder_name = std::move(name); }

BusyLock::~BusyLock() { release(); }

bool BusyLock::acquire(int wait_ms) {
  // A lock this object already holds must go first: the new descriptor would conflict with it even
  // within one process.
  release();
  problem_.clear();
  LockPlace place = busy_lock_place();
  if (place.path.empty()) {
    problem_ = place.problem;
    return false;
  }
  int fd = open_lock_file(place.path, problem_);
  if (fd < 0) return false;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int r = try_lock(fd);
    if (r == 1) {
      fd_ = fd;
      write_record(fd_, holder_record());
      return true;
    }
    if (r < 0) {
      problem_ = "cannot lock the archiver's lock: " + errno_text() + ": " + place.path;
      break;
    }
    // Tested after the attempt, so a wait of 0 still tries once. With 50, tries fall at roughly 0,
    // 20, 40 and 60 ms. Running out of time leaves problem_ empty, which tells "busy" from
    // "unusable".
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  close_fd(fd);
  return false;
}

void BusyLock::release() {
  if (fd_ >= 0) {
    // The record goes first: a free lock names no holder.
    write_record(fd_, {});
    unlock(fd_);
    close_fd(fd_);
  }
  fd_ = -1;
}

// Probes by trying the lock and giving it straight back. No usable place, a failed open or a lock
// error all report not taken, and opening may create the file.
LockState busy_lock_state() {
  LockState state;
  LockPlace place = busy_lock_place();
  if (place.path.empty()) return state;
  std::string problem;
  int fd = open_lock_file(place.path, problem);
  if (fd < 0) return state;
  int r = try_lock(fd);
  if (r == 1) unlock(fd);
  if (r == 0) {
    state.taken = true;
    // May be empty although the lock is taken, since the holder writes its record just after
    // locking.
    state.holder = read_record(fd);
  }
  close_fd(fd);
  return state;
}

bool busy_lock_taken() { return busy_lock_state().taken; }

}  // namespace qovrim::lzh
