/*
 * Runs the add, list, extract and test commands and reports each as one CommandResult. The
 * commands that read an archive open it through open_archive, which fills in the error when it
 * fails, and extract and test then walk the members by index. Adding is handed to add_files, whose
 * results become the output lines. Output text is CP932 while errors and warnings are UTF-8, so
 * messages are converted on their way into the output. No lock is taken here: LHA takes it before
 * it calls in.
 */
#include "lzh/api/operations.h"

#include <algorithm>

#include "fs/fs.h"
#include "lzh/decode/decoder.h"
#include "lzh/archive/extract.h"
#include "lzh/archive/listing.h"
#include "text/cp932.h"

namespace qovrim::lzh {

namespace {

// Messages go into the CP932 output as well.
std::string to_cp932(const std::string& utf8) {
  auto r = sj::from_utf8(utf8);
  if (r.ok) return r.text;
  std::string ascii;
  for (char c : utf8) ascii += (static_cast<unsigned char>(c) < 0x80) ? c : '?';
  return ascii;
}

// Returns the result it was given, so a command can set the error and return in one statement.
// Output and items gathered before stay in it.
CommandResult& failed(CommandResult& r, const Error& e) {
  r.error = e;
  return r;
}

// On false, r already holds the error and the caller returns it unchanged. The reader's error kind
// is kept; only the message gains the archive's name.
bool open_archive(const std::string& archive, ArchiveReader& reader, CommandResult& r) {
  auto native = fs::to_native(archive);
  if (!native) {
    failed(r, {ErrorKind::BadName, "archive name cannot be represented: " + sj::to_utf8_lossy(archive), {}});
    return false;
  }
  if (!reader.open(*native)) {
    Error e = reader.failure();
    e.message = "cannot read " + sj::to_utf8_lossy(archive) + ": " + e.message;
    failed(r, e);
    return false;
  }
  return true;
}

}  // namespace

// Tries ever looser matches: exact, then without regard to letter case, then as a cut name. Each
// step runs only when the ones before found nothing. Several indexes may come back, and none means
// no match.
std::vector<std::size_t> find_members(const ArchiveReader& reader, const std::string& request) {
  std::string want = sj::rtrim(request);
  // The second byte of a two-byte CP932 character can be 0x5C, the code of the backslash. Without
  // the boundary test, a name ending in such a character would lose half of it.
  while (!want.empty() && (want.back() == '/' || (want.back() == '\\' && sj::is_char_boundary(want, ByteOffset{want.size() - 1}))))
    want.pop_back();
  // A trailing '/' is dropped here because the request has lost its own above; otherwise a folder
  // member would not match.
  auto path_of = [](const Member& m) {
    std::string p = m.path();
    if (!p.empty() && p.back() == '/') p.pop_back();
    return p;
  };
  // Stored paths use '/' between folders; a request may use the native or
  // the DOS separator.
  std::string norm;
  for (const auto& part : split_stored_path(want)) norm += (norm.empty() ? "" : "/") + part;
  std::vector<std::size_t> hits;
  const auto& ms = reader.members();
  // Whole paths go before bare names. With members A.TXT and SUB/A.TXT, the request A.TXT gives
  // only the first; with SUB/A.TXT and OLD/A.TXT it gives both, by name.
  auto collect = [&](auto same) {
    for (std::size_t i = 0; i < ms.size(); ++i) {
      std::string p = path_of(ms[i]);
      if (same(p, norm) || same(display_path(p), norm)) hits.push_back(i);
    }
    if (!hits.empty()) return;
    for (std::size_t i = 0; i < ms.size(); ++i)
      if (same(ms[i].name, norm) || same(display_path(ms[i].name), norm)) hits.push_back(i);
  };
  collect([](const std::string& a, const std::string& b) { return a == b; });
  if (hits.empty()) collect([](const std::string& a, const std::string& b) { return sj::equals_nocase(a, b); });
  if (hits.empty() && sj::length(want) == 12) {
    // The short listing cuts names at 12 characters; a cut name that
    // begins exactly one member's name stands for it.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < ms.size(); ++i) {
      std::string shown = display_path(path_of(ms[i]));
      if (shown.compare(0, want.size(), want) == 0) starts.push_back(i);
    }
    // Two members that begin alike leave hits empty, so extract_command answers "no such member"
    // instead of picking one.
    if (starts.size() == 1) hits = starts;
  }
  return hits;
}

CommandResult add_command(const std::string& archive, const std::vector<std::string>& files, const WriteOptions& options) {
  CommandResult r;
  if (files.empty()) return failed(r, {ErrorKind::BadCommand, "no file to add", {}});
  std::vector<AddItem> items;
  // Without per_item, a missing file ends the command before add_files is called, so the archive
  // is not touched.
  for (const auto& f : files) {
    // Each file on its own: a missing one is left out by the writer.
    if (!options.per_item && !fs::is_file(f))
      return failed(r, {ErrorKind::NotFound, "no such file: " + sj::to_utf8_lossy(f), {}});
    items.push_back({f, fs::file_name(f)});
  }
  WriteResult w = add_files(archive, items, options);
  // Copied before the check, so the caller gets the results per file after a failure too.
  r.items = w.items;
  if (!w.ok()) {
    r.output = to_cp932(w.error.message) + "\n";
    return failed(r, w.error);
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    // An empty w.items counts every file as added. Otherwise w.items must run parallel to items,
    // as the same index is used for both.
    if (!w.items.empty() && !w.items[i].ok) {
      r.output += "failed " + display_path(items[i].name) + ": " + to_cp932(w.items[i].error) + "\n";
      continue;
    }
    r.output += "added " + display_path(items[i].name) + " " + w.methods[i] + "\n";
  }
  // Some files of a per-file add went in, not all: the command failed,
  // and says for the first why.
  for (const auto& it : w.items) {
    // The output already has a line for each file; only the first one left out gives the command
    // its error.
    if (it.ok) continue;
    return failed(r, {it.kind, it.error, it.system});
  }
  // Reached only when no file was left out, so this is a warning and the result stays ok.
  if (!w.damaged.empty()) {
    r.warning = "the archive holds " + std::to_string(w.damaged.size()) + " damaged member" +
                (w.damaged.size() == 1 ? "" : "s") + ", kept as they were: " + w.damaged.front();
  }
  return r;
}

