// The sample log folder generator: a deterministic NifTerm log folder
// (forum folders with room logs, index files and room lists, HP and PATIO
// boards, folders that are not forums, raw dated logs, the MAIL folder with
// mail stores) written from a seed, for the run command, tests and
// benchmarks. The same seed and options give byte-identical files on every
// host. Every text is CP932 with CR LF line ends; paths and names are CP932.
//
// Fixed layout of the tree (independent of the seed; the seed changes the
// contents only), as sample_forums() describes it:
//   FCOOK   ROOM01..ROOM04.TXT, OR000007.TXT (closed room), index files,
//           ROOMLIST.DAT, OLDRLIST.DAT; ROOM04 has no index files
//   FGAME   ROOM01..ROOM25.TXT (three pages: 10, 10, 5), ROOMLIST.DAT
//   FPCUG   ROOM01,02,03,05,12.TXT (ROOM01: 505 messages, two reader pages),
//           OR000045.TXT, OR000123.TXT, ROOMLIST.DAT,
//           OLDRLIST.DAT (leading blanks and zeros), .IDX/.OIX files
//   FTRAVEL no logs, only ROOMLIST.DAT (one page with no files)
//   HP      HPT00123.TXT, HPT00456.TXT, ホーム会議室01.TXT (HP log form) with
//           .HIX files; no room lists
//   PATIO   PAT00045.TXT, ROOM01.TXT, パティオ会議01.TXT (forum log form) with
//           .PIX/.OPX files, ROOMLIST.DAT
//   not forums: DOWNLOAD, UPLOAD (*.STX and one other file), MAIL, BILL, NEW,
//           CLIP, OLD.BAK (holds a ROOM01.TXT), and a plain file FNOTE
//   raw logs: 960601.LOG, 960602.LOG, ... (options.raw_logs of them) and
//           MEMO.LOG in the log folder
//   MAIL    one to three owners' stores: ABC01234 (12 mails), XYZ05678 (8),
//           MNO00321 (5), each with received mail from a few repeated senders,
//           sent mail and one KIND 4 record
// NifTerm's index files hold, per message, the header's byte offset (32 bits)
// and line count (16 bits) + 2 zero bytes (.IDX/.HIX/.PIX), and its number
// with the number it comments on (.OIX/.OPX), little-endian; nothing in the
// program reads them. File times lie in April-June 1996, raw logs on the day
// they are named after.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"

