// Looking into an archive the organizing run has written to: does it hold
// a member of a given name, and does that member decode to exactly the
// bytes of the log it was made from.
#pragma once

#include <string>

namespace qovrim::engine {

// True when the archive (CP932 path) exists and holds a member of this name
// (ASCII letter case ignored, as LZH archivers compare names).
bool archive_has_member(const std::string& archive, const std::string& member);

// Reads the archive back: the member must be there, with the log's size,
// and decode (CRC checked) to the log's bytes. Empty when it does; the
// reason (UTF-8) when not.
std::string verify_member(const std::string& archive, const std::string& member, const std::string& log);

}  // namespace qovrim::engine