CommandResult list_command(const std::string& archive, bool verbose) {
  return list_command(archive, verbose ? ListStyle::Verbose : ListStyle::Lines);
}

CommandResult list_command(const std::string& archive, ListStyle style) {
  CommandResult r;
  ArchiveReader reader;
  if (!open_archive(archive, reader, r)) return r;
  r.output = style == ListStyle::Verbose ? verbose_listing(reader)
             : style == ListStyle::Framed ? framed_listing(reader)
                                          : short_listing(reader);
  return r;
}

CommandResult extract_command(const std::string& archive, const std::string& folder,
                              const std::vector<std::string>& members, bool keep_folders) {
  // Options other than keep_folders stay at their defaults.
  ExtractOptions options;
  options.keep_folders = keep_folders;
  return extract_command(archive, folder, members, options);
}

CommandResult extract_command(const std::string& archive, const std::string& folder,
                              const std::vector<std::string>& members, const ExtractOptions& options) {
  CommandResult r;
  ArchiveReader reader;
  if (!open_archive(archive, reader, r)) return r;
  // An empty folder means the current one.
  const std::string where = folder.empty() ? fs::current_folder() : folder;
  auto root = fs::to_native(where);
  if (!root || !fs::is_folder(where))
    return failed(r, {ErrorKind::NotFound, "no such folder: " + sj::to_utf8_lossy(folder), {}});
  std::vector<std::size_t> chosen;
  if (members.empty()) {
    for (std::size_t i = 0; i < reader.members().size(); ++i) chosen.push_back(i);
  } else {
    // All names are resolved before anything is written, so one unknown name fails the command
    // with no member extracted.
    for (const auto& want : members) {
      auto hits = find_members(reader, want);
      if (hits.empty())
        return failed(r, {ErrorKind::NotFound, "no such member: " + sj::to_utf8_lossy(display_path(sj::rtrim(want))), {}});
      chosen.insert(chosen.end(), hits.begin(), hits.end());
    }
  }
  // Links come last, once every file and folder is in place: each is
  // checked against what the folder then holds, so no order of members can
  // make a link that a later one turns outward.
  std::stable_partition(chosen.begin(), chosen.end(), [&](std::size_t i) { return !reader.members()[i].is_symlink; });
  std::size_t failures = 0;
  Error first;
  for (std::size_t i : chosen) {
    // The member table builds a Member on each access; the const reference keeps that temporary
    // alive for the loop body.
    const Member& m = reader.members()[i];
    const Result<Extracted> done = extract_member(reader, i, *root, options);
    if (done) {
      // Nameless members, and folders when folders are not kept, succeed without an output line.
      if (!m.name.empty() && (!m.is_folder || options.keep_folders))
        r.output += (*done == Extracted::Skipped ? "skipped " : "extracted ") + display_path(m.path()) + "\n";
      continue;
    }
    const Error& e = done.error;
    ++failures;
    if (!first) first = e;
    r.output += "failed " + display_path(m.path()) + ": " + to_cp932(e.message) + "\n";
    // Other errors let the remaining members go on; a cancel stops here, and the members not
    // reached get no line.
    if (e.kind == ErrorKind::Cancelled) break;
  }
  if (failures > 0) {
    // The kind stays that of the first failure. Three failures read "3 members not extracted;
    // first: " and then its message.
    if (failures > 1) first.message = std::to_string(failures) + " members not extracted; first: " + first.message;
    return failed(r, first);
  }
  return r;
}

CommandResult test_command(const std::string& archive) {
  CommandResult r;
  ArchiveReader reader;
  if (!open_archive(archive, reader, r)) return r;
  std::size_t failed = 0;
  std::string first_error;
  for (std::size_t i = 0; i < reader.members().size(); ++i) {
    const Member& m = reader.members()[i];
    // With no sink the member is decoded and checked but written nowhere. Folders and links count
    // as ok without decoding once their method is known.
    if (const Error e = reader.extract(i, nullptr); !e) {
      r.output += "ok     " + display_path(m.path()) + "\n";
    } else {
      ++failed;
      if (first_error.empty()) first_error = sj::to_utf8_lossy(display_path(m.path())) + ": " + e.message;
      r.output += "failed " + display_path(m.path()) + ": " + to_cp932(e.message) + "\n";
    }
  }
  if (failed > 0) {
    const std::string message = failed == 1 ? first_error : std::to_string(failed) + " members failed; first: " + first_error;
    // Qualified because the local counter named failed hides the helper function.
    return lzh::failed(r, {ErrorKind::Damaged, message, {}});
  }
  return r;
}

}  // namespace qovrim::lzh
