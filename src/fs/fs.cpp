/*
 * Gives the program files and folders under CP932 path strings, on Windows and on POSIX systems.
 * Paths pass through to_native before they reach the system, and names found there come back
 * through from_native; a name that fails the conversion is reported or counted, not altered.
 * System failures go through error_from, which sorts them into a few kinds and adds a UTF-8
 * message with the path. Whole files are replaced through a temporary file and a rename, and
 * remove_stale_temporaries relies on the name write_atomic gives that file.
 */
#include "fs/fs.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "text/cp932.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qovrim::fs {

namespace stdfs = std::filesystem;

char separator() {
#ifdef _WIN32
  return '\\';
#else
  return '/';
#endif
}

namespace {

bool is_sep_byte(char c) {
#ifdef _WIN32
  return c == '\\' || c == '/';
#else
  return c == '/';
#endif
}

// Byte offsets of the separators of a CP932 path (trail bytes skipped).
std::vector<std::size_t> separators_of(std::string_view p) {
  // The walk goes by character because a CP932 trail byte can equal a separator: 表 is 95 5C, and
  // 5C alone is the backslash. The functions that cut paths build on these offsets and must not
  // search for the byte directly.
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < p.size(); i += sj::char_bytes(p, i))
    if (is_sep_byte(p[i])) out.push_back(i);
  return out;
}

std::string utf8_of(std::string_view cp932) { return sj::to_utf8_lossy(cp932); }

Error make_error(ErrorKind kind, const std::string& what, std::string_view path, std::string system = {}) {
  Error e;
  e.kind = kind;
  e.message = what + ": " + utf8_of(path);
  e.system = std::move(system);
  return e;
}

// A native name that CP932 cannot hold: the form shown to the user
// (escaped, UTF-8) and a stand-in for pattern matching (CP932, "_" for
// every character or byte it cannot hold).
struct Unlisted {
  std::string shown;
  std::string stand_in;
};

// Decodes the UTF-8 by hand so that even a broken name gives a readable form. Both strings grow in
// step, one piece per character or bad byte. On Windows a name that cannot be turned into UTF-8 at
// all becomes "?" and "_".
Unlisted unlisted_name(const stdfs::path& p) {
#ifdef _WIN32
  std::string utf8;
  try {
    utf8 = p.u8string();
  } catch (...) {
    return {"?", "_"};
  }
#else
  const std::string& utf8 = p.native();
#endif
  Unlisted out;
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
  for (std::size_t i = 0; i < utf8.size();) {
    const unsigned char b = byte(i);
    // The sequence length comes from the lead byte. Stray continuation bytes, C0, C1 and anything
    // above F4 start no valid character and give 0.
    std::size_t n = b < 0x80 ? 1 : (b >= 0xC2 && b <= 0xDF) ? 2 : (b >= 0xE0 && b <= 0xEF) ? 3 : (b >= 0xF0 && b <= 0xF4) ? 4 : 0;
    bool valid = n > 0 && i + n <= utf8.size();
    // The lead byte gives the top bits and each following byte adds six: E3 81 82 goes 3, then C1,
    // then 3042, which is あ.
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; valid && k < n; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are no characters.
    if (valid && ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)))
      valid = false;
    char buf[16];
    // Only one byte is consumed, so decoding resumes at the very next one: E3 followed by "A"
    // shows the escaped byte and then a normal A.
    if (!valid) {
      std::snprintf(buf, sizeof buf, "\\x%02X", b);
      out.shown += buf;
      out.stand_in += '_';
      ++i;
      continue;
    }
    const std::string_view ch(utf8.data() + i, n);
    sj::ConvertResult r = sj::from_utf8(ch);
    if (r.ok && b >= 0x20 && b != 0x7F) {
      out.shown += ch;
      out.stand_in += r.text;
    } else {
      std::snprintf(buf, sizeof buf, "\\u{%X}", static_cast<unsigned>(cp));
      out.shown += buf;
      out.stand_in += '_';
    }
    i += n;
  }
  return out;
}

