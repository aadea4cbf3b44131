// Finishing what a killed organizing run left: its journal replayed, its
// temporary files removed, and the checks that keep QOVRIM's own files in
// LOGDIR regular files there.
//
// The organizing run keeps the journal (journal.h) through RunJournal; the
// next run calls replay_journal before it does anything else, so that every
// log whose archiving had begun ends in one of the run's three states:
// archived and deleted with its index files and closed-room line, archived
// and kept, or untouched. Every log that reached its archive gets its
// history line exactly once, however often the replay itself is killed.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/journal.h"
#include "shell/services.h"
#include "shell/shared_state.h"

namespace qovrim::engine {

// ---------------------------------------------------------------- the run's steps

// Calls the services' step stand-in (StandIns::step), if there is one,
// with the name of the file-changing step about to be taken.
void run_step(const Services& services, const char* what);

// Removes the index files NifTerm keeps beside a log (HP: .HIX; PATIO:
// .PIX and .OPX; others .IDX and .OIX); a missing one is no error.
fs::Error remove_index_files(const Services& services, const std::string& folder, const std::string& rname,
                             const std::string& forum);

// ---------------------------------------------------------------- own files

// Why QOVRIM may not write one of its own files in LOGDIR (QOVRIM.LOG,
// QOVRIM.JNL): it is a symbolic link (Unsafe: its target stays untouched,
// also when it lies outside LOGDIR), a folder or anything but a regular
// file (PathFileAccess). No error when the file is regular or missing.
// The message is UTF-8, naming the path.
fs::Error own_file_problem(const std::string& path);

// ---------------------------------------------------------------- temporary files

// Removes what a killed run left beside `target` (CP932 path), and only
// files of exactly these forms: the temporary file of an atomic write
// whose process has ended (fs::remove_stale_temporaries), and, while the
// archiver's lock can be taken, the archive writer's unfinished new
// archive (lzh::remove_unfinished_archives). Returns how many files were
// removed.
int remove_stale_temporaries(const std::string& target);

// ---------------------------------------------------------------- the journal of a run

// The journal of the run under way. Every record is on disk when the call
// returns (the file is created atomically with the first one, the others
// appended and flushed, each as a step of the run); a failure to write it
// is returned, and the caller stops before the step that needed it.
class RunJournal {
 public:
  // `header` is the run's header line, `header_at` the length QOVRIM.LOG had
  // before it was appended; `services` (its step stand-in) outlives the
  // journal.
  RunJournal(const Services& services, std::string logdir, std::string header, std::uint64_t header_at);
  // Removes the file when no log in it waits to be finished (close).
  ~RunJournal();
  RunJournal(const RunJournal&) = delete;
  RunJournal& operator=(const RunJournal&) = delete;

  // Before a log's working file and archive write: the logs about to be
  // added (state Adding), in one record each and one flush.
  fs::Error adding(const std::vector<JournalEntry>& entries);
  // The member was read back: the log goes (Deleting) or stays (Keeping).
  fs::Error decided(const std::string& forum, const std::string& log, JournalState state);
  // The log is finished (its history line written) or was never added.
  fs::Error finished(const std::string& forum, const std::string& log);
  // The run is over: the file goes unless a log in it is not finished.
  void close();

 private:
  fs::Error write(const std::string& records);
  const Services& services_;
  std::string logdir_;
  Journal journal_;
  bool created_ = false;
};

// ---------------------------------------------------------------- the replay

struct ReplayReport {
  fs::Error error;             // the replay stopped (message shown); the run must not go on
  int archived = 0;            // logs deleted (or found deleted) after their archiving
  int kept = 0;                // archived logs that stay under their own names
  int failed = 0;              // archived logs whose deletion failed (message shown)
  std::vector<std::string> failures;
  // The logs the replay finished (forum and log name, trimmed): the run
  // that follows leaves them alone.
  std::set<std::pair<std::string, std::string>> finished;
  bool ok() const { return error.ok(); }
};

// Finishes the logs of the journal in LOGDIR, if there is one, and removes
// it. An Adding log whose member is not in its archive was never added: its
// entry goes and the log is left to the run. An Adding log found in its
// archive with its own bytes is deleted as the run would have done (the
// question "削除しますか？" asked when state.KAKUNIN); a Deleting log is
// deleted when it still has its archived bytes. Then index files, the
// closed-room line (DROP_OLDROOM) and the history line, under the killed
// run's header when that is still the last one in QOVRIM.LOG (else under a
// copy of it), each only when not done yet. A log that differs from its
// member stays with its index files and gets its history line.
ReplayReport replay_journal(SharedState& state, Services& services);

}  // namespace qovrim::engine
