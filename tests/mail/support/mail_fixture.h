// Small mail stores for the mail tests: texts shaped as the terminal writes
// them, and the index and text files around them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/testing.h"

namespace qovrim::test {

// A received mail: "handle(16) MM/DD(曜) title", then the sender ID and
// the full date on one line with the ID 20 characters before the date's
// first "/", then the body lines. CP932, lines ended by CR LF, no CR LF at
// the end. UTF-8 arguments.
std::string received_text(const std::string& handle, const std::string& id, const std::string& yymmdd_slashed,
                          const std::string& title, const std::string& body = "本文です");
// A sent mail: "recipient's handle(16) MM/DD(曜) title", then the body.
std::string sent_text(const std::string& handle, const std::string& mmdd_slashed, const std::string& title,
                      const std::string& body = "送信の本文");

struct StoreMail {
  std::int16_t kind = 0;
  std::string text;           // CP932
  bool follows = false;       // TEXTPOS 0: the text follows the previous one directly
};

struct StoreBytes {
  std::string mix, txt;
  std::vector<std::int64_t> offsets;  // where each text lies in txt
};
StoreBytes store_bytes(const std::vector<StoreMail>& mails);

// The index file written byte by byte as the terminal lays it out: a
// 14-byte header with COUNT at offset 10, then 24-byte records with KIND at
// 6, TEXTPOS at 8 and TEXTLEN at 12, all little-endian. The fields the
// program does not use hold bytes that are not zero, as in a real store.
struct RawRecord {
  std::int16_t kind = 0;
  std::int32_t textpos = 0;
  std::int32_t textlen = 0;
};
std::string mix_layout(std::int32_t count, const std::vector<RawRecord>& records);
// The texts one after the other with CR LF between them, and an index whose
// records find them (COUNT = `count`, or the number of mails).
StoreBytes raw_store(const std::vector<StoreMail>& mails, std::optional<std::int32_t> count = std::nullopt);

// Writes LOGDIR/MAIL/ID.MIX and ID.TXT into the temporary folder; returns
// the index path.
std::string write_store(const TempDir& logdir, const std::string& id, const std::vector<StoreMail>& mails);

// The members of an archive in archive order, each with its decoded bytes;
// empty when the archive cannot be read.
struct ArchivedMember {
  std::string name;  // CP932
  std::string bytes;
};
std::vector<ArchivedMember> archive_contents(const std::string& archive);
std::vector<std::string> member_names(const std::string& archive);

}  // namespace qovrim::test
