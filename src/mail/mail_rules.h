// What the mail functions take from a mail's text: dates, the sender ID,
// the handle and the title, and the questions asked when a received mail
// does not show them. Character positions count CP932 characters from 1.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/mail_store.h"
#include "mail/messages.h"
#include "shell/dialogs.h"
#include "shell/services.h"

namespace qovrim::mail {

// Which date question a received mail needs, if any.
enum class DateQuestion { None, First, Second };

// The outcome of the date and ID search over one received mail, before any
// question is asked.
struct DateIdSearch {
  std::string date;                           // the date found ("" when none)
  std::string id;                             // the ID found, trimmed ("" when none)
  DateQuestion ask_date = DateQuestion::None;  // which date question, if any
  bool ask_id = false;                        // the ID must be asked for
  bool needs_question() const { return ask_date != DateQuestion::None || ask_id; }
};

// The search of MAIL_DATE_ID (want_id true or false; the date as YYMMDD) and
// of ENTRY_DATE_ID (full_date: the date as YY/MM/DD, the ID always wanted).
// With `safe_names` a date or an ID that would not make a safe file name
// (the organizing run names members and archives after them) is asked for
// instead of used.
DateIdSearch search_date_id(std::string_view text, bool want_id, bool full_date, bool safe_names);

// The questions show the mail's text as their prompt, cut to what a message
// box can show (1024 characters, 20 lines).
//
// MAIL_DATE_ID: finds date (YYMMDD) and, when want_id is 1, the sender ID
// of a received mail for the organizing run; asks the user what it cannot
// find. Answers that would not make a safe file name are asked again.
void MAIL_DATE_ID(DialogService& dialogs, std::string_view text, std::string& id, std::string& date,
                  int want_id);

// ENTRY_DATE_ID: the same search for the conversion: the date as YY/MM/DD
// (blanks as zeros; a found date that is no calendar date is asked for),
// the ID always wanted, proposed and defaulted as "XXX00000". A date
// answered as six digits (the proposed YYMMDD form) is stored as YY/MM/DD;
// an answer that makes no date is asked again; an empty or cancelled
// answer leaves the date empty (the conversion then dates the row today).
void ENTRY_DATE_ID(DialogService& dialogs, std::string_view text, std::string& id, std::string& date);

// The member key of a sent mail: the two characters before its first "/"
// and the two after it (MMDD); the current month and day as MM-DD when the
// text has no "/" among its characters from the third on, or when the key
// would not make a safe file name.
std::string sent_key(std::string_view text, const Clock& clock);

// The DATE of a sent mail's entry: this year's two digits, "/", month and
// day around the first "/", blanks written as zeros; characters 3 to 10 of
// the current date when the text has no usable "/" or the month and day
// make no date.
std::string sent_date(std::string_view text, const Clock& clock);

// The date of a log's date line with zeros for blanks: " 3/ 4" parts give
// "03/04", so "26/ 3/ 4" becomes "26/03/04". A text that is not three
// parts of one or two digits is returned as it stands.
std::string log_date(std::string_view date);
// Does this date make a date line the viewer accepts (8 characters, a
// calendar date)?
bool is_log_date(std::string_view date);

// A text up to its first line end (CR or LF).
std::string first_line(std::string_view text);

// HANDLE before fixing: the prefix ("TO：" for sent mail) and the first 16
// characters of the text, cut at the first line end, blanks trimmed.
std::string entry_handle(std::string_view text, bool sent);
// TITLE before fixing: from 7 characters after the first "/" up to the
// character before the first line end (CR or LF), blanks trimmed; empty
// when the first line ends before that.
std::string entry_title(std::string_view text);

// The lines of a mail's text as the editor lists them: each line up to its
// CR; text after the last CR is not listed.
std::vector<std::string> text_lines(std::string_view text);

// Is this name safe as a file name inside a given folder: not empty, no
// separators, no "..", no drive colon, no characters that file systems
// refuse (control characters, < > " | ? *), no device name, and a form the
// system's encoding can hold?
bool is_safe_file_name(std::string_view cp932_name);

}  // namespace qovrim::mail
