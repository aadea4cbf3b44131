// The program's shared state: the variables through which the windows hand
// each other their inputs and results. One object, owned by the application,
// handed to every window and engine call. Texts are CP932.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "shell/forum_page.h"

namespace qovrim {

// The value a picker or list window stores in an integer result when it was
// closed without a choice.
inline constexpr std::int16_t CANCELLED = 9;

// Fixed file names in LOGDIR (or in a forum folder where noted).
inline constexpr const char* INI_FILE = "QOVRIM.INI";
inline constexpr const char* HELP_FILE = "QOVRIM.HLP";
inline constexpr const char* HISTORY_FILE = "QOVRIM.LOG";
inline constexpr const char* TABLE_FILE = "QOVRIM.DT1";
inline constexpr const char* ROOMLIST_FILE = "ROOMLIST.DAT";  // in a forum folder
inline constexpr const char* OLDRLIST_FILE = "OLDRLIST.DAT";  // in a forum folder
inline constexpr const char* OLDRLIST_WORK = "OLDRLIST.RNW";  // in a forum folder
inline constexpr const char* MAIL_FOLDER = "MAIL";

struct SharedState {
  // Start-up and the main window.
  std::string LOGDIR;            // base folder: no trailing separator unless a root
  std::int16_t CURPAGE = 1;      // 1-based page of the forum table shown
  std::int16_t PAGECOUNT = 0;    // pages in use in PAGES
  std::int16_t FORUMCOUNT = 0;   // forum folders found by the survey
  std::int16_t SURVEYED = 0;     // 1 once a survey has started in this run
  std::int16_t SHOWING = 0;      // 1 while a page is being put on screen
  std::int16_t LOGKIND = 0;      // archives offered: 0 forum logs, 1 HP logs, 2 mail

  // The forum table, the table read back from QOVRIM.DT1, and the forum
  // names while surveying. Indexed 1..MAXPAGE (1..MAXFORUM); slot 0 unused.
  std::vector<FORUMPAGE> PAGES = std::vector<FORUMPAGE>(MAXPAGE + 1);
  std::vector<FORUMPAGE> SAVEDPAGES = std::vector<FORUMPAGE>(MAXPAGE + 1);
  std::vector<std::string> FORUMNAMES = std::vector<std::string>(MAXFORUM + 2);
  // The page lines of QOVRIM.DT1 that the last load could not read (their
  // slots in SAVEDPAGES are blank saved pages).
  std::vector<SAVEDFAULT> SAVEDFAULTS;

  // The two options of the option menu (QOVRIM.INI "User" keys).
  bool KAKUNIN = true;   // confirm deleting each log after it is archived ("Information")
  bool FNAME_IN = true;  // ask for each archive name by hand ("Name")

  // The pickers.
  std::string PICKDIR;             // start folder in, chosen folder out; empty = cancelled
  std::int16_t FILEMODE = 0;       // 0 choose an archive, 1 name an output file
  std::int16_t FILERESULT = 0;     // CANCELLED when the file picker was cancelled
  std::string ARCDIR;              // folder the archive chooser opens in
  std::string ARCFILE;             // full path of the chosen archive
  std::string WORKDIR;             // extraction folder, always ending in a separator
  std::string OUTNAME;             // file name offered in output mode
  std::string OUTFILE;             // output path chosen; empty = cancelled

  // The archive contents window and the viewer.
  std::int16_t VIEWRESULT = 0;     // 1 a log was extracted for viewing, CANCELLED closed
  std::string VIEWFILE;            // path of the extracted log
  std::string LOGNAME;             // member name of the log being viewed
  std::int16_t ACTIVATED = 0;      // 0 until the viewer has read its first page
  std::string SEARCHWORD;          // the viewer's search text; outlives a viewer window

  // Mail.
  std::string MIXPATH;             // the chosen owner's mail index file
  std::string TXTPATH;             // the chosen owner's mail text file

  // Paths of the fixed files, built from LOGDIR.
  std::string ini_path() const;
  std::string help_path() const;
  std::string history_path() const;
  std::string table_path() const;
};

}  // namespace qovrim
