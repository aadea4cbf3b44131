// The mail organizing run: every mail of one owner becomes a text member
// of an LZH archive in the organizing folder, sent mail in SMAIL.LZH,
// received mail per sender ID (ID.LZH) or all in RMAIL.LZH. At the end the
// user may delete the terminal's mail files, but only when every mail that
// was to be archived is in its archive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fs/fs.h"
#include "mail/mail_store.h"
#include "mail/messages.h"
#include "shell/services.h"

namespace qovrim::mail {

// The member names already in archives, read once per archive and run, so
// that a new member never meets one of the same name: a sequence number
// that an archive already holds is passed over for the next free one.
class ArchiveMembers {
 public:
  // Lists an archive's member names (CP932); the error (UTF-8 message)
  // when an existing archive cannot be read. A missing archive has none.
  using Lister = std::function<fs::Result<std::vector<std::string>>(const std::string& archive)>;
  explicit ArchiveMembers(Lister lister = {});

  // Does the archive hold a member of this name (ASCII letter case
  // ignored)? The lister's error when the archive cannot be read.
  [[nodiscard]] fs::Result<bool> has(const std::string& archive, const std::string& member);
  void add(const std::string& archive, const std::string& member);

 private:
  Lister lister_;
  std::map<std::string, std::set<std::string>> known_;
};

// The member names of an archive on disk, read with the archive reader.
// BadName when the path has no form on this system, else the reader's
// error (NotArchive, Damaged, ...).
fs::Result<std::vector<std::string>> list_archive_members(const std::string& archive);

// Adds one file to an archive with the archiver's "a" command (the archive
// is created when missing). The archiver's reason (UTF-8) when it failed.
fs::Error add_file_to_archive(const std::string& archive, const std::string& file);

// Does the archive on disk hold `member` (ASCII letter case ignored) with
// exactly these bytes?
bool member_reads_back(const std::string& archive, const std::string& member, const std::string& bytes);

// The choices of the mail window for one run.
struct OrganizeOptions {
  std::string folder;      // the organizing folder
  bool per_id = true;      // received mail: one archive per sender ID (else RMAIL.LZH)
  bool save_sent = true;   // sent mail: into SMAIL.LZH (else left out)
};

struct OrganizeOutcome {
  bool read_ok = false;     // false: the store could not be read; nothing was done
  int to_archive = 0;       // mails the run was to archive
  int archived = 0;         // of them, read back from their archives with their exact bytes
  bool deleted = false;     // the terminal's mail files were deleted
  bool malformed = false;   // the index's COUNT disagrees with its size: the store is kept
  bool busy = false;        // refused: another program held the archiver when the run was to start
  bool cancelled = false;   // stopped by the user; what was archived is verified, the store is kept
};

// The run for the owner's index and text file (steps after the owner and
// folder checks). It reads the index first and the mails' texts one at a
// time, in index order: each mail is named (asking for a date or ID it
// does not show) and its member file written; then every archive is
// written once, with all its new mails in one pass of the archiver, and
// read back. It ends with the deletion question when every mail that was
// to be archived is in its archive with its exact bytes, or with a message
// saying how many failed (the store is then kept). A malformed index is
// said to be so before anything is archived; every record its file holds
// is archived all the same, and the store is kept.
//
// A busy archiver at the start refuses the whole run. The run reports
// "n / N" through the progress service and stops when it is cancelled:
// between mails while they are named (nothing is archived then) or
// between archives while they are written; each archive is then either
// written and verified or untouched, and the message says how many mails
// were archived.
OrganizeOutcome organize_mail(const std::string& mix_path, const std::string& txt_path,
                              const OrganizeOptions& options, Services& services,
                              ArchiveMembers::Lister lister = {});

// How many received mails of a store would need a date or ID question with
// these options (the command-line face refuses them without a terminal).
int questions_needed(const MailStore& store, const OrganizeOptions& options);
// The same over an owner's files, one mail's text at a time; nullopt with
// a message (UTF-8) when the store cannot be read.
std::optional<int> questions_needed(const std::string& mix_path, const std::string& txt_path,
                                    const OrganizeOptions& options, std::string* error);

}  // namespace qovrim::mail