Error unrepresentable(std::string_view path) {
  return make_error(ErrorKind::Other, "名前をこのシステムで扱えません", path);
}

}  // namespace

bool ends_with_separator(std::string_view path) {
  auto seps = separators_of(path);
  return !seps.empty() && seps.back() + 1 == path.size();
}

// An empty folder adds no separator, since "/" + name would point at the root instead of the
// current folder.
std::string join(std::string_view folder, std::string_view name) {
  if (folder.empty()) return std::string(name);
  std::string out(folder);
  if (!ends_with_separator(folder)) out.push_back(separator());
  out.append(name);
  return out;
}

std::string file_name(std::string_view path) {
  auto seps = separators_of(path);
  if (seps.empty()) return std::string(path);
  return std::string(path.substr(seps.back() + 1));
}

// The result has no trailing separator except for a root: "/a/b" gives "/a", "/a" gives "/", and a
// bare "a" gives an empty string, which error_from reads as the current folder.
std::string parent(std::string_view path) {
  auto seps = separators_of(path);
  if (seps.empty()) return {};
  std::size_t cut = seps.back();
  // Keep the root's separator ("/", "C:\").
  bool root = cut == 0;
#ifdef _WIN32
  root = root || (cut == 2 && path.size() > 1 && path[1] == ':');
#endif
  return std::string(path.substr(0, root ? cut + 1 : cut));
}

bool is_absolute(std::string_view path) {
  if (path.empty()) return false;
  if (is_sep_byte(path[0])) return true;
#ifdef _WIN32
  // A drive letter alone is not enough: "C:x" depends on the current folder of drive C, while
  // "C:\x" does not.
  return path.size() > 2 && path[1] == ':' && is_sep_byte(path[2]);
#else
  return false;
#endif
}

std::optional<stdfs::path> to_native(std::string_view cp932_path) {
  // The system ends a path at a NUL byte: a path holding one would name a
  // different, shorter path than the one checked, so it names none.
  if (cp932_path.find('\0') != std::string_view::npos) return std::nullopt;
  sj::ConvertResult r = sj::to_utf8(cp932_path);
  if (!r.ok) return std::nullopt;
#ifdef _WIN32
  return stdfs::u8path(r.text);
#else
  return stdfs::path(r.text);
#endif
}

// On POSIX systems the bytes of the name are taken as UTF-8. Nothing is returned when CP932 cannot
// hold the name, so callers must be ready for names that have no program form.
std::optional<std::string> from_native(const stdfs::path& p) {
#ifdef _WIN32
  std::string utf8 = p.u8string();
#else
  const std::string& utf8 = p.native();
#endif
  sj::ConvertResult r = sj::from_utf8(utf8);
  if (!r.ok) return std::nullopt;
  return r.text;
}

bool matches(std::string_view pattern, std::string_view name) {
  // Here "*.*" means every name, also one without a dot, which the general match below would
  // refuse.
  if (pattern == "*.*" || pattern == "*") return true;
  // Iterative wildcard match over characters, ASCII case folded.
  std::string p = sj::upper(pattern), n = sj::upper(name);
  // star_p is the pattern position after the last star, star_n the place in the name where the
  // text after that star is being tried. With "A*C" and "ABC", C fails against B, star_n moves
  // from 1 to 2, and C then matches.
  std::size_t pi = 0, ni = 0, star_p = std::string::npos, star_n = 0;
  while (ni < n.size()) {
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_n = ni;
      continue;
    }
    if (pi < p.size()) {
      std::size_t pw = sj::char_bytes(p, pi), nw = sj::char_bytes(n, ni);
      // A "?" stands for one whole character, so it takes both bytes of a double-byte one.
      if (p[pi] == '?' && pw == 1) {
        pi += 1;
        ni += nw;
        continue;
      }
      if (pw == nw && p.compare(pi, pw, n, ni, nw) == 0) {
        pi += pw;
        ni += nw;
        continue;
      }
    }
    // On a mismatch the last star takes one more character and matching resumes behind it. Without
    // a star there is nothing to retry. Earlier stars need no second look, as the last one can
    // absorb whatever they could.
    if (star_p == std::string::npos) return false;
    pi = star_p;
    star_n += sj::char_bytes(n, star_n);
    ni = star_n;
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // "ROOM*." style trailing dot matches a name without extension.
  if (pi + 1 == p.size() && p[pi] == '.') return n.find('.') == std::string::npos;
  return pi == p.size();
}

