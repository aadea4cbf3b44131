// One page of the forum table, and the table's limits.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qovrim {

inline constexpr int MAXFORUM = 100;
inline constexpr int MAXPAGE = 200;
inline constexpr int ROWS_PER_PAGE = 10;

// A page of at most ten log files of one forum. Texts are CP932. The four
// row arrays are indexed 1..10 as the table is; slot 0 exists and is unused.
struct FORUMPAGE {
  std::string FORUM;    // forum folder name, trailing blanks removed
  std::string COPYDIR;  // save folder, a fixed field of 80 bytes, blank-padded
  std::int16_t RCOUNT = 0;
  std::array<std::string, ROWS_PER_PAGE + 1> RNAME{};
  std::array<std::int16_t, ROWS_PER_PAGE + 1> HOZON{};
  std::array<std::string, ROWS_PER_PAGE + 1> CFILE{};  // fixed 8 characters, blank-padded
  std::array<std::int32_t, ROWS_PER_PAGE + 1> RLEN{};
  // Held: the log's forum had a line in QOVRIM.DT1 that could not be read,
  // so the survey left the log unmarked, and neither the organizing run nor
  // the deletion of unmarked logs touches it until its box is clicked.
  // Lives in memory only (the table file holds the log as unmarked).
  std::array<bool, ROWS_PER_PAGE + 1> HELD{};
};

// A page line of QOVRIM.DT1 that could not be read as the table's format
// says: its line number in the file, its text as it stands (CP932) and
// why it was refused (UTF-8).
struct SAVEDFAULT {
  int line = 0;
  std::string text;
  std::string why;
};

}  // namespace qovrim
