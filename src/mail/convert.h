// Mail-to-log conversion: the owner's mail as a list of entries that the
// user orders, indents and edits, written as a forum-style message log
// (numbered headers, a date line with the room number and the comment
// reference, a blank line, the mail's text), optionally put into an LZH
// archive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"
#include "mail/mail_store.h"
#include "mail/messages.h"
#include "shell/services.h"

namespace qovrim::mail {

// The proposed name of the converted log.
inline constexpr const char* DEFAULT_OUTNAME = "MAIL.TXT";

// The running message number is a 16-bit integer.
inline constexpr int MAX_MESSAGE_NUMBER = 32767;
// The most rows the list holds: entry indexes and row positions are 16-bit.
inline constexpr int MAX_ENTRIES = 32767;

// The data the conversion window and the entry editor share: ENTRIES and
// ENTRYRECS are used from index 1 (element 0 is unused), EDITED is set by
// the editor when the user confirmed an edit. ENTRYRECS(k).TEXTPOS holds
// the byte offset the mail's text was actually read from, so that a text
// stored as "following the previous one" is found again in any row order.
struct MailEntries {
  std::vector<LOGENTRY> ENTRIES = std::vector<LOGENTRY>(1);
  std::vector<MIXRECORD> ENTRYRECS = std::vector<MIXRECORD>(1);
  bool EDITED = false;
};

// The list of the conversion window as plain data: the entries and, in
// list order, the entry index of every row.
class MailLog {
 public:
  MailEntries data;
  std::vector<std::int16_t> rows;
  std::string owner;     // the owner ID (sent mail's ID)
  std::string txt_path;  // TXTPATH
  std::string mix_path;  // MIXPATH

  // LOAD_MAILS: reads the store, asks for what received mail does not show,
  // and lists every mail but those of KIND 4, all at level 1. An error
  // when the store cannot be read; nothing is listed then. Mails beyond the
  // first MAX_ENTRIES rows are left out, and the user is told how many.
  fs::Error LOAD_MAILS(const std::string& mix_path, const std::string& txt_path, Services& services);

  int row_count() const { return static_cast<int>(rows.size()); }
  std::int16_t entry_of(int row) const { return rows[static_cast<std::size_t>(row)]; }
  std::int32_t level_of_row(int row) const { return data.ENTRYRECS[static_cast<std::size_t>(entry_of(row))].LEVEL; }
  // The row text of entry k: 4 blanks per level above 1, then DATE, ID,
  // HANDLE and TITLE with their padding, one blank between.
  std::string row_text(std::int16_t k) const;

  // The list operations on the selected row i (-1 none). Each returns the
  // row selected afterwards; an operation whose condition fails changes
  // nothing and returns i.
  int NEXT(int i) const;
  int SITA(int i);     // move down
  int UE(int i);       // move up
  int MIGI(int i);     // indent under the row above
  int HIDARI(int i);   // outdent
  int DELETE(int i);   // remove the row (returns -1)

  // SET_PARENTS: PARENT of every indented row = the nearest row above with
  // a smaller level (-1 when none); the first row has none.
  void SET_PARENTS();

  // The log as written, for the rows in list order (call SET_PARENTS
  // first). `texts` holds the mail text of every entry index.
  std::string log_bytes(int start, int room, const std::vector<std::string>& texts) const;

  // Reads the texts of all entries from TXTPATH, by entry index.
  fs::Result<std::vector<std::string>> read_texts() const;

  // Writes the log to `path` (replacing it): SET_PARENTS, then every row.
  fs::Error write_log(const std::string& path, int start, int room);
};

// A start or room number answer: blanks ignored, empty gives the default,
// otherwise decimal digits of a value up to 32767; nullopt for anything else.
std::optional<int> parse_number_answer(std::string_view answer, int empty_default);

// The numbers of a save: the start number and the room number, asked with
// their boxes; an answer that is not a number, or a start number whose
// running numbers would pass 32767 for `rows` rows, is refused with a
// message and asked again.
struct SaveNumbers {
  int start = 1;
  int room = 12;
};
SaveNumbers ask_save_numbers(DialogService& dialogs, int rows);
// The same checks for numbers given on a command line (BadInput with the
// message when they are refused).
fs::Error check_save_numbers(int start, int room, int rows);

// Save after the output file was chosen: the number questions, the file,
// then the compress question and ARCHIVE_OUTPUT.
void save_converted_log(MailLog& log, Services& services, const std::string& outfile);

// ARCHIVE_OUTPUT: puts `outfile` into name + ".LZH" in its folder. Only when
// the archive then holds the file's exact bytes is the deletion of the text
// file offered. A failure (a member of that name already there, an archive
// that cannot be read, the archiver's error) is told with its reason and
// leaves the text file alone; the caller may offer another name.
enum class OutputArchived { Archived, Busy, Failed };
OutputArchived ARCHIVE_OUTPUT(Services& services, const std::string& outfile, const std::string& name);

// ------------------------------------------------------------ the editor

inline constexpr int EDIT_ID_LIMIT = 8;      // bytes of CP932 text
inline constexpr int EDIT_HANDLE_LIMIT = 16;
inline constexpr int EDIT_TITLE_LIMIT = 40;

// The editor's three checks in order: BadInput with the message of the
// first that fails. Texts are CP932.
fs::Error check_entry_edit(std::string_view id, std::string_view handle, std::string_view title);
// Stores the texts as typed (not trimmed), padded or cut to the fields.
void apply_entry_edit(LOGENTRY& entry, std::string_view id, std::string_view handle, std::string_view title);

}  // namespace qovrim::mail
