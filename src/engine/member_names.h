// Member names of the organizing run beyond the dated name: the further
// names of a board's logs of one day, and the choice of a log's name in
// the archive it goes to.
//
// Every HP (or PATIO) log of one day has the same dated name (HPT00123.TXT
// and HPT00456.TXT both give HPT_0615.LOG). The first log of the day keeps
// it; each further one takes the dated name with the character before the
// date replaced by 1 to 9, then A to Z: HPT10615.LOG, HPT20615.LOG, ...,
// HPTZ0615.LOG (for a name of double-byte characters 旧xy0615.LOG:
// 旧x10615.LOG ..., leaving out the dated name itself). The names stay
// 8.3 and sort together for the day. A further name that another log's
// dated name also gives is free only while the archive does not hold it.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qovrim::engine {

// The names a board log of one day may take, in the order they are tried:
// the dated name first, then its further names (35, or 34 when one of
// them would be the dated name).
std::vector<std::string> board_member_names(const std::string& dated);

struct MemberChoice {
  std::string name;       // the member name for the log
  bool archived = false;  // the archive already holds this log's bytes under it
};

// The name a log takes in `archive` (CP932 paths and names). A name that
// the archive holds with the log's own bytes is the log's archive (a run
// killed before the deletion): archived. A board log (`board`) takes the
// first of its names that neither the archive nor `claimed` (names given
// to earlier logs of this run for this archive) holds, any other log only
// `dated`. nullopt when every name it may take is held by other bytes.
std::optional<MemberChoice> choose_member_name(const std::string& archive, const std::string& dated,
                                               const std::string& log, bool board,
                                               const std::vector<std::string>& claimed = {});

// The history line of a log stored under a further name: the name follows
// the archive path after a tab.
std::string with_member_name(const std::string& history_line, const std::string& member);

}  // namespace qovrim::engine