// Patterns are separated by ";" and trimmed, and empty pieces are passed over, so "*.LOG;" equals
// "*.LOG" and an empty list matches nothing.
bool matches_any(std::string_view patterns, std::string_view name) {
  std::size_t b = 0;
  while (b <= patterns.size()) {
    std::size_t e = patterns.find(';', b);
    if (e == std::string_view::npos) e = patterns.size();
    std::string one = sj::trim(patterns.substr(b, e - b));
    if (!one.empty() && matches(one, name)) return true;
    b = e + 1;
  }
  return false;
}

// A code of 0 gives an empty Error, so callers can return the result directly after a system call.
// The path serves both the message and the choice between the two "not found" kinds.
Error error_from(const std::error_code& ec, std::string_view path) {
  if (!ec) return {};
  std::string text = ec.message();
  ErrorKind kind = ErrorKind::Other;
  if (ec == std::errc::no_such_file_or_directory) {
    // A missing folder on the way is "path not found"; a missing last
    // component is "file not found".
    std::string up = parent(path);
    // For "a/b.log" the folder "a" is looked up: if it is there, the file is what is missing; if
    // not, the path is. A bare name has no folder to miss.
    auto native_up = to_native(up);
    std::error_code ec2;
    kind = (up.empty() || (native_up && stdfs::is_directory(*native_up, ec2))) ? ErrorKind::FileNotFound
                                                                               : ErrorKind::PathNotFound;
  } else if (ec == std::errc::not_a_directory) {
    kind = ErrorKind::PathNotFound;
  } else if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted ||
             ec == std::errc::device_or_resource_busy || ec == std::errc::is_a_directory ||
             ec == std::errc::read_only_file_system || ec == std::errc::directory_not_empty ||
             ec == std::errc::file_exists || ec == std::errc::text_file_busy) {
    kind = ErrorKind::PathFileAccess;
  }
  return make_error(kind, text, path, text);
}

// Returns matching names without their folder, in byte order. Names CP932 cannot hold are kept
// apart, so that a caller can tell the user about them instead of losing them.
ListResult list(std::string_view folder, std::string_view patterns, EntryKind kind) {
  ListResult out;
  auto native = to_native(folder);
  if (!native) {
    out.error = unrepresentable(folder);
    return out;
  }
  std::error_code ec;
  stdfs::directory_iterator it(*native, ec), end;
  if (ec) {
    out.error = error_from(ec, folder);
    // A folder that is not there is a path that is not found, not a file.
    if (out.error.kind == ErrorKind::FileNotFound) out.error.kind = ErrorKind::PathNotFound;
    return out;
  }
  for (; it != end; it.increment(ec)) {
    if (ec) {
      out.error = error_from(ec, folder);
      break;
    }
    std::error_code sec;
    // Entries are classified by what they are, not by where a link points:
    // a link is neither an ordinary file nor a folder of the log tree.
    auto st = it->symlink_status(sec);
    if (sec) continue;
    bool want = kind == EntryKind::Files ? stdfs::is_regular_file(st) : stdfs::is_directory(st);
    if (!want) continue;
    auto name = from_native(it->path().filename());
    if (!name) {
      ++out.skipped;
      Unlisted u = unlisted_name(it->path().filename());
      if (matches_any(patterns, u.stand_in)) out.skipped_names.push_back(std::move(u.shown));
      continue;
    }
    if (*name == "." || *name == "..") continue;
    if (matches_any(patterns, *name)) out.names.push_back(std::move(*name));
  }
  // Compares bytes as unsigned, because char may be signed and double-byte names (lead bytes from
  // 81) would then sort before ASCII ones.
  auto byte_order = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    });
  };
  std::sort(out.names.begin(), out.names.end(), byte_order);
  std::sort(out.skipped_names.begin(), out.skipped_names.end(), byte_order);
  return out;
}

