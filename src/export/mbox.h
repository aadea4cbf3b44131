// Mail as an mbox file for today's mail programs: the terminal's mail store
// of one owner, and the mail members of archives, each mail one message
// with headers built from what the store and the mail's text hold.
//
// Each message starts with a "From " line; body lines that begin with
// ">"s and "From " get one more ">" (mboxrd), so a reader takes exactly one
// off again. Texts are converted to UTF-8 with LF line ends.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/output.h"
#include "fs/fs.h"
#include "shell/services.h"

namespace qovrim::exporter {

// One mail to write. Texts CP932.
struct MailItem {
  std::string text;        // the mail's text as stored (CR LF)
  bool sent = false;       // sent by the owner; else received
  std::string owner;       // the owner ID of the store
  std::int64_t fallback_time = 0;  // seconds since 1970 (UTC) for a mail whose text shows no date
  std::string fallback_note;       // UTF-8: where the fallback time comes from
  std::string source;              // UTF-8: where the mail was read (for X-QOVRIM-Source)
};

struct MboxReport {
  std::uint64_t mails = 0;
  std::uint64_t undated = 0;   // mails dated by the fallback time
  std::uint64_t unmapped = 0;  // characters written as U+FFFD
  std::vector<std::string> places;  // UTF-8, "mail N: byte B", the first 100
  std::vector<std::string> problems;
};

// The date and time a mail's text shows, in Japan time: the full date
// YY/MM/DD (two-digit years 00-29 are 20xx) and an "hh:mm" after it.
struct MailDate {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0;
};
std::optional<MailDate> mail_date(std::string_view cp932_text);

// RFC 5322 date in +0900: "Sat, 01 Jun 1996 21:05:00 +0900".
std::string rfc5322_date(const MailDate& d);
// An unstructured header value as RFC 2047 encoded words (UTF-8, base64),
// folded so that no line exceeds 76 characters; plain ASCII stays as it is.
std::string encode_header_words(std::string_view utf8, std::size_t first_line_used);

class MboxWriter {
 public:
  explicit MboxWriter(Output& out) : out_(out) {}
  bool add(const MailItem& mail);  // false when the output failed
  const MboxReport& report() const { return report_; }
  MboxReport& report() { return report_; }

 private:
  Output& out_;
  MboxReport report_;
};

struct MboxOptions {
  Progress* progress = nullptr;
  std::function<bool()> cancelled;
};

// The owner's store (LOGDIR/MAIL/ID.MIX and .TXT) into `writer`.
fs::Error add_mail_store(const std::string& logdir, const std::string& owner, MboxWriter& writer,
                         const MboxOptions& options);
// Every file member of a mail archive (SMAIL holds sent mail, every other
// archive received mail); a member's time dates a mail that shows none.
fs::Error add_mail_archive(const std::string& archive, const std::string& owner, MboxWriter& writer,
                           const MboxOptions& options);

std::string describe_mbox(const MboxReport& report);

}  // namespace qovrim::exporter