namespace qovrim::sample {

// ---------------------------------------------------------------- the tree

struct SampleOptions {
  std::uint32_t seed = 1;
  // 0 = the small default tree (well under 1 MB); otherwise the forum logs
  // grow until the whole tree is about this many bytes (streamed to disk).
  std::uint64_t size_bytes = 0;
  int raw_logs = 33;     // dated raw logs YYMMDD.LOG in the log folder (0..300)
  int mail_owners = 2;   // owners with a mail store in MAIL (1..3)
  bool set_times = true; // give every file a modification time derived from the seed
};

// Writes the tree into `folder_cp932`, creating it when missing. Files that
// already exist under the generated names are replaced; nothing else there
// is touched.
fs::Error write_sample_tree(const std::string& folder_cp932, const SampleOptions& options);

// One folder of the tree that the survey takes as a forum.
struct SampleForum {
  std::string name;               // folder name (CP932)
  std::vector<std::string> logs;  // log names in the order the survey lists them
  bool has_roomlist = false;
  bool has_oldrlist = false;
};
// The forums of the tree, in ascending byte order of their names.
std::vector<SampleForum> sample_forums();

// ---------------------------------------------------------------- logs

// A summary of one message of a generated log, as the viewer indexes it.
struct MessageInfo {
  std::string number;          // message number as on the header line ("00012")
  std::string reference;       // number it comments on; equal to `number` when none
  std::uint64_t offset = 0;    // byte offset (from 0) of the header line
  std::uint32_t top_line = 0;  // line number (from 1) of the header line
  std::uint32_t lines = 0;     // lines from the header to the line before the next header
};

struct LogInfo {
  std::uint64_t bytes = 0;
  std::uint32_t messages = 0;
  std::uint32_t replies = 0;         // messages with a "へのコメント" reference
  std::uint32_t decoys = 0;          // body lines shaped almost like a header
  std::vector<MessageInfo> index;    // filled only when asked for
};

// A forum log (ROOMnn.TXT, OR*.TXT, PATIO boards, the big benchmark logs).
// Header line: number + "/" + number + " " + ID + "  " + handle (16 bytes) +
// " " + title; date line: "(" + room + ")   " + YY/MM/DD + " " + hh:mm + "  "
// [+ number + "へのコメント"]; a blank line; the text.
struct ForumLogOptions {
  std::uint32_t seed = 1;
  int room = 1;                      // room number of the date lines (two digits shown, "(01)")
  std::uint32_t first_number = 1;    // number of the first message
  std::uint32_t messages = 40;       // how many messages (when target_bytes is 0)
  std::uint64_t target_bytes = 0;    // > 0: add messages until the log has at least this size
  int number_width = 0;              // digits of the numbers; 0 = 5, more when the count needs it
  int reply_percent = 40;            // messages commenting on an earlier one (replies to replies too)
  int long_percent = 4;              // long messages (60 to 150 lines)
  int decoy_percent = 8;             // messages whose text holds near-headers (unequal number
                                     // widths; a "n/n " line not followed by a date line)
  bool leading_text = true;          // capture lines before the first header
  int year = 1996, month = 6, day = 1;  // date of the first message; later ones move on
};

// The whole log in memory (small logs and tests).
std::string forum_log(const ForumLogOptions& options, LogInfo* info = nullptr,
                      bool want_index = false);
// Streams the log to a file in bounded memory (any size, 1 GB included).
fs::Error write_forum_log(const std::string& path_cp932, const ForumLogOptions& options,
                          LogInfo* info = nullptr, bool want_index = false);

// An HP board log: header "nnn ID  handle [YY/MM/DD hh:mm] ...", a title
// line, a blank line, the text. At most 999 messages.
struct HpLogOptions {
  std::uint32_t seed = 1;
  std::uint32_t messages = 30;
  std::uint64_t target_bytes = 0;    // > 0: add messages until this size (at most 999 messages)
  bool leading_text = true;
  int year = 1996, month = 5, day = 10;
};
std::string hp_log(const HpLogOptions& options, LogInfo* info = nullptr, bool want_index = false);

// ---------------------------------------------------------------- mail

// Mail store record kinds: 0 received, any other value sent; 4 is a sent
// record that the conversion leaves out of its list.
inline constexpr std::int16_t KIND_RECEIVED = 0;
inline constexpr std::int16_t KIND_SENT = 1;
inline constexpr std::int16_t KIND_HIDDEN = 4;

// One mail of a store. The text's first line is the handle (the sender's,
// or for sent mail the recipient's) padded to 16 characters, a blank, MM/DD,
// the weekday in parentheses, a blank and the title, so the title starts 7
// characters after the first "/". Received mail then carries the sender ID
// and the full date on one line, the ID 20 characters before the date's
// first "/".
struct MailSpec {
  std::int16_t kind = KIND_RECEIVED;
  std::string id;        // received: sender ID ("ABC12345"); sent: the owner's ID
  std::string handle;    // CP932; empty = drawn from the seed
  std::string title;     // CP932; empty = drawn from the seed
  int year = 1996, month = 6, day = 15, hour = 21, minute = 5;
  std::vector<std::string> body;  // CP932 lines; empty = drawn from the seed
  bool full_date = true;          // received: write the ID/full date line
  bool first_date_differs = false;  // received: first line shows another MM/DD than the full date
  bool follows_previous = false;  // TEXTPOS written as 0: the text follows the previous one directly
  std::string text;      // CP932; when not empty, the mail's whole text as stored (lines
                         // joined by CR LF, none at the end), for malformed cases
};

// The text of one mail as the store holds it (no CR LF at the end).
std::string mail_text(const MailSpec& mail, std::uint32_t seed);

// A mail store: index bytes (MIXHEADER + one MIXRECORD per mail,
// little-endian) and the text file. texts[k] is mail k's text.
struct MailStore {
  std::string mix;
  std::string txt;
  std::vector<std::string> texts;
};
MailStore mail_store(const std::vector<MailSpec>& mails, std::uint32_t seed);

// A realistic mixed list for one owner: received mail from a few senders
// (each several times, some on the same day), sent mail, one KIND 4 record.
std::vector<MailSpec> sample_mails(std::uint32_t seed, const std::string& owner_id, int count);

// Writes folder/ID.MIX and folder/ID.TXT.
fs::Error write_mail_store(const std::string& folder_cp932, const std::string& owner_id,
                           const std::vector<MailSpec>& mails, std::uint32_t seed);

// ---------------------------------------------------------------- helpers

// "123", "64K", "100M", "1G" (powers of 1024) to bytes; nullopt when malformed.
std::optional<std::uint64_t> parse_size(std::string_view text);

}  // namespace qovrim::sample