namespace {

// The reason behind name_problem; empty when the name is fine.
std::string name_reason(std::string_view name) {
  if (sj::trim(name).empty()) return "名前がありません";
  for (std::size_t i = 0; i < name.size(); i += sj::char_bytes(name, i)) {
    // Double-byte characters are passed over whole, since their second byte may equal a forbidden
    // one such as the backslash (5C) or "|" (7C).
    if (sj::char_bytes(name, i) == 2) continue;
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\') return "区切り文字（\\ や /）は使えません";
    if (c < 0x20 || c == 0x7F) return "制御文字は使えません";
    if (c == ':' || c == '*' || c == '?' || c == '"' || c == '<' || c == '>' || c == '|')
      return std::string("ファイル名に使えない文字 ") + static_cast<char>(c) + " が含まれています";
  }
  if (sj::trim(name) == ".") return "「.」だけの名前は使えません";
  if (name.find("..") != std::string_view::npos) return "「..」は使えません";
  // Device names are not file names, with or without an extension.
  std::string base = sj::upper(sj::trim(name.substr(0, std::min(name.find('.'), name.size()))));
  static const char* devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
  bool device = std::any_of(std::begin(devices), std::end(devices), [&](const char* d) { return base == d; });
  if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' && base[3] <= '9')
    device = true;
  if (device) return "装置名 " + base + " は使えません";
  auto utf = sj::to_utf8(name);
  if (!utf.ok || !fs::to_native(name)) return "このシステムのファイル名にできない文字が含まれています";
  return {};
}

}  // namespace

Error name_problem(std::string_view name) {
  std::string why = name_reason(name);
  if (why.empty()) return {};
  return {ErrorKind::BadName, std::move(why)};
}

// Looks at the entry itself, so a link with a missing target exists here, while is_file and
// is_folder follow the link and say no.
bool exists(std::string_view path) {
  auto n = to_native(path);
  std::error_code ec;
  return n && stdfs::exists(stdfs::symlink_status(*n, ec));
}

// Compares what the system finds, not the spelling, so two paths that reach one file through a
// link are the same. If either cannot be looked up the answer is false.
bool same_file(std::string_view a, std::string_view b) {
  auto na = to_native(a), nb = to_native(b);
  std::error_code ec;
  return na && nb && stdfs::equivalent(*na, *nb, ec) && !ec;
}

bool is_file(std::string_view path) {
  auto n = to_native(path);
  std::error_code ec;
  return n && stdfs::is_regular_file(*n, ec);
}

bool is_folder(std::string_view path) {
  auto n = to_native(path);
  std::error_code ec;
  return n && stdfs::is_directory(*n, ec);
}

Result<std::uint64_t> length(std::string_view path) {
  auto n = to_native(path);
  if (!n) return Result<std::uint64_t>::failure(unrepresentable(path));
  std::error_code ec;
  auto size = stdfs::file_size(*n, ec);
  if (ec) return Result<std::uint64_t>::failure(error_from(ec, path));
  return Result<std::uint64_t>::success(size);
}

