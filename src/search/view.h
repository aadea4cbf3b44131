// Opening a hit in the viewer, the engine's side: the log file to read (a
// member taken out of its archive into a private folder of the work
// folder, as browsing does; a mail written to one), and the text of the
// hit as the message writes it, for the viewer to mark.
#pragma once

#include <string>
#include <string_view>

#include "fs/fs.h"
#include "search/index.h"

namespace qovrim::search {

struct TakenOut {
  std::string viewfile;  // CP932 path for the viewer
  std::string folder;    // private folder to remove after viewing; empty for a live log
};
fs::Result<TakenOut> take_out(const Hit& hit, const std::string& workdir);

// The bytes (CP932) of the first place in `message_cp932` where a word of
// the query occurs, as the message writes it (full-width, half-width,
// capitals), cut at a line end. Empty when none is found.
std::string hit_text(std::string_view message_cp932, const std::string& words);

// The words and quoted phrases of a query, in order.
std::vector<std::string> query_terms(const std::string& words);

}  // namespace qovrim::search
