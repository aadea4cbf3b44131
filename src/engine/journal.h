// The organizing run's journal, LOGDIR\QOVRIM.JNL: what the run has done
// to each log whose archiving has begun, so that a run killed between two
// steps is finished by the next one (see recovery.h).
//
// The run creates the file (atomically) with its first record and then
// appends one record, flushed to disk, before each step it guards: before
// a log gets its working file and its archive is written (the log is
// "adding"), once its member has been read back and the deletion decided
// ("deleting" or "keeping"), and when its history line is written (END).
// A later record of a log replaces its earlier one. A last record cut by a
// crash has no line end and is ignored: the step it was to guard had not
// begun. A run that ends normally removes the file. The file is CP932
// text with CR LF:
//
//   QOVRIM-JOURNAL 1
//   RUN <tab> run header line <tab> byte offset of that header in QOVRIM.LOG
//   LOG <tab> A|D|K <tab> forum <tab> log name <tab> archive <tab> member <tab> history line
//   END <tab> forum <tab> log name
//
// Fields hold control bytes and "%" as %XX.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/fs.h"

namespace qovrim::engine {

inline constexpr const char* JOURNAL_FILE = "QOVRIM.JNL";

enum class JournalState : char {
  Adding = 'A',    // the archive write has begun (the member may or may not be there)
  Deleting = 'D',  // the member was read back; the log and its index files are to go
  Keeping = 'K',   // the member was read back; the log stays (deletion answered No)
};

struct JournalEntry {
  JournalState state = JournalState::Adding;
  std::string forum;    // trimmed folder name below LOGDIR
  std::string log;      // trimmed log name in the forum folder
  std::string archive;  // the archive path as passed to the archiver
  std::string member;   // the member name in the archive
  std::string history;  // the log's history line (without CR LF)
};

struct Journal {
  std::string header;           // the run's header line in QOVRIM.LOG
  std::uint64_t header_at = 0;  // where that line starts in QOVRIM.LOG
  std::vector<JournalEntry> entries;

  // The entry of a log (forum and log name compared as stored), or nullptr.
  JournalEntry* find(const std::string& forum, const std::string& log);
};

// The file's bytes (its first two lines and one LOG record per entry), and
// the journal read back from them (records folded, a cut last record
// left out); a Damaged error when the bytes are not a journal this program
// wrote (the reason its message, UTF-8).
std::string journal_bytes(const Journal& j);
fs::Result<Journal> parse_journal(std::string_view bytes);
// One record with its line end.
std::string journal_record(const JournalEntry& e);
std::string journal_end_record(const std::string& forum, const std::string& log);

// LOGDIR\QOVRIM.JNL.
std::string journal_path(const std::string& logdir);

// Writes the journal atomically (a journal with no entry removes the file);
// reads it back (a missing file gives an empty journal and no error).
fs::Error save_journal(const std::string& logdir, const Journal& j);
fs::Result<Journal> load_journal(const std::string& logdir);

}  // namespace qovrim::engine