// An existing file at `to` is replaced without a question; a caller that wants to keep it must
// test first. Errors name `from`, even when `to` is the cause.
Error rename(std::string_view from, std::string_view to) {
  auto a = to_native(from), b = to_native(to);
  if (!a) return unrepresentable(from);
  if (!b) return unrepresentable(to);
  std::error_code ec;
  stdfs::rename(*a, *b, ec);
  return error_from(ec, from);
}

// Removes a single file or link, never a folder: the library call would also delete an empty one,
// so folders are turned away first. A link is removed itself, not its target.
Error remove(std::string_view path) {
  auto n = to_native(path);
  if (!n) return unrepresentable(path);
  std::error_code ec;
  auto st = stdfs::symlink_status(*n, ec);
  // A missing file can show up as an error code or only as a status, so both are checked and
  // reported as an error.
  if (ec || !stdfs::exists(st)) return error_from(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory), path);
  if (stdfs::is_directory(st)) return error_from(std::make_error_code(std::errc::is_a_directory), path);
  stdfs::remove(*n, ec);
  return error_from(ec, path);
}

// An existing folder counts as success. Only the last part of the path is created, so missing
// folders above it give an error.
Error make_folder(std::string_view path) {
  auto n = to_native(path);
  if (!n) return unrepresentable(path);
  std::error_code ec;
  if (stdfs::is_directory(*n, ec)) return {};
  stdfs::create_directory(*n, ec);
  return error_from(ec, path);
}

// Unlike remove, a path that is not there is no error. Links inside the tree are deleted without
// touching what they point to.
Error remove_tree(std::string_view path) {
  auto n = to_native(path);
  if (!n) return unrepresentable(path);
  std::error_code ec;
  stdfs::remove_all(*n, ec);
  return error_from(ec, path);
}

Error copy_file(std::string_view from, std::string_view to) {
  auto a = to_native(from), b = to_native(to);
  if (!a) return unrepresentable(from);
  if (!b) return unrepresentable(to);
  std::error_code ec;
  stdfs::copy_file(*a, *b, stdfs::copy_options::overwrite_existing, ec);
  return error_from(ec, from);
}

Result<std::string> read_all(std::string_view path) {
  auto n = to_native(path);
  if (!n) return Result<std::string>::failure(unrepresentable(path));
  std::error_code ec;
  auto st = stdfs::status(*n, ec);
  if (!stdfs::exists(st))
    return Result<std::string>::failure(error_from(std::make_error_code(std::errc::no_such_file_or_directory), path));
  // A FIFO or a device would block or never end; a folder holds no bytes.
  if (!stdfs::is_regular_file(st))
    return Result<std::string>::failure(error_from(std::make_error_code(std::errc::invalid_argument), path));
  std::ifstream in(*n, std::ios::binary);
  // The stream does not promise to set errno. EACCES stands in for 0, because error_from would
  // turn 0 into "no error".
  if (!in) return Result<std::string>::failure(error_from(std::error_code(errno ? errno : EACCES, std::generic_category()), path));
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return Result<std::string>::failure(error_from(std::make_error_code(std::errc::io_error), path));
  return Result<std::string>::success(std::move(data));
}

namespace {

#ifndef _WIN32
// write may take fewer bytes than offered or be interrupted by a signal, so it is repeated until
// nothing is left. The descriptor stays open for the caller to sync and close.
Error write_fd_all(int fd, std::string_view bytes, std::string_view path) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t w = ::write(fd, p, left);
    if (w < 0) {
      if (errno == EINTR) continue;
      return error_from(std::error_code(errno, std::generic_category()), path);
    }
    p += w;
    left -= static_cast<std::size_t>(w);
  }
  return {};
}

// A new or renamed entry is lasting only once its folder is flushed as well. This is best effort:
// a failure is not reported, as the file itself is already in place.
void sync_parent(const stdfs::path& target) {
  int dfd = ::open(target.parent_path().empty() ? "." : target.parent_path().c_str(), O_RDONLY | O_DIRECTORY);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
#endif

}  // namespace

