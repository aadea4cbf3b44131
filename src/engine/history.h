// The run history QOVRIM.LOG as the history window reads it: runs start at
// a header line (date and time, 20 characters), the lines up to the next
// header are the run's body (one per archived log). Lines before the first
// header belong to no run. Texts are CP932.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "shell/services.h"

namespace qovrim::engine {

// A header line: trimmed it is exactly 20 characters, and its first 10
// characters (of the untrimmed line) form a valid date.
bool is_header_line(std::string_view line);

// One run of the table: START lines precede its header line; SPAN is the
// distance from its header to the next header (the last run: the lines from
// its header to the end, inclusive). Its body is the SPAN - 1 lines after
// the header.
struct HistoryRun {
  std::int32_t START = 0;
  std::int32_t SPAN = 0;
  std::string header;     // the header line as it stands
  std::string item() const { return "   " + header; }  // the upper list's item
};

struct HistoryTable {
  fs::Error error;                 // the file could not be read (no runs then)
  std::vector<HistoryRun> runs;    // run k (1-based) is runs[k - 1]
  bool ok() const { return error.ok(); }
};

// Builds the run table from the file at `path` (LOGDIR\QOVRIM.LOG). The file
// is read in blocks: memory holds the table, never the file. A header kept
// in the table is cut after its first 4096 bytes (only trailing blanks can
// follow there). A file that cannot be read, also midway, gives an error.
HistoryTable LOAD_HISTORY(const std::string& path);

// The body lines of one run, read again from the file (the lower list).
std::vector<std::string> RUN_LINES(const std::string& path, const HistoryRun& run);
// The same lines handed to `visit` one at a time as they are read, so that
// memory holds one line however long the run; false when the file could
// not be read.
bool each_run_line(const std::string& path, const HistoryRun& run,
                   const std::function<void(const std::string&)>& visit);

// The lines of a file's bytes (CR LF, CR or LF ends; a last line without
// an end counts); the history file's reader splits lines the same way.
std::vector<std::string> split_lines(std::string_view bytes);

// The history lines the organizing run writes (without CR LF).
std::string history_header(const std::string& date, const std::string& time);
std::string history_line(const std::string& forum, const std::string& rname, std::int32_t rlen,
                         const std::string& archive);

}  // namespace qovrim::engine
