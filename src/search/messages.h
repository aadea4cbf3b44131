// A log's messages as index records: the viewer's reader splits the log,
// and each message's header and date line give its fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace qovrim::search {

struct Record {
  std::int64_t offset = 0, length = 0;  // bytes of the message in the log
  std::int64_t page_pos = 1;            // the viewer's page that holds it
  int logkind = 0;
  std::string room, number, id, handle, title, date, time, reference;  // UTF-8; date YYYY-MM-DD
  std::string body;                     // UTF-8 text after the header lines, lines joined by "\n"
  std::string raw;                      // the same text as the log writes it (CP932)
};

// What a split gives of each message's text: both forms, or only the
// CP932 one (Record::body left empty) for a caller that reads the log's
// own bytes and would throw the conversion away.
enum class BodyForms { Both, RawOnly };

// Splits a log (CP932 bytes) as the viewer reads it with `logkind`; -1
// tries a forum log, then an HP log. Returns the log kind used, or -1 when
// no message was found. `each` is given one record, filled anew for every
// message: it may take (move away) its strings. The bytes are read where
// they lie, not copied.
int split_log(std::string_view bytes, int logkind, const std::function<void(Record&)>& each,
              BodyForms forms = BodyForms::Both);

// A plain text (a mail) as one record: the title is its first line, the
// date the first yy/mm/dd written in it, the ID the sender's as a received
// mail shows it (8 characters 20 before its full date), if it shows one;
// the body in the forms asked for, as split_log gives it.
Record plain_record(std::string_view bytes, BodyForms forms = BodyForms::Both);

}  // namespace qovrim::search