// Readers see either the old content or the new, never a half-written file: the bytes go to a
// temporary file which then takes over the name. On failure before the rename the old file is
// untouched.
Error write_atomic(std::string_view path, std::string_view bytes) {
  auto n = to_native(path);
  if (!n) return unrepresentable(path);
#ifndef _WIN32
  stdfs::path tmp = *n;
  // The temporary file lies beside the target because a rename works only within one file system.
  // The process id keeps two processes apart and lets is_stale_temporary tell whether the writer
  // is still running.
  tmp += ".qovrim-tmp-" + std::to_string(::getpid());
  // A file of that name can only be a leftover of a process of the same
  // id; the new one is created afresh, never written through a link.
  ::unlink(tmp.c_str());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return error_from(std::error_code(errno, std::generic_category()), path);
  Error e = write_fd_all(fd, bytes, path);
  // The data must reach the disk before the rename; otherwise a crash could leave the final name
  // on an empty or partial file.
  if (!e && ::fsync(fd) != 0) e = error_from(std::error_code(errno, std::generic_category()), path);
  // close can report a late write error, so it counts too, but an earlier error is kept as the
  // first cause.
  if (::close(fd) != 0 && !e) e = error_from(std::error_code(errno, std::generic_category()), path);
  if (e) {
    ::unlink(tmp.c_str());
    return e;
  }
  // Keep the rights of the file being replaced.
  struct stat st;
  if (::stat(n->c_str(), &st) == 0) ::chmod(tmp.c_str(), st.st_mode & 07777);
  if (::rename(tmp.c_str(), n->c_str()) != 0) {
    // errno is saved because the unlink that follows may overwrite it.
    int err = errno;
    ::unlink(tmp.c_str());
    return error_from(std::error_code(err, std::generic_category()), path);
  }
  sync_parent(*n);
  return {};
#else
  stdfs::path tmp = *n;
  tmp += L".qovrim-tmp";
  {
    // The inner block closes the stream before the move; Windows would refuse to move a file this
    // process still holds open for writing.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) return error_from(std::make_error_code(std::errc::io_error), path);
  }
  if (!MoveFileExW(tmp.c_str(), n->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return error_from(std::error_code(static_cast<int>(GetLastError()), std::system_category()), path);
  return {};
#endif
}

namespace {

// The target's temporary name + "-" + a process id that has ended?
bool is_stale_temporary(const std::string& name, const std::string& target_name) {
  const std::string prefix = target_name + ".qovrim-tmp";
#ifdef _WIN32
  return name == prefix;  // one instance at a time (the program's instance lock)
#else
  // At least one character must follow the "-". For target "A.LOG" the name
  // "A.LOG.qovrim-tmp-1234" passes and leaves "1234".
  if (name.size() <= prefix.size() + 1 || name.compare(0, prefix.size() + 1, prefix + "-") != 0) return false;
  const std::string digits = name.substr(prefix.size() + 1);
  // Nine digits at most keep the value below 2147483647, so neither stol nor pid_t can overflow. A
  // leading 0 is never written by write_atomic, and refusing it also keeps out 0, which kill would
  // take as the caller's own process group.
  if (digits.size() > 9 || digits[0] == '0') return false;
  for (char c : digits)
    if (c < '0' || c > '9') return false;
  const pid_t pid = static_cast<pid_t>(std::stol(digits));
  if (pid == ::getpid()) return false;
  // Signal 0 sends nothing and only tests for the process. ESRCH alone means it has ended; a
  // refusal for lack of rights shows that it still runs, and its file must stay.
  return ::kill(pid, 0) != 0 && errno == ESRCH;
#endif
}

}  // namespace

int remove_stale_temporaries(std::string_view path) {
  auto n = to_native(path);
  if (!n) return 0;
  const stdfs::path folder = n->has_parent_path() ? n->parent_path() : stdfs::path(".");
  const std::string target_name = n->filename().string();
  std::error_code ec;
  // Names are collected first and deleted after the walk, so the folder does not change while it
  // is being read.
  std::vector<stdfs::path> found;
  for (stdfs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fec;
    if (it->is_symlink(fec) || !it->is_regular_file(fec)) continue;
    if (is_stale_temporary(it->path().filename().string(), target_name)) found.push_back(it->path());
  }
  int removed = 0;
  for (const auto& p : found)
    if (stdfs::remove(p, ec)) ++removed;
  return removed;
}

FolderLock::~FolderLock() {
#ifndef _WIN32
  if (fd_ >= 0) ::close(fd_);  // closing the folder releases the lock
#endif
}

// False means only that someone else holds the lock. A folder that cannot be opened or locked for
// another reason gives true without a lock, so true is no proof of holding one. An object that
// already holds a lock returns at once and does not look at `folder`.
bool FolderLock::acquire(std::string_view folder) {
#ifndef _WIN32
  if (fd_ >= 0) return true;
  auto n = to_native(folder);
  if (!n) return true;
  int fd = ::open(n->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return true;
  // LOCK_NB makes the call return at once instead of waiting for the other holder. The reason is
  // read before close, which may change errno.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return !held;
  }
  fd_ = fd;
#else
  (void)folder;  // one instance at a time (the program's instance lock)
#endif
  return true;
}

// Adds to the end in place, creating the file when missing. There is no temporary file here, so a
// write that fails midway can leave part of the bytes behind.
Error append(std::string_view path, std::string_view bytes) {
  auto n = to_native(path);
  if (!n) return unrepresentable(path);
#ifndef _WIN32
  // Never through a symbolic link: the file appended to is the one named.
  int fd = ::open(n->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0644);
  if (fd < 0) return error_from(std::error_code(errno, std::generic_category()), path);
  struct stat st {};
  // O_NONBLOCK keeps the open from waiting on a FIFO, and this check then turns away whatever is
  // not a regular file before a byte is written.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return error_from(std::make_error_code(std::errc::invalid_argument), path);
  }
  Error e = write_fd_all(fd, bytes, path);
  if (!e && ::fsync(fd) != 0) e = error_from(std::error_code(errno, std::generic_category()), path);
  ::close(fd);
  return e;
#else
  std::ofstream out(*n, std::ios::binary | std::ios::app);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return error_from(std::make_error_code(std::errc::io_error), path);
  return {};
#endif
}

// Flushes a file written by other means, then its folder entry. Reading rights are enough, since
// fsync does not need a descriptor open for writing. On Windows only the path is checked.
Error sync_file(std::string_view path) {
  auto n = to_native(path);
  if (!n) return unrepresentable(path);
#ifndef _WIN32
  int fd = ::open(n->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return error_from(std::error_code(errno, std::generic_category()), path);
  int rc = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return error_from(std::error_code(err, std::generic_category()), path);
  sync_parent(*n);
#endif
  return {};
}

std::string current_folder() {
  std::error_code ec;
  auto p = stdfs::current_path(ec);
  if (ec) return {};
  return from_native(p).value_or(std::string());
}

std::string temp_folder() {
  // TEMP wins on every platform when it is set, not empty and convertible from UTF-8, and is
  // returned as it stands; otherwise the platform's own place is used.
  if (const char* t = std::getenv("TEMP"); t && *t) {
    auto r = sj::from_utf8(t);
    if (r.ok) return r.text;
  }
#ifndef _WIN32
  // TMPDIR, else /tmp. The library's own lookup also takes TEMP when it is
  // set but empty, which names no folder at all.
  const char* d = std::getenv("TMPDIR");
  const stdfs::path p = d && *d ? stdfs::path(d) : stdfs::path("/tmp");
#else
  std::error_code ec;
  auto p = stdfs::temp_directory_path(ec);
  if (ec) return {};
#endif
  std::string s = from_native(p).value_or(std::string());
  // temp_directory_path may end in a separator; keep the program's form.
  while (s.size() > 1 && ends_with_separator(s)) s.pop_back();
  return s;
}

Result<std::string> make_private_folder(std::string_view base, std::string_view prefix) {
  auto nb = to_native(base);
  if (!nb) return Result<std::string>::failure(unrepresentable(base));
#ifndef _WIN32
  std::string templ = (*nb / (std::string(sj::to_utf8_lossy(prefix)) + "XXXXXX")).string();
  // mkdtemp writes the chosen name over the six X's, so it needs a writable buffer ending in NUL.
  // It creates the folder in the same step, open to the owner only.
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data()))
    return Result<std::string>::failure(error_from(std::error_code(errno, std::generic_category()), base));
  auto name = from_native(stdfs::path(buf.data()));
  if (!name) return Result<std::string>::failure(unrepresentable(base));
  return Result<std::string>::success(*name);
#else
  for (int i = 0; i < 1000; ++i) {
    std::string cand = join(base, std::string(prefix) + std::to_string(GetTickCount() + i));
    auto n = to_native(cand);
    std::error_code ec;
    // create_directory is true only when it made the folder itself, so a name already in use moves
    // on to the next number instead of being shared.
    if (n && stdfs::create_directory(*n, ec)) return Result<std::string>::success(cand);
  }
  return Result<std::string>::failure(make_error(ErrorKind::Other, "作業フォルダを作れません", base));
#endif
}

