// The terminal's mail store and the mail entry records.
//
// NifTerm keeps the mail of each user in MAIL below the log folder: an index
// file ID.MIX (a 14-byte header and one 24-byte record per mail, all
// little-endian) and a text file ID.TXT holding the mails' texts. Both are
// only read here; the organizing run may delete them at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/fs.h"

namespace qovrim::mail {

// Archive base names and file name parts of the mail store.
inline constexpr const char* SMAIL = "SMAIL";
inline constexpr const char* RMAIL = "RMAIL";
inline constexpr const char* MIX_EXT = ".MIX";
inline constexpr const char* TXT_EXT = ".TXT";

inline constexpr std::size_t MIXHEADER_SIZE = 14;
inline constexpr std::size_t MIXRECORD_SIZE = 24;

// The first 14 bytes of the index file.
struct MIXHEADER {
  std::int16_t UNUSED1 = 0;
  std::int32_t UNUSED2 = 0;
  std::int16_t UNUSED3 = 0;
  std::int16_t UNUSED4 = 0;
  std::int32_t COUNT = 0;  // number of records that follow
};

// One mail of the index. The copies the conversion keeps use LEVEL as the
// row's indent level.
struct MIXRECORD {
  std::int32_t LEVEL = 0;
  std::int16_t UNUSED1 = 0;
  std::int16_t KIND = 0;     // 0 received, other values sent (4: left out of the conversion list)
  std::int32_t TEXTPOS = 0;  // byte offset of the text from 0; 0 = where the previous text ended
  std::int32_t TEXTLEN = 0;  // length of the text in bytes
  std::array<char, 8> UNUSED2{};
};

MIXHEADER decode_header(const unsigned char* bytes);  // 14 bytes, little-endian
MIXRECORD decode_record(const unsigned char* bytes);  // 24 bytes, little-endian
std::string encode_header(const MIXHEADER& h);
std::string encode_record(const MIXRECORD& r);

// One mail as read: its record, the byte offset its text was read from, and
// the text itself (CP932, as stored).
struct Mail {
  MIXRECORD record;
  std::int64_t offset = 0;
  std::string text;
};

struct MailStore {
  MIXHEADER header;
  std::vector<Mail> mails;  // in index order
};

// Reads an owner's index and text file. Every record is read strictly in
// file order; a record whose TEXTPOS is 0 (or less) continues where the
// previous text ended. Fails, with a message for the user (UTF-8), when a
// file cannot be read or the index is shorter than its header; nothing is
// returned then.
//
// An index whose COUNT agrees with the whole records its size holds is
// sound: a record whose text runs past the end of the text file fails the
// whole read, so no run works on half a store. An index whose COUNT
// disagrees with its size (smaller, zero, negative or larger, or a record
// cut short at the end) is malformed: `malformed` says so, every whole
// record the file holds is read, and a record whose text cannot be read is
// left out and counted in `unreadable`. Nothing may delete a malformed store.
struct StoreRead {
  bool ok = false;
  MailStore store;
  std::string error;
  std::string malformed;       // UTF-8; empty when COUNT agrees with the size
  std::int64_t held = 0;       // whole records the index file holds
  std::int64_t unreadable = 0; // records of a malformed index left out
  // The two files as they were read, so that a caller about to delete them
  // can tell whether the terminal has written to them since.
  std::string index_bytes, text_bytes;
};
StoreRead read_mail_store(const std::string& mix_path, const std::string& txt_path);
// The same checks and outcome without reading the texts: every Mail's text
// stays empty, its offset and the record's TEXTLEN say where it lies, and
// MailTexts reads it when it is needed. A run over a large store holds one
// mail's text at a time.
StoreRead read_store_index(const std::string& mix_path, const std::string& txt_path);

// The index is kept in index_bytes; the text file is not read.
//
// A digest of a file's bytes, read a block at a time, so that a run can
// tell whether the terminal has written to its text file since; nullopt
// when it cannot be read.
std::optional<std::uint64_t> file_digest(const std::string& path);

// A store's text file open for reading one mail's text at a time.
class MailTexts {
 public:
  bool open(const std::string& txt_path, std::string* error);
  // The `length` bytes at `offset`; nullopt with a message (UTF-8) when the
  // file no longer holds them.
  std::optional<std::string> read(std::int64_t offset, std::int64_t length, std::string* error);

 private:
  std::string path_;
  std::ifstream in_;
};

// Reads `length` bytes at `offset` of a text file (the editor and the
// conversion read a mail's text again this way).
struct TextRead {
  bool ok = false;
  std::string text;
  std::string error;
};
TextRead read_mail_text(const std::string& txt_path, std::int64_t offset, std::int64_t length);

// The owner ID of a store: the index file's name up to its first ".".
std::string owner_id(std::string_view index_name);

// The mail count the window shows for an index file of `size` bytes:
// (size - 14) / 24, truncated towards zero.
std::int64_t mail_count_from_size(std::uint64_t size);

// The owners offered in the mail window: the first three index files of
// the mail folder in listing order.
struct MailOwner {
  std::string id;           // CP932
  std::int64_t count = 0;   // from the index file's size
};
inline constexpr std::size_t MAX_OWNERS = 3;
// The listing's error when the mail folder cannot be listed.
fs::Result<std::vector<MailOwner>> list_mail_owners(const std::string& logdir);

// Paths of an owner's files: LOGDIR/MAIL/ID.MIX and LOGDIR/MAIL/ID.TXT.
// Names match without regard to ASCII letter case (a store copied with
// lower-case names works the same); a file that is not there gets the
// capital name.
std::string mail_folder(const std::string& logdir);
std::string index_path(const std::string& logdir, const std::string& id);
std::string text_path(const std::string& logdir, const std::string& id);

// ------------------------------------------------------------ entries

inline constexpr std::size_t ID_WIDTH = 8;
inline constexpr std::size_t HANDLE_WIDTH = 16;
inline constexpr std::size_t TITLE_WIDTH = 41;
inline constexpr std::size_t DATE_WIDTH = 8;
inline constexpr std::size_t TIME_WIDTH = 5;

// One row of the mail-to-log list (fixed fields, blank-padded CP932).
struct LOGENTRY {
  std::string ID = std::string(ID_WIDTH, ' ');
  std::string HANDLE = std::string(HANDLE_WIDTH, ' ');
  std::string TITLE = std::string(TITLE_WIDTH, ' ');
  std::string DATE = std::string(DATE_WIDTH, ' ');
  std::string TIME = std::string(TIME_WIDTH, ' ');
  std::int16_t PARENT = -1;  // list position of the row commented on; -1 none
};

}  // namespace qovrim::mail
