// The archived logs as a static site: an index of forums, a page per forum
// listing its archives and their members by date, and a page per member
// (the member exported as one HTML page). Links are relative, so the folder
// can be copied, zipped or served as it is.
//
// The forums and their archives are those the run history (QOVRIM.LOG in
// the log folder) records: every archived log has a line there naming its
// forum and archive. A member page already written for the same member
// (same name, size, CRC and time, noted in the folder's ".qovrim-site" file)
// is not written again; index pages are rewritten only when they change.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "shell/services.h"

namespace qovrim::exporter {

struct SiteOptions {
  Progress* progress = nullptr;
  std::function<bool()> cancelled;  // polled between members
};

struct SiteReport {
  std::uint64_t forums = 0, archives = 0, members = 0;
  std::uint64_t written = 0;    // member pages written in this run
  std::uint64_t unchanged = 0;  // member pages kept from an earlier run
  std::uint64_t unmapped = 0;   // characters written as U+FFFD
  std::vector<std::string> problems;  // UTF-8, one per archive or member that failed
};

inline constexpr const char* SITE_MANIFEST = ".qovrim-site";
inline constexpr const char* SITE_TITLE = "QOVRIM ログ書庫";
inline constexpr const char* NOT_A_SITE_FOLDER = "書き出し先のフォルダにはサイトではないファイルがあります (空のフォルダか、前に書き出したサイトのフォルダを選んでください)";

// Writes the site for the log folder `logdir` into `out_dir` (both CP932;
// the folder is created when missing). Fails only when nothing can be
// written (no history, the folder cannot be made) or on cancel; archives
// and members that cannot be read are listed in `problems`.
fs::Result<SiteReport> export_site(const std::string& logdir, const std::string& out_dir, const SiteOptions& options);

// One line for the user (UTF-8).
std::string describe_site(const SiteReport& report);

}  // namespace qovrim::exporter