std::vector<std::string> volumes() {
  std::vector<std::string> out;
#ifdef _WIN32
  DWORD mask = GetLogicalDrives();
  // Bit 0 stands for drive A, so bit 2 gives "C:\".
  for (int i = 0; i < 26; ++i)
    if (mask & (1u << i)) out.push_back(std::string(1, static_cast<char>('A' + i)) + ":\\");
#else
  out.push_back("/");
  std::ifstream mounts("/proc/self/mounts");
  std::string dev, dir, type, rest;
  static const char* pseudo[] = {"proc", "sysfs", "devpts", "tmpfs", "cgroup", "cgroup2", "mqueue",
                                 "debugfs", "securityfs", "pstore", "bpf", "tracefs", "configfs",
                                 "fusectl", "hugetlbfs", "devtmpfs", "autofs", "overlay", "binfmt_misc",
                                 "nsfs", "ramfs", "rpc_pipefs", "efivarfs", "fuse.portal"};
  // The first three fields are split at blanks and getline takes the rest of the line, so the next
  // round starts at a new entry.
  while (mounts >> dev >> dir >> type && std::getline(mounts, rest)) {
    if (dir == "/") continue;
    bool skip = false;
    for (const char* p : pseudo) skip = skip || type == p;
    if (skip || dir.rfind("/proc", 0) == 0 || dir.rfind("/sys", 0) == 0 || dir.rfind("/dev", 0) == 0 ||
        dir.rfind("/run", 0) == 0)
      continue;
    // /proc/self/mounts escapes blanks as \040.
    std::string unescaped;
    for (std::size_t i = 0; i < dir.size(); ++i) {
      if (dir[i] == '\\' && i + 3 < dir.size()) {
        // The three digits are octal: "040" gives 32, a blank. With the loop's own step, i moves
        // past all four characters of the escape.
        unescaped.push_back(static_cast<char>(std::strtol(dir.substr(i + 1, 3).c_str(), nullptr, 8)));
        i += 3;
      } else {
        unescaped.push_back(dir[i]);
      }
    }
    if (auto name = from_native(stdfs::path(unescaped))) out.push_back(*name);
  }
  // Sorting starts at the second entry so that "/" stays first. It also brings equal names
  // together, which unique needs to drop a folder mounted more than once.
  std::sort(out.begin() + 1, out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
#endif
  return out;
}

}  // namespace qovrim::fs
